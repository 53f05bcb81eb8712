#pragma once
// The station's catalogue: the firmware files given with --file. Each device gets the one
// file that is ready for it; when none is, it is not ready with every file's reasons; when
// several are, it is not ready either and the reason names them, for the station cannot
// know which one the line meant.
//
// Errors: the constructor raises what loading a file raises (an invalid file, exit 2; an
// unreadable one, exit 1) and EUsageError for a file given twice (the same bytes).
// Threads: the catalogue is read-only after construction; Choose runs in the thread of the
// session it is given.

#include "DeviceSession.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv::cli {

struct TCatalogueFile {
    std::string Path;
    std::string Name;  // as rows and the journal show it: the file's own name
    std::string Bytes;  // as read at the start: the file written is the file checked
    std::string Sha256;  // 64 lower-case hex digits of Bytes
    std::int32_t AppVersion = 0;
};

// What the catalogue has for one device.
struct TFileChoice {
    std::optional<std::size_t> File;  // the file ready for it, loaded into the session
    std::string Reason;               // otherwise why not
};

class TCatalogue {
public:
    explicit TCatalogue(const std::vector<std::string>& Paths);

    const std::vector<TCatalogueFile>& Files() const { return Files_; }

    // Loads each file into Session and asks its readiness verdict for the linked device; the
    // file chosen is the one left loaded. A file whose bytes changed on disk since the start
    // is not written.
    TFileChoice Choose(TCliSession& Session) const;

private:
    std::vector<TCatalogueFile> Files_;
};

}  // namespace kiv::cli
