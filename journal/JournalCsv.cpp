#include "JournalCsv.h"

#include "JournalTime.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <string_view>

namespace kiv {
namespace {

std::string Optional(const std::optional<std::int32_t>& Value)
{
    return Value ? std::to_string(*Value) : std::string();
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

}  // namespace

std::string DecimalComma(double Value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", Value);
    std::string result = text;
    std::replace(result.begin(), result.end(), '.', ',');
    return result;
}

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

TJournalCsvWriter::TJournalCsvWriter(std::ostream& Out) : Out_(Out)
{
    static const char* const Header[] = {
        "UUID", "Начало (UTC)", "Конец (UTC)", "Станция", "Оператор", "Версия программы", "Порт",
        "Тип прибора", "Прибор", "Версия прибора до", "MAC", "Файл", "SHA-256 файла",
        "AppVersion файла", "Операция", "Результат", "Страниц записано", "Секунд", "Сообщение",
        "Записан полностью", "Предупреждение"};
    Out_ << "\xEF\xBB\xBF";
    for (std::size_t i = 0; i < std::size(Header); ++i)
        Out_ << (i ? ";" : "") << Header[i];
    Out_ << "\r\n";
}

void TJournalCsvWriter::Row(const TJournalEntry& row)
{
    const std::string complete = row.Complete ? (*row.Complete ? "да" : "нет") : "";
    char mac[16] = "";
    if (row.MAC)
        std::snprintf(mac, sizeof mac, "%08X", static_cast<unsigned>(*row.MAC));
    const std::string cells[] = {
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
        row.MAC ? "=\"" + std::string(mac) + '"' : std::string(),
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
    std::string line;
    for (std::size_t i = 0; i < std::size(cells); ++i) {
        if (i)
            line += ';';
        line += cells[i];
    }
    line += "\r\n";
    Out_ << line;
}

}  // namespace kiv
