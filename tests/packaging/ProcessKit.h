#pragma once
// Running a program from a test: arguments passed as they are (no shell), standard output
// and error captured together, and a deadline after which the program is killed, so that a
// hanging tool fails its test instead of stalling the suite.

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace kiv::test {

struct TProcessResult {
    int ExitCode = -1;      // -1 when killed by a signal or not started
    bool TimedOut = false;
    std::string Output;     // standard output and standard error, interleaved
};

// Environment: extra NAME=VALUE entries on top of this process's environment.
TProcessResult RunProcess(const std::vector<std::string>& Arguments,
                          std::chrono::seconds Timeout = std::chrono::seconds(60),
                          const std::vector<std::string>& Environment = {});

// A fresh folder under the system's temporary folder, removed with its contents on
// destruction.
class TTempFolder {
public:
    TTempFolder();
    ~TTempFolder();
    TTempFolder(const TTempFolder&) = delete;
    TTempFolder& operator=(const TTempFolder&) = delete;
    const std::filesystem::path& Path() const { return Path_; }

private:
    std::filesystem::path Path_;
};

std::string ReadFile(const std::filesystem::path& Path);
void WriteFile(const std::filesystem::path& Path, const std::string& Text);

// Collapses every run of white space (line breaks included) into one space, so that texts
// wrapped by a PDF's layout can be searched for.
std::string CollapseSpaces(const std::string& Text);

}  // namespace kiv::test
