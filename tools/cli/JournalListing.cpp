/*
 * Prints journal entries one at a time as a table, CSV or JSON. MakeJournalPrinter picks the
 * printer; its caller passes entries to Row and finishes with End, which closes the JSON array or
 * prints the table's count. The table and JSON printers hold a reference to the output stream, so
 * the stream must outlive them. JournalEntryJson builds the object for one entry, and TJsonPrinter
 * puts it on a single line.
 */
#include "JournalListing.h"

#include "CliCommon.h"
#include "JournalCsv.h"
#include "JournalPlatform.h"
#include "JournalTime.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace kiv::cli {
namespace {

// The cast keeps the 32 bits, so 0xFFFFFFFF is passed as -1. Callers here test for an absent MAC
// first and show "-" or null instead of the empty text.
std::string MacText(const std::optional<std::uint32_t>& MAC)
{
    return MAC ? Hex8(static_cast<std::int32_t>(*MAC)) : std::string();
}

// Falls back from the name to the type number, then to "-" when the entry has neither.
std::string DeviceText(const TJournalEntry& Row)
{
    if (!Row.DeviceName.empty())
        return Row.DeviceName;
    return Row.DeviceType ? std::to_string(*Row.DeviceType) : "-";
}

// At most Columns characters, the last of them "…" when the text is longer; FromEnd keeps the
// end (a port's adapter serial number) instead.
std::string Fit(const std::string& Text, std::size_t Columns, bool FromEnd = false)
{
    // Byte offsets, so that a cut falls between UTF-8 characters: bytes of the form 10xxxxxx
    // continue a character and are skipped.
    std::vector<std::size_t> starts;  // of each character
    for (std::size_t i = 0; i < Text.size(); ++i)
        if ((static_cast<unsigned char>(Text[i]) & 0xC0) != 0x80)
            starts.push_back(i);
    if (starts.size() <= Columns)
        return Text;
    // With 25 characters and Columns 20 the cut is at starts[6]: the last 19 characters follow the
    // "…", 20 in all. Columns must be at least 1.
    if (FromEnd)
        return "…" + Text.substr(starts[starts.size() - (Columns - 1)]);
    // The same 25 characters would keep their first 19, up to the byte where the twentieth starts.
    return Text.substr(0, starts[Columns - 1]) + "…";
}

class TCsvPrinter : public TJournalPrinter {
public:
    explicit TCsvPrinter(std::ostream& Out) : Writer_(Out) {}
    void Row(const TJournalEntry& Row) override { Writer_.Row(Row); }
    void End() override {}

private:
    TJournalCsvWriter Writer_;
};

class TJsonPrinter : public TJournalPrinter {
public:
    explicit TJsonPrinter(std::ostream& Out) : Out_(Out) {}

    void Row(const TJournalEntry& Row) override
    {
        // The separator goes before a row because the printer cannot know which row is the last.
        // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw and
        // leave the array cut short.
        Out_ << (First_ ? "[\n  " : ",\n  ")
             << JournalEntryJson(Row).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
        First_ = false;
    }

    // Without rows the opening bracket was never written, so both brackets come from here.
    void End() override { Out_ << (First_ ? "[]\n" : "\n]\n"); }

private:
    std::ostream& Out_;
    bool First_ = true;
};

class TTablePrinter : public TJournalPrinter {
public:
    explicit TTablePrinter(std::ostream& Out) : Out_(Out)
    {
        Line({"Начало", "Операция", "Результат", "Порт", "Прибор", "MAC", "Файл", "Время, с", "Сообщение"});
    }

    void Row(const TJournalEntry& row) override
    {
        std::string seconds = DecimalComma(row.Seconds);
        std::replace(seconds.begin(), seconds.end(), ',', '.');
        // Printable runs before Fit so that the width is counted on the text as shown. The message
        // is not cut, and a warning is appended to it.
        Line({journal::LocalTimeText(row.Started), Printable(row.Operation), Printable(row.Result),
              Fit(Printable(row.Port), Widths[3], true), Fit(Printable(DeviceText(row)), Widths[4]),
              row.MAC ? MacText(row.MAC) : "-", row.FileName.empty() ? "-" : Fit(Printable(row.FileName), Widths[6]),
              seconds, Printable(row.Warning.empty() ? row.Message : row.Message + " " + row.Warning)});
        ++Count_;
    }

    void End() override { Out_ << "Строк: " << Count_ << '\n'; }

private:
    // Wide enough for what the columns hold, so a listing lines up without reading it twice.
    static constexpr std::size_t Widths[] = {19, 8, 12, 20, 28, 8, 24, 8};

    // The last cell is not padded, so eight widths serve nine columns. Cells must hold at least
    // one cell.
    void Line(const std::vector<std::string>& Cells)
    {
        std::string line;
        for (std::size_t c = 0; c + 1 < Cells.size(); ++c)
            line += PadRight(Cells[c], Widths[c]) + "  ";
        line += Cells.back();
        // An empty message would leave the padding of the column before it at the end of the line.
        line.erase(line.find_last_not_of(' ') + 1);
        line += '\n';
        Out_ << line;
    }

    std::ostream& Out_;
    std::size_t Count_ = 0;
};

}  // namespace

// The switch has no default, so a compiler can warn when a new format is not handled; until then
// such a value gets the table.
std::unique_ptr<TJournalPrinter> MakeJournalPrinter(TListingFormat Format, std::ostream& Out)
{
    switch (Format) {
    case TListingFormat::Csv:
        return std::make_unique<TCsvPrinter>(Out);
    case TListingFormat::Json:
        return std::make_unique<TJsonPrinter>(Out);
    case TListingFormat::Table:
        break;
    }
    return std::make_unique<TTablePrinter>(Out);
}

nlohmann::ordered_json JournalEntryJson(const TJournalEntry& row)
{
    const auto orNull = [](const auto& Value) {
        return Value ? nlohmann::ordered_json(*Value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json item;
    item["id"] = row.Id;
    item["started"] = journal::UtcText(row.Started);
    // An Ended equal to that of a fresh entry means no end was recorded, and the JSON says null
    // instead of a meaningless time.
    item["ended"] = row.Ended == TJournalEntry{}.Ended ? nlohmann::ordered_json(nullptr)
                                                       : nlohmann::ordered_json(journal::UtcText(row.Ended));
    item["station"] = row.Station;
    item["operator"] = row.Operator;
    item["programVersion"] = row.ProgramVersion;
    item["port"] = row.Port;
    item["deviceType"] = orNull(row.DeviceType);
    item["deviceName"] = row.DeviceName;
    item["versionBefore"] = orNull(row.VersionBefore);
    item["MAC"] = row.MAC ? nlohmann::ordered_json(MacText(row.MAC)) : nlohmann::ordered_json(nullptr);
    item["fileName"] = row.FileName;
    item["fileSha256"] = row.FileSha256;
    item["fileAppVersion"] = orNull(row.FileAppVersion);
    item["operation"] = row.Operation;
    item["result"] = row.Result;
    item["pagesWritten"] = row.PagesWritten;
    // Rounds to tenths: 12.36 becomes 124.1 after the scaling and the added 0.5, is cut to 124 and
    // gives 12.4.
    item["seconds"] = static_cast<double>(static_cast<long long>(row.Seconds * 10 + 0.5)) / 10;
    item["message"] = row.Message;
    item["complete"] = orNull(row.Complete);
    item["warning"] = row.Warning;
    return item;
}

}  // namespace kiv::cli
