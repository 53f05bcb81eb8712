#pragma once
// The journal of device operations: one entry for every write (with its verification),
// comparison and read, made by the command line, the station and the window alike. An entry
// is committed as started before the first byte goes to the device, and completed with the
// result afterwards, so nothing is flashed unrecorded.
//
// Errors: every failure to open or write the journal raises EJournalError with a Russian
// reason a technician can act on (disk full, no access, server refused the login); a
// password never appears in it.
// Threads: one IJournal per thread; several journals (threads, processes, stations) may
// share one store.

#include "CommonTypesUnit.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

KIV_DECLARE_EXCEPTION(EJournalError, Exception);

// "начата" until Finish; after a crash, found unfinished at the next start: "прервана".
inline constexpr const char* JournalStartedResult = "начата";
inline constexpr const char* JournalInterruptedResult = "прервана";

struct TJournalEntry {
    std::string Id;  // a UUID; Begin makes one when empty
    std::chrono::system_clock::time_point Started{};
    std::chrono::system_clock::time_point Ended{};
    std::string Station;         // host name unless set
    std::string Operator;        // login name unless set
    std::string ProgramVersion;
    std::string Port;
    std::optional<std::int32_t> DeviceType;     // AppDeviceID
    std::string DeviceName;                     // the settings document's name
    std::optional<std::int32_t> VersionBefore;  // AppVersion when the operation began
    std::optional<std::uint32_t> MAC;
    std::string FileName;
    std::string FileSha256;  // 64 lower-case hex digits of the file's bytes
    std::optional<std::int32_t> FileAppVersion;
    std::string Operation;  // "write", "compare", "read"
    // The command line's result names ("ok", "different", "not ready", "port error",
    // "device error", "no answer", "cancelled", ...), or JournalStartedResult.
    std::string Result = JournalStartedResult;
    std::int32_t PagesWritten = 0;
    double Seconds = 0;
    std::string Message;
    // A write that began: false while the device holds a half-written firmware.
    std::optional<bool> Complete;
    std::string Warning;  // e.g. another device type already seen with this MAC
};

class IJournal {
public:
    virtual ~IJournal() = default;
    // Commits Entry as started (Result JournalStartedResult), giving it an Id when it has
    // none. Raises EJournalError when it cannot be committed; the caller then sends nothing.
    virtual void Begin(TJournalEntry& Entry) = 0;
    // Completes the entry that Begin committed with its result, times and counts.
    virtual void Finish(const TJournalEntry& Entry) = 0;
    // Stores a begun entry's PagesWritten and Complete while it runs, so the row of a program
    // killed mid-write says how far it got. Never waits for another program's lock and raises
    // nothing: false when the update was skipped.
    virtual bool Progress(const TJournalEntry& Entry) = 0;
    // Whether this file (by SHA-256) was written into this device (type and MAC) and the
    // verification found no difference, with no later write that may have changed it and no
    // later comparison that found it different.
    virtual bool HasVerifiedWrite(std::int32_t DeviceType, std::uint32_t MAC,
                                  const std::string& FileSha256) = 0;
};

}  // namespace kiv
