#pragma once
// What many test programs share: a fresh folder per test (TempDir.h), and running one of
// the project's programs as a user would, with its exit code, standard output and standard error.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

#include <gtest/gtest.h>

#include "TempDir.h"  // TTempDirTest, FileText, SplitLines

namespace kiv::test {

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

// Starts Program with Args, standard output in a new file OutPath and standard error on the
// descriptor Err. Returns the child's pid, or -1 when it could not be started.
inline pid_t SpawnProgram(const std::string& Program, const std::vector<std::string>& Args,
                          const std::string& OutPath, int Err)
{
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, OutPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, Err, STDERR_FILENO);
    std::vector<std::string> args = Args;
    args.insert(args.begin(), Program);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, Program.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child until Deadline and returns its exit code (-1: it did not exit
// normally); kills it when it overstays (-2).
inline int WaitForExit(pid_t Pid, std::chrono::steady_clock::time_point Deadline)
{
    int status = 0;
    while (std::chrono::steady_clock::now() < Deadline) {
        if (::waitpid(Pid, &status, WNOHANG) == Pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(Pid, SIGKILL);
    ::waitpid(Pid, &status, 0);
    return -2;
}

// A pseudo-terminal whose slave plays a serial port: Path is the port; the master is held
// open, so the line stays up with nobody answering, as a cable with no device on it.
struct TPtyPort {
    TPtyPort()
    {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128] = {};
        if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0 ||
            ::ptsname_r(Master, name, sizeof name) != 0)
            throw std::runtime_error("no pseudo-terminal");
        Path = name;
    }
    ~TPtyPort() { ::close(Master); }
    TPtyPort(const TPtyPort&) = delete;
    TPtyPort& operator=(const TPtyPort&) = delete;
    int Master = -1;
    std::string Path;
};

// What a program showed on a terminal of its own.
struct TTerminalRun {
    int Code = -3;  // as WaitForExit; -3: no terminal or not started
    std::string Screen;
    double Seconds = 0;
};

// Runs Program with Args on a new pseudo-terminal of Columns x Rows: standard error there,
// standard output in OutPath, or there too when OutPath is empty. The terminal is read while
// the program runs, or a full one would block it.
inline TTerminalRun RunOnTerminal(const std::string& Program, const std::vector<std::string>& Args,
                                  unsigned short Columns, unsigned short Rows, const std::string& OutPath,
                                  std::chrono::seconds Limit)
{
    TTerminalRun run;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0)
        return run;
    winsize size{};
    size.ws_col = Columns;
    size.ws_row = Rows;
    const int slave = ::grantpt(master) == 0 && ::unlockpt(master) == 0 &&
                              ::ioctl(master, TIOCSWINSZ, &size) == 0
                          ? ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC)
                          : -1;
    if (slave < 0) {
        ::close(master);
        return run;
    }
    std::thread reader([&] {
        char buffer[4096];
        // Ends with EIO once the program's end of the terminal is closed.
        for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;)
            run.Screen.append(buffer, static_cast<std::size_t>(n));
    });
    const auto started = std::chrono::steady_clock::now();
    const pid_t pid = SpawnProgram(Program, Args, OutPath.empty() ? std::string(::ptsname(master)) : OutPath, slave);
    ::close(slave);
    run.Code = pid > 0 ? WaitForExit(pid, std::chrono::steady_clock::now() + Limit) : -3;
    run.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    reader.join();
    ::close(master);
    return run;
}

}  // namespace kiv::test
