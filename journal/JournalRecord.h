#pragma once
// TJournalRecord: the journal entry of one device operation, recorded the same way by the
// command line, the station and the window. It takes who and where from TJournalSource, the
// file and the device from the updater, commits the entry as started before the first page
// goes out (Begin), counts the pages written, and completes the entry with the result.
//
// Calling order: construct when the operation is asked for; SetFile and SetDevice as their
// facts become known; Begin right before anything is sent; Finish (or Fail) once. An entry
// finished without Begin (not ready, no answer, an error before sending) is committed whole
// by Finish. An entry begun and never finished is finished as an error by the destructor.
//
// While a write goes, the row's pages and "complete": false are stored at the first page and
// then every ProgressInterval, so the row of a killed program says how far it got.
//
// Errors: Begin raises EJournalError prefixed with what was not started ("Запись не начата.
// "): the caller must then send nothing. A result that cannot be written raises nothing (the
// operation's own outcome stands): the reason goes to the problem sink (the trace unless
// set); a journal from TJournalService keeps the result until the file takes it.
// Threads: the thread that owns the journal.

#include "JournalUnit.h"
#include "KivUpdaterUnit.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace kiv {

// Who records and with what program.
struct TJournalSource {
    std::string Station;
    std::string Operator;
    std::string ProgramVersion;
};
// Station and Operator as given, else this computer's host name and the login name.
TJournalSource MakeJournalSource(std::string Station = {}, std::string Operator = {});

// What was not started when the journal could not take an operation's start: "Запись не
// начата. ", "Сравнение не начато. ", "Считывание не начато. ".
std::string NotStartedText(const std::string& Operation);

// The version of this program, as rows carry it.
std::string ProgramVersionText();

// The result names that the command line, the station and the window share.
namespace JournalResult {
inline constexpr const char* Ok = "ok";
inline constexpr const char* Different = "different";
inline constexpr const char* NotReady = "not ready";
inline constexpr const char* NoAnswer = "no answer";
inline constexpr const char* Cancelled = "cancelled";
inline constexpr const char* PortError = "port error";
inline constexpr const char* DeviceError = "device error";
inline constexpr const char* InvalidFile = "invalid file";
inline constexpr const char* Error = "error";
}  // namespace JournalResult

// How an error ends an entry: the result name by the error's class, as the command line
// names the exit code of that class, and the message as the command line prints it.
struct TJournalOutcome {
    std::string Result;
    std::string Message;
};
TJournalOutcome OutcomeOfError(const std::exception& Error);

class TJournalRecord {
public:
    // How often a running write's pages are stored, at most.
    static constexpr std::chrono::milliseconds ProgressInterval{1000};

    // Journal may be null (--journal none): nothing is recorded.
    TJournalRecord(IJournal* Journal, const TJournalSource& Source, std::string Operation,
                   std::string Port);
    ~TJournalRecord();
    TJournalRecord(const TJournalRecord&) = delete;
    TJournalRecord& operator=(const TJournalRecord&) = delete;

    // The file's name without its folders, the SHA-256 of its bytes as they are now, and its
    // AppVersion when known. A file that cannot be read leaves the hash empty.
    void SetFile(const std::string& FileName, std::optional<std::int32_t> AppVersion = std::nullopt);
    // The device as the updater knows it now: type, version, MAC (when its boot block was
    // read), and its name from the settings document.
    void SetDevice(const TKivUpdater& Updater, std::string DeviceName);

    // Where a result that could not be written is told ("Журнал: результат не записан: ...").
    void SetProblemSink(std::function<void(const std::string& Text)> Sink);

    void Begin();
    // Counts the pages Inner is told of (give it the write's progress).
    TProgressEvent CountPages(TProgressEvent Inner);
    // The write stands at Position pages (for a write whose steps are not a TProgressEvent:
    // WriteAndVerify's).
    void PagesDone(std::int32_t Position);
    // Completes the entry; only the first call counts.
    void Finish(std::string Result, std::string Message = {}, std::optional<bool> Complete = std::nullopt);
    void Fail(const std::exception& Error, std::optional<bool> Complete = std::nullopt);

    // Runs the operation: an error that escapes Body finishes the entry with its outcome
    // (unless Body finished it, or it is Begin's own failure), then passes on.
    int Run(const std::function<int()>& Body);

    bool Begun() const { return Begun_; }
    bool Finished() const { return Finished_; }
    // The entry as it stands; a caller may add to it (a warning, the file's AppVersion) before
    // Begin or Finish.
    TJournalEntry& Entry() { return Entry_; }
    const TJournalEntry& Entry() const { return Entry_; }

private:
    IJournal* Journal_;
    TJournalEntry Entry_;
    std::chrono::steady_clock::time_point Start_ = std::chrono::steady_clock::now();
    bool Begun_ = false;
    bool BeginFailed_ = false;
    bool Finished_ = false;
    bool ProgressStored_ = false;
    std::chrono::steady_clock::time_point LastProgress_{};
    std::function<void(const std::string&)> ProblemSink_;
};

}  // namespace kiv
