#pragma once
// Symbolic links that make a simulated device's port findable: the per-user runtime folder
// that port lists scan ($XDG_RUNTIME_DIR/kivsim/, else /tmp/kivsim-<uid>/), and any
// path the user names. A link is removed when its owner goes, and only while it still
// points where it was made to point.
//
// Errors: ESimError with the path and the system's reason. Threads: any; no shared state.

#include "SimProtocolUnit.h"

#include <string>

namespace kiv::sim {

// The folder in which running simulators register their ports; nothing is created.
std::string RuntimeFolder();

class TSimLink {
public:
    TSimLink() = default;
    // Creates LinkPath -> Target. An existing symbolic link there is replaced (a leftover
    // of a simulator that was killed); any other file is left alone and refused.
    TSimLink(std::string LinkPath, std::string Target);
    ~TSimLink();
    TSimLink(TSimLink&& Other) noexcept;
    TSimLink& operator=(TSimLink&& Other) noexcept;

    const std::string& Path() const { return Path_; }

    // Creates the runtime folder if needed (mode 0700; an existing one must be a directory
    // of this user, not a link) and registers Target there as kivsim-<pid>.
    static TSimLink Register(const std::string& Target);

private:
    void Remove() noexcept;
    std::string Path_;
    std::string Target_;
};

}  // namespace kiv::sim
