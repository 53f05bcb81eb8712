#pragma once
// TWindowJournal: the window's journal. It is opened from the window's setting (else
// KIV_JOURNAL, else the default file) when the window starts, and again before an operation
// when it could not be then; the window's thread is its only user. It keeps the entry of the
// running operation (TJournalRecord): begun before the progress dialog may start the
// operation, counting the pages a write sends, finished with the result the window shows, the
// error that ends the operation, or as cancelled when the dialog closes without a result.
//
// Errors: Open and Begin raise EJournalError (Begin's says what was not started): the
// operation must not start then. Nothing else raises; a result that cannot be written goes to
// the trace, and its row shows "прервана" after the window closes.
// Threads: the window's thread; a server's sender runs in its own until the window goes.

#include "JournalRecord.h"
#include "JournalService.h"
#include "SqliteJournal.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

namespace kiv {

class TWindowJournal {
public:
    TWindowJournal();
    ~TWindowJournal();
    TWindowJournal(const TWindowJournal&) = delete;
    TWindowJournal& operator=(const TWindowJournal&) = delete;

    // Opens the journal Setting names (the --journal forms; empty: KIV_JOURNAL, else the
    // default file), unless it is open with that setting already.
    void Open(const std::string& Setting);

    // Begins the entry of Operation ("write", "compare", "read") on the device the updater
    // knows, with its loaded file (FileName; empty for a read).
    void Begin(const std::string& Setting, const std::string& Operation, const TKivUpdater& Updater,
               const std::string& Port, std::string DeviceName, const std::string& FileName);
    // The bar of the running operation stands at Position: while a write sends its pages, the
    // pages written.
    void Step(std::int32_t Position);
    // The pages are all written: the steps that follow are the verification's.
    void PagesWritten(std::int32_t Pages);
    // A read's image was saved into FileName.
    void ImageSaved(const std::string& FileName, std::int32_t AppVersion);
    void Finish(const std::string& Result, const std::string& Message = {},
                std::optional<bool> Complete = std::nullopt);
    // The error that ends the running operation, if one runs.
    void Fail(const std::exception& Error, bool HalfWritten);
    // The dialog has closed: an entry still open ended without a result (Cancel).
    void EndOperation(bool HalfWritten);

    // Whether the last write into the device (DeviceType: its AppDeviceID; its MAC) that may
    // have changed it began and did not complete: cut short, refused, unverified, or left
    // unfinished by a program that ended. This computer's file holds every write made here,
    // whatever the server. False without a journal, or when it cannot be read (traced): the
    // window then knows only what it saw itself.
    bool LastWriteCutShort(std::int32_t DeviceType, std::uint32_t MAC);

    // "журнал: N строк ждут отправки" while rows wait for a server.
    std::string PendingNotice() const;

    // The open journal's service, for readers in other threads (the journal dialog, the last
    // operation): they read its local file with their own connections, and a copy keeps the
    // service alive while they use it. Null until a journal is open.
    std::shared_ptr<TJournalService> Service() const { return Service_; }

private:
    std::string Setting_;
    std::shared_ptr<TJournalService> Service_;
    std::unique_ptr<IJournal> Journal_;
    // The local file, read for the last writes; opened when first asked.
    std::unique_ptr<TSqliteJournal> Local_;
    std::unique_ptr<TJournalRecord> Record_;
    bool CountingPages_ = false;
};

}  // namespace kiv
