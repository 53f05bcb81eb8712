#pragma once
// What many test programs share: a fresh folder per test, and running one of the project's
// programs as a user would, with its exit code, standard output and standard error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

#include <gtest/gtest.h>

namespace kiv::test {

// A fresh folder per test, removed afterwards.
class TTempDirTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "kiv-test-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        Dir = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::string PathOf(const std::string& name) const { return (Dir / name).string(); }
    std::string WriteText(const std::string& name, const std::string& text) const
    {
        const std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(Dir))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::filesystem::path Dir;
};

// What a program run left behind.
struct TRun {
    int Code = -1;  // the exit code; -1 when it did not exit normally
    std::string Out;
    std::string Err;
    std::chrono::milliseconds Took{0};
};

// Quoted for the shell, so no argument is ever read as shell syntax.
inline std::string ShellQuote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The whole content of a file; empty when it cannot be read.
inline std::string FileText(const std::string& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Runs Program with Args, standard error going through ErrPath. `timeout` ends a program
// that hangs, so a fault cannot hang the suite (exit code 124).
inline TRun RunProgram(const std::string& Program, const std::vector<std::string>& Args,
                       const std::string& ErrPath, int TimeoutSeconds = 60)
{
    std::string command = "timeout " + std::to_string(TimeoutSeconds) + " " + ShellQuote(Program);
    for (const auto& a : Args)
        command += " " + ShellQuote(a);
    command += " 2>" + ShellQuote(ErrPath);
    TRun run;
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "popen failed";
        return run;
    }
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        run.Out.append(buffer, n);
    const int status = ::pclose(pipe);
    run.Took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    run.Code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.Err = FileText(ErrPath);
    return run;
}

}  // namespace kiv::test
