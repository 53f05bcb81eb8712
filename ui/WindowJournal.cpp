/*
 * Keeps at most one open journal and one entry for the operation in progress. Begin makes sure the
 * journal is open and starts the entry; Step, PagesWritten and ImageSaved fill it in; Finish, Fail
 * or EndOperation closes and drops it. Record_ is the shared state: while it is null, the calls
 * after Begin do nothing, so a late or repeated one is harmless.
 */
#include "WindowJournal.h"

#include "Trace.h"

#include <algorithm>
#include <utility>

namespace kiv {

TWindowJournal::TWindowJournal() = default;

TWindowJournal::~TWindowJournal()
{
    // The entry first, then the journals it writes to and reads, then the service.
    Record_.reset();
    Local_.reset();
    Journal_.reset();
}

void TWindowJournal::Open(const std::string& Setting)
{
    if (Service_ && Setting == Setting_)
        return;
    // The same order as in the destructor: the entry holds a bare pointer to Journal_, so it must
    // go first.
    Record_.reset();
    Journal_.reset();
    Local_.reset();
    Service_.reset();
    auto service = std::make_shared<TJournalService>(
        ChooseJournalLocation(Setting.empty() ? std::nullopt : std::optional(Setting)));
    Journal_ = service->Open();
    // Stored only once the journal has opened: after a throw Service_ stays null, and the next
    // Open tries again even with the same setting.
    Service_ = std::move(service);
    Setting_ = Setting;
}

void TWindowJournal::Begin(const std::string& Setting, const std::string& Operation, const TKivUpdater& Updater,
                           const std::string& Port, std::string DeviceName, const std::string& FileName)
{
    try {
        Open(Setting);
    } catch (const EJournalError& e) {
        throw EJournalError(NotStartedText(Operation) + e.what());
    }
    Record_ = std::make_unique<TJournalRecord>(Journal_.get(), MakeJournalSource(), Operation, Port);
    if (!FileName.empty())
        Record_->SetFile(FileName, Updater.GetFileHeader().AppVersion);
    Record_->SetDevice(Updater, std::move(DeviceName));
    CountingPages_ = Operation == "write";
    try {
        Record_->Begin();
    } catch (...) {
        // An entry that did not begin must not be filled in or finished by later calls.
        Record_.reset();
        throw;
    }
}

void TWindowJournal::Step(std::int32_t Position)
{
    // The count never goes back: positions 3, 5, 4 leave 5.
    if (Record_ && CountingPages_)
        Record_->Entry().PagesWritten = std::max(Record_->Entry().PagesWritten, Position);
}

void TWindowJournal::PagesWritten(std::int32_t Pages)
{
    if (!Record_)
        return;
    Record_->Entry().PagesWritten = Pages;
    // From here Step is ignored, so the verification's positions cannot raise the count.
    CountingPages_ = false;
}

void TWindowJournal::ImageSaved(const std::string& FileName, std::int32_t AppVersion)
{
    if (Record_)
        Record_->SetFile(FileName, AppVersion);
}

void TWindowJournal::Finish(const std::string& Result, const std::string& Message, std::optional<bool> Complete)
{
    if (!Record_)
        return;
    Record_->Finish(Result, Message, Complete);
    Record_.reset();
}

void TWindowJournal::Fail(const std::exception& Error, bool HalfWritten)
{
    if (!Record_)
        return;
    const bool write = Record_->Entry().Operation == "write";
    // For a write, HalfWritten true gives Complete false; other operations leave it empty.
    Record_->Fail(Error, write ? std::optional(!HalfWritten) : std::nullopt);
    Record_.reset();
}

void TWindowJournal::EndOperation(bool HalfWritten)
{
    if (!Record_)
        return;
    // Reached only if neither Finish nor Fail has already dropped the entry.
    const bool write = Record_->Entry().Operation == "write";
    Finish(JournalResult::Cancelled, write ? "Запись прервана" : "Операция прервана",
           write ? std::optional(!HalfWritten) : std::nullopt);
}

bool TWindowJournal::LastWriteCutShort(std::int32_t DeviceType, std::uint32_t MAC)
{
    if (!Service_ || !Service_->Enabled())
        return false;
    try {
        // Open drops this reader, so it is made anew for the current location.
        if (!Local_)
            Local_ = std::make_unique<TSqliteJournal>(Service_->Location().File);
        const std::optional<TLastWrite> last = Local_->LastWrite(DeviceType, MAC);
        if (!last)
            return false;
        // A write still "начата" or "прервана" has no Complete: it never reached its end.
        return last->Complete != true;
    } catch (const std::exception& e) {
        Trace(std::string("Журнал не прочитан: ") + e.what());
        return false;
    }
}

std::string TWindowJournal::PendingNotice() const { return Service_ ? Service_->PendingNotice() : std::string(); }

}  // namespace kiv
