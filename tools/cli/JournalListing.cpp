#include "JournalListing.h"

#include "CliCommon.h"
#include "JournalPlatform.h"
#include "JournalTime.h"

#include <algorithm>
#include <cstdio>

namespace kiv::cli {
namespace {

std::string Optional(const std::optional<std::int32_t>& Value)
{
    return Value ? std::to_string(*Value) : std::string();
}

std::string MacText(const std::optional<std::uint32_t>& MAC)
{
    return MAC ? Hex8(static_cast<std::int32_t>(*MAC)) : std::string();
}

// "2026-05-01 12:34:56" in UTC, the form a spreadsheet reads as a date and time.
std::string SpreadsheetUtc(std::chrono::system_clock::time_point Time)
{
    std::string text = journal::UtcText(Time);
    if (text.size() >= 19) {
        text = text.substr(0, 19);
        text[10] = ' ';
    }
    return text;
}

std::string DecimalComma(double Value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", Value);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

std::string DeviceText(const TJournalEntry& Row)
{
    if (!Row.DeviceName.empty())
        return Row.DeviceName;
    return Row.DeviceType ? std::to_string(*Row.DeviceType) : "-";
}

}  // namespace

std::string CsvCell(const std::string& Text)
{
    std::string cell = Text;
    if (!cell.empty() && std::string_view("=+-@\t\r").find(cell.front()) != std::string_view::npos)
        cell.insert(0, 1, '\'');
    if (cell.find_first_of(";\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell)
        quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + '"';
}

void PrintJournalCsv(std::ostream& Out, const std::vector<TJournalEntry>& Rows)
{
    static const char* const Header[] = {
        "UUID", "Начало (UTC)", "Конец (UTC)", "Станция", "Оператор", "Версия программы", "Порт",
        "Тип прибора", "Прибор", "Версия прибора до", "MAC", "Файл", "SHA-256 файла",
        "AppVersion файла", "Операция", "Результат", "Страниц записано", "Секунд", "Сообщение",
        "Записан полностью", "Предупреждение"};
    Out << "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < std::size(Header); ++i)
        Out << (i ? ";" : "") << Header[i];
    Out << "\r\n";
    for (const TJournalEntry& row : Rows) {
        const std::string complete = row.Complete ? (*row.Complete ? "да" : "нет") : "";
        const std::vector<std::string> cells = {
            CsvCell(row.Id),
            SpreadsheetUtc(row.Started),
            row.Ended == TJournalEntry{}.Ended ? std::string() : SpreadsheetUtc(row.Ended),
            CsvCell(row.Station),
            CsvCell(row.Operator),
            CsvCell(row.ProgramVersion),
            CsvCell(row.Port),
            Optional(row.DeviceType),
            CsvCell(row.DeviceName),
            Optional(row.VersionBefore),
            row.MAC ? "=\"" + MacText(row.MAC) + '"' : std::string(),
            CsvCell(row.FileName),
            CsvCell(row.FileSha256),
            Optional(row.FileAppVersion),
            CsvCell(row.Operation),
            CsvCell(row.Result),
            std::to_string(row.PagesWritten),
            DecimalComma(row.Seconds),
            CsvCell(row.Message),
            complete,
            CsvCell(row.Warning)};
        for (std::size_t i = 0; i < cells.size(); ++i)
            Out << (i ? ";" : "") << cells[i];
        Out << "\r\n";
    }
}

nlohmann::ordered_json JournalToJson(const std::vector<TJournalEntry>& Rows)
{
    const auto orNull = [](const auto& Value) {
        return Value ? nlohmann::ordered_json(*Value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TJournalEntry& row : Rows) {
        nlohmann::ordered_json item;
        item["id"] = row.Id;
        item["started"] = journal::UtcText(row.Started);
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
        item["seconds"] = static_cast<double>(static_cast<long long>(row.Seconds * 10 + 0.5)) / 10;
        item["message"] = row.Message;
        item["complete"] = orNull(row.Complete);
        item["warning"] = row.Warning;
        list.push_back(std::move(item));
    }
    return list;
}

void PrintJournalTable(std::ostream& Out, const std::vector<TJournalEntry>& Rows)
{
    using TRow = std::vector<std::string>;
    std::vector<TRow> rows{{"Начало", "Операция", "Результат", "Порт", "Прибор", "MAC", "Файл", "Время, с",
                            "Сообщение"}};
    for (const TJournalEntry& row : Rows) {
        std::string seconds = DecimalComma(row.Seconds);
        std::replace(seconds.begin(), seconds.end(), ',', '.');
        rows.push_back({journal::LocalTimeText(row.Started), Printable(row.Operation), Printable(row.Result),
                        Printable(row.Port), Printable(DeviceText(row)), row.MAC ? MacText(row.MAC) : "-",
                        row.FileName.empty() ? "-" : Printable(row.FileName), seconds,
                        Printable(row.Warning.empty() ? row.Message : row.Message + " " + row.Warning)});
    }
    PrintAlignedTable(Out, rows);
    Out << "Строк: " << Rows.size() << '\n';
}

}  // namespace kiv::cli
