/*
 * Writes one firmware file into several devices at once, with a thread for each port.
 * RunMultiWrite loads the file once as a trial, then starts the WritePort workers while its own
 * thread polls for Ctrl-C and repaints the display. The workers share the display, the journal
 * object and a stop token, and each leaves its outcome in its own slot of the results. Once they
 * are joined, the display is closed and the results become a table or JSON and a single exit code.
 */
#include "MultiWrite.h"

#include "CliCommon.h"
#include "CliSession.h"
#include "ComPortUnit.h"
#include "DeviceCommand.h"
#include "MultiWriteProgress.h"
#include "PortWrite.h"
#include "WriteVerifyUnit.h"
#include "Trace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace kiv::cli {
namespace {

using TClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How often the command's thread looks at Ctrl-C and offers the block a repaint.
constexpr auto Tick = 50ms;

// The steady clock is not moved by changes to the computer's time, so a duration cannot jump or
// turn negative.
double SecondsSince(TClock::time_point Start)
{
    return std::chrono::duration<double>(TClock::now() - Start).count();
}

std::string OneDecimal(double Value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", Value);
    return text;
}

// One port's progress on its line of the display.
class TLineProgress final : public IPortProgress {
public:
    // Index is the port's place in Options.Ports, which is also its line on the display. Progress
    // is held by reference and must outlive this object.
    TLineProgress(TMultiProgress& Progress, std::size_t Index) : Progress_(Progress), Index_(Index) {}
    void Phase(std::string_view Name, std::int32_t Total) override
    {
        Progress_.Phase(Index_, std::string(Name), Total);
    }
    void Step(std::int32_t Position, std::int32_t Total) override
    {
        Progress_.Step(Index_, Position, Total);
    }

private:
    TMultiProgress& Progress_;
    std::size_t Index_;
};

// One port from start to end, in its own thread and with its own session and journal
// connection; its journal entry ends with the port's result.
TPortResult WritePort(const std::string& Port, std::size_t Index, const std::string& FileName,
                      TMultiProgress& Progress, std::stop_token Stop, TCliJournal& Journal)
{
    const auto started = TClock::now();
    TPortResult result;
    result.Port = Port;
    TLineProgress progress(Progress, Index);
    // Declared before the record, which works through this connection and therefore has to be
    // destroyed first.
    std::unique_ptr<IJournal> connection;
    // Empty until the journal is open, so that a failure to open it can still be turned into a
    // result below.
    std::optional<TJournalRecord> record;
    try {
        connection = Journal.Open();
        record.emplace(connection.get(), Journal.Source(), "write", Port);
        // Through the progress display, which owns the terminal's lines meanwhile.
        record->SetProblemSink([&Progress](const std::string& Text) { Progress.Message(Text); });
        record->SetFile(FileName);
        TCliSession session;
        session.LoadFile(FileName);
        record->Entry().FileAppVersion = session.Updater().GetFileHeader().AppVersion;
        progress.Phase("link", 0);
        session.OpenLink(Port);
        const bool answered = session.WaitForLink(LinkWait, Stop);
        TakeDevice(session, result);
        if (result.DeviceType)
            record->SetDevice(session.Updater(), result.DeviceName);
        // Tested before the answer: a stop can also end the wait for the link, and would then be
        // reported as a device that does not answer.
        if (Stop.stop_requested()) {
            result.ExitCode = ExitInterrupted;
            result.Message = CancelledBeforeStartText;
        } else if (!answered) {
            result.ExitCode = ExitNoAnswer;
            // Readiness is asked only here, once the link has answered and no stop is pending.
            result.Message = NoAnswerMessage(Port);
        } else if (const TReadiness readiness = session.Readiness(); !readiness.Ready) {
            result.ExitCode = ExitNotReady;
            result.Message = VerdictText(readiness.Lines);
        } else {
            WriteAndVerify(session, progress, Stop, result, *record);
        }
        // The time of the work itself, not of stopping the link afterwards.
        result.Seconds = SecondsSince(started);
    } catch (const std::exception& e) {
        // An exception leaving a thread's function would end the whole program, other ports'
        // writes included, so a failure becomes this port's result.
        TakeFailure(e, result);
        result.Seconds = SecondsSince(started);
    } catch (...) {
        result.ExitCode = ExitFailure;
        result.Message = "Неизвестная ошибка";
        result.Seconds = SecondsSince(started);
    }
    // The session is already destroyed here, as it lived inside the try block. Success, refusal
    // and failure all come this way, so the entry gets the same code and message as the result.
    if (record)
        record->Finish(std::string(ResultName(result.ExitCode)), result.Message, result.Complete);
    Progress.Finish(Index, std::string(ResultName(result.ExitCode)));
    return result;
}

}  // namespace

// The highest code wins: 0, 3 and 4 give 4, and a cancelled port (130) outweighs them. An empty
// list gives ExitOk.
int CombinedExitCode(const std::vector<TPortResult>& Results)
{
    int code = ExitOk;
    for (const TPortResult& result : Results)
        code = std::max(code, result.ExitCode);
    return code;
}

// Ports that failed are listed too, in the order of Results; what was never learned about a device
// is null.
nlohmann::ordered_json ResultsToJson(const std::vector<TPortResult>& Results)
{
    const auto orNull = [](const auto& Value) {
        return Value ? nlohmann::ordered_json(*Value) : nlohmann::ordered_json(nullptr);
    };
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TPortResult& r : Results) {
        nlohmann::ordered_json item;
        item["port"] = r.Port;
        item["deviceType"] = orNull(r.DeviceType);
        item["deviceName"] = r.DeviceName.empty() ? nlohmann::ordered_json(nullptr)
                                                  : nlohmann::ordered_json(r.DeviceName);
        item["version"] = orNull(r.Version);
        item["result"] = ResultName(r.ExitCode);
        item["exitCode"] = r.ExitCode;
        // Rounds to tenths: 12.34 becomes 123.4, then 123, then 12.3.
        item["seconds"] = std::round(r.Seconds * 10) / 10;
        item["message"] = r.Message;
        item["differences"] = r.Differences;
        item["complete"] = orNull(r.Complete);
        list.push_back(std::move(item));
    }
    return list;
}

void PrintResultTable(std::ostream& Out, const std::vector<TPortResult>& Results)
{
    using TRow = std::vector<std::string>;
    // The heading is the first row, so it is aligned together with the data.
    std::vector<TRow> rows{{"Порт", "Тип прибора", "Версия", "Результат", "Время, с", "Сообщение"}};
    for (const TPortResult& r : Results) {
        std::string type = "-";
        if (!r.DeviceName.empty())
            type = r.DeviceName;
        else if (r.DeviceType)
            type = std::to_string(*r.DeviceType);
        rows.push_back({Printable(r.Port), Printable(type),
                        r.Version ? std::to_string(*r.Version) : "-",
                        std::string(ResultName(r.ExitCode)), OneDecimal(r.Seconds),
                        Printable(r.Message)});
    }
    PrintAlignedTable(Out, rows);
}

int RunMultiWrite(const TMultiWriteOptions& Options, std::ostream& Out, std::ostream& Err,
                  bool Terminal)
{
    // The file once before any port is touched: a bad file is the command's error, and
    // every port would only fail the same way.
    {
        // Used only for this check and dropped at the end of the block; each worker loads the file
        // again into its own session. A failure leaves RunMultiWrite as an exception before any
        // thread exists.
        pugi::xml_document document;
        TKivUpdater updater(document);
        updater.LoadFromFile(Options.FileName);
    }

    // Before any port: a journal that cannot be opened stops the command here.
    TCliJournal journal(Options.Journal, "write", Err);
    // Without a terminal no width is asked for and 80 is passed.
    TMultiProgress progress(Err, Terminal, Options.Ports, Terminal ? StderrColumns() : 80);
    // Declared after the display its sink writes to, so the previous sink is back before the
    // display is destroyed.
    const TTraceRoute traceRoute(Options.Trace, [&progress](std::string_view Line) { progress.Message(Line); });
    TInterruptGuard interrupt;
    std::stop_source cancel;

    // Sized before the threads start: each worker writes only its own element, and the vector
    // never reallocates under them, so the elements need no lock.
    std::vector<TPortResult> results(Options.Ports.size());
    // Guards done, the count of workers that have stored their result.
    std::mutex doneMutex;
    std::condition_variable doneChanged;
    std::size_t done = 0;
    const auto started = TClock::now();
    {
        // The block's end joins the threads. What they capture by reference is declared outside it
        // and so outlives them, and the results are read only after the join.
        std::vector<std::jthread> workers;
        // The index is captured by value, because the loop changes i while earlier workers are
        // already running.
        for (std::size_t i = 0; i < Options.Ports.size(); ++i)
            workers.emplace_back([&, i, token = cancel.get_token()] {
                results[i] = WritePort(Options.Ports[i], i, Options.FileName, progress, token, journal);
                {
                    // The result is stored before the count goes up, and the lock is released
                    // before the notification, so the woken thread can take it at once.
                    std::lock_guard lock(doneMutex);
                    ++done;
                }
                doneChanged.notify_all();
            });
        std::unique_lock lock(doneMutex);
        // Returns true as soon as the last worker is counted, even if that happened before the
        // wait began; after a Tick without that it returns false and the body runs. The lock is
        // dropped for the body so that repainting does not hold up a worker that wants to count
        // itself.
        while (!doneChanged.wait_for(lock, Tick, [&] { return done == results.size(); })) {
            lock.unlock();
            // Ctrl-C only raises a flag; the workers see it as their stop request and stop
            // between pages.
            if (TInterruptGuard::Requested())
                cancel.request_stop();
            progress.Redraw();
            lock.lock();
        }
    }
    // Closed after the workers are gone and before the results are printed, so no progress lands
    // among them.
    progress.Close();
    const double seconds = SecondsSince(started);

    // Counts only ExitOk: a device that was written but differs is left out of the total.
    const auto ok = std::count_if(results.begin(), results.end(),
                                  [](const TPortResult& r) { return r.ExitCode == ExitOk; });
    const std::string total = "Приборов: " + std::to_string(results.size()) +
                              ", записано и проверено: " + std::to_string(ok) +
                              ", общее время: " + OneDecimal(seconds) + " с\n";
    // True only when Complete holds false. An unset value, as for a port where nothing was sent,
    // is not equal to false and gives no warning.
    for (const TPortResult& r : results)
        if (r.Complete == false)
            Err << r.Port << ": " << HalfWrittenText << '\n';
    if (Options.Json) {
        PrintJson(Out, ResultsToJson(results));
        // With JSON the total goes to the error stream, leaving Out with the one document a
        // program can parse.
        Err << total;
    } else {
        PrintResultTable(Out, results);
        Out << total;
    }
    return CombinedExitCode(results);
}

}  // namespace kiv::cli
