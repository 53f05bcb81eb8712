/*
 * Turns the journal's stored names and times into Russian texts. Two constant tables pair a stored
 * name with its words, and one lookup serves both; a name found in neither place is shown as
 * stored instead of as a blank. The results table also feeds the list of result names, so a result
 * added there gets its words and its place in the list together.
 */
#include "JournalWords.h"

#include "JournalRecord.h"

#include <QDateTime>

#include <utility>

namespace kiv {
namespace {

struct TWords {
    const char* Name;
    const char* Words;
};

constexpr TWords Operations[] = {{"write", "запись"}, {"compare", "сравнение"}, {"read", "считывание"}};

// The order matters: JournalResultNames returns the names in this order.
constexpr TWords Results[] = {
    {JournalResult::Ok, "успешно"},
    {JournalResult::Different, "есть отличия"},
    {JournalResult::Cancelled, "отменена"},
    {JournalResult::NotReady, "прошивка не подходит"},
    {JournalResult::NoAnswer, "прибор не ответил"},
    {JournalResult::PortError, "ошибка порта"},
    {JournalResult::DeviceError, "ошибка прибора"},
    {JournalResult::InvalidFile, "неверный файл"},
    {JournalResult::Error, "ошибка"},
    {JournalStartedResult, "идёт"},
    {JournalInterruptedResult, "прервана"},
};

// N is deduced from the table, so a row added to it is searched without further changes. The
// comparison is by text, since Name is a std::string.
template <std::size_t N>
QString Lookup(const TWords (&Table)[N], const std::string& Name)
{
    for (const TWords& words : Table)
        if (Name == words.Name)
            return QString::fromUtf8(words.Words);
    return QString::fromStdString(Name);
}

}  // namespace

QString OperationWords(const std::string& Operation) { return Lookup(Operations, Operation); }

QString ResultWords(const std::string& Result) { return Lookup(Results, Result); }

const std::vector<std::string>& JournalResultNames()
{
    // Filled once, on the first call; the returned reference stays valid until the program ends.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> all;
        for (const TWords& words : Results)
            all.emplace_back(words.Name);
        return all;
    }();
    return names;
}

bool IsFailedResult(const std::string& Result)
{
    // Everything else counts as failed: a cancelled or interrupted operation, a comparison with
    // differences, and also a name the table does not know.
    return Result != JournalResult::Ok && Result != JournalStartedResult;
}

QString LocalTimeWords(std::chrono::system_clock::time_point Time, bool WithSeconds)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Time.time_since_epoch()).count();
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime().toString(
        WithSeconds ? QStringLiteral("dd.MM.yyyy hh:mm:ss") : QStringLiteral("dd.MM.yyyy hh:mm"));
}

QString LastOperationWords(const TJournalEntry& Row)
{
    QString text = QStringLiteral("Последняя операция: %1 %2 — %3")
                       .arg(OperationWords(Row.Operation), LocalTimeWords(Row.Started, false), ResultWords(Row.Result));
    // A row without a file name ends after the result, with no comma.
    if (!Row.FileName.empty())
        text += QStringLiteral(", ") + QString::fromStdString(Row.FileName);
    return text;
}

}  // namespace kiv
