#include "JournalRecord.h"

#include "FileIOUnit.h"
#include "JournalBacklog.h"
#include "JournalPlatform.h"
#include "SqliteStore.h"
#include "Trace.h"

#include <algorithm>
#include <utility>

#ifndef KIV_PROGRAM_VERSION
#error "the build sets KIV_PROGRAM_VERSION"
#endif

namespace kiv {

std::string ProgramVersionText() { return KIV_PROGRAM_VERSION; }

TJournalSource MakeJournalSource(std::string Station, std::string Operator)
{
    TJournalSource source;
    source.Station = Station.empty() ? journal::HostName() : std::move(Station);
    source.Operator = Operator.empty() ? journal::LoginName() : std::move(Operator);
    source.ProgramVersion = ProgramVersionText();
    return source;
}

std::string NotStartedText(const std::string& Operation)
{
    if (Operation == "write")
        return "Запись не начата. ";
    if (Operation == "compare")
        return "Сравнение не начато. ";
    if (Operation == "read")
        return "Считывание не начато. ";
    return "Операция не начата. ";
}

TJournalOutcome OutcomeOfError(const std::exception& Error)
{
    const auto* error = dynamic_cast<const Exception*>(&Error);
    const std::string name = error ? error->ClassName() : "";
    if (name == "EPortException")
        return {JournalResult::PortError, Error.what()};
    if (name == "EDeviceException")
        return {JournalResult::DeviceError, Error.what()};
    if (name == "EInvalidXMLException" || name == "EXmlParseError" || name == "EConvertError")
        return {JournalResult::InvalidFile, std::string("Неверный формат файла. ") + Error.what()};
    return {JournalResult::Error, Error.what()};
}

TJournalRecord::TJournalRecord(IJournal* Journal, const TJournalSource& Source, std::string Operation,
                               std::string Port)
    : Journal_(Journal)
{
    // Known from the start, so a caller can name the row whatever becomes of it.
    Entry_.Id = journal::NewUuid();
    Entry_.Started = std::chrono::system_clock::now();
    Entry_.Station = Source.Station;
    Entry_.Operator = Source.Operator;
    Entry_.ProgramVersion = Source.ProgramVersion;
    Entry_.Operation = std::move(Operation);
    Entry_.Port = std::move(Port);
}

TJournalRecord::~TJournalRecord()
{
    if (Begun_ && !Finished_)
        Finish(JournalResult::Error, "операция прервана ошибкой");
}

void TJournalRecord::SetProblemSink(std::function<void(const std::string&)> Sink)
{
    ProblemSink_ = std::move(Sink);
}

void TJournalRecord::SetFile(const std::string& FileName, std::optional<std::int32_t> AppVersion)
{
    const auto slash = FileName.find_last_of("/\\");
    Entry_.FileName = slash == std::string::npos ? FileName : FileName.substr(slash + 1);
    if (AppVersion)
        Entry_.FileAppVersion = AppVersion;
    try {
        Entry_.FileSha256 = journal::Sha256Hex(ReadWholeFile(FileName));
    } catch (const std::exception&) {
        Entry_.FileSha256.clear();  // the operation reports the unreadable file itself
    }
}

void TJournalRecord::SetDevice(const TKivUpdater& Updater, std::string DeviceName)
{
    const TBootHeader& header = Updater.GetDeviceHeader();
    Entry_.DeviceType = header.AppDeviceID;
    Entry_.VersionBefore = header.AppVersion;
    if (Updater.GetDeviceHeaderSource() != TBootHeaderSource::None)
        Entry_.MAC = static_cast<std::uint32_t>(header.MAC);
    else
        Entry_.MAC.reset();
    Entry_.DeviceName = std::move(DeviceName);
}

void TJournalRecord::Begin()
{
    if (!Journal_ || Begun_)
        return;
    try {
        Journal_->Begin(Entry_);
    } catch (const EJournalError& e) {
        BeginFailed_ = true;
        throw EJournalError(NotStartedText(Entry_.Operation) + e.what());
    }
    Begun_ = true;
}

void TJournalRecord::PagesDone(std::int32_t Position)
{
    Entry_.PagesWritten = std::max(Entry_.PagesWritten, Position);
    if (!Journal_ || !Begun_ || Finished_ || Position <= 0)
        return;
    // The first page at once (the device is half-written from now on), then at most once a
    // ProgressInterval: each update is a committed transaction.
    const auto now = std::chrono::steady_clock::now();
    if (ProgressStored_ && now - LastProgress_ < ProgressInterval)
        return;
    Entry_.Complete = false;
    if (Journal_->Progress(Entry_)) {
        ProgressStored_ = true;
        LastProgress_ = now;
    }
}

TProgressEvent TJournalRecord::CountPages(TProgressEvent Inner)
{
    return [this, Inner = std::move(Inner)](TDevice& Sender, std::int32_t Position, std::int32_t Total,
                                            bool& Cancel, const std::string& Text) {
        PagesDone(Position);
        if (Inner)
            Inner(Sender, Position, Total, Cancel, Text);
    };
}

void TJournalRecord::Finish(std::string Result, std::string Message, std::optional<bool> Complete)
{
    if (Finished_)
        return;
    Finished_ = true;
    Entry_.Result = std::move(Result);
    Entry_.Message = std::move(Message);
    Entry_.Complete = Complete;
    Entry_.Ended = std::chrono::system_clock::now();
    Entry_.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Start_).count();
    // A journal that could not take the start will not take the end: the reason is out already.
    if (!Journal_ || BeginFailed_)
        return;
    try {
        Journal_->Finish(Entry_);
    } catch (const EJournalResultKept& e) {
        const std::string text = std::string("Журнал: результат пока не записан (") + e.what() +
                                 "); он сохранён и будет записан, как только журнал его примет";
        if (ProblemSink_)
            ProblemSink_(text);
        else
            Trace(text);
    } catch (const std::exception& e) {
        const std::string text = std::string("Журнал: результат не записан: ") + e.what();
        if (ProblemSink_)
            ProblemSink_(text);
        else
            Trace(text);
    }
}

void TJournalRecord::Fail(const std::exception& Error, std::optional<bool> Complete)
{
    TJournalOutcome outcome = OutcomeOfError(Error);
    Finish(std::move(outcome.Result), std::move(outcome.Message), Complete);
}

int TJournalRecord::Run(const std::function<int()>& Body)
{
    try {
        return Body();
    } catch (const std::exception& e) {
        // A journal that could not begin the entry cannot take its end either.
        if (!BeginFailed_)
            Fail(e);
        throw;
    }
}

}  // namespace kiv
