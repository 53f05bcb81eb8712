// kivsim as a program: its promised first lines, a device on the printed port, a clean
// exit on SIGTERM that removes its links.
#include "ComPortUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the simulator as a child process and judges it from outside, by its standard output, exit
// status and symlink. The first test reads two lines from a pipe, exchanges a frame through the
// link, then signals and reaps the child; the second passes bad options through the shell.
extern char** environ;

namespace {

using namespace std::chrono_literals;

// Reads one line from Fd, giving up after Timeout.
std::string ReadLine(int Fd, std::chrono::milliseconds Timeout)
{
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{Fd, POLLIN, 0};
        // Waits in 50 ms slices so the deadline is checked again even when nothing arrives.
        if (::poll(&p, 1, 50) <= 0)
            continue;
        char c = 0;
        // One byte at a time, so nothing after the newline is consumed and the next call starts on
        // the next line. End of file also returns the "(timed out)" text.
        if (::read(Fd, &c, 1) != 1)
            break;
        if (c == '\n')
            return line;
        line += c;
    }
    return line + "(timed out)";
}

TEST(SimProgram, PrintsItsPortAnswersAndCleansUpOnSigterm)
{
    const auto dir = std::filesystem::temp_directory_path() /
                     ("kivsim-prog-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string link = (dir / "port").string();

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> args = {KIVSIM_PATH, "--no-register", "--device-type", "0x65",
                                     "--link", link};
    std::vector<char*> argv;
    // The pointers refer into args, which must stay unchanged until the spawn.
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(::posix_spawn(&pid, KIVSIM_PATH, &actions, nullptr, argv.data(), environ), 0);
    // The parent then closes its write end; otherwise the child's exit would never show as end of
    // file.
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);

    const std::string first = ReadLine(out[0], 5000ms);
    const std::string second = ReadLine(out[0], 5000ms);
    ASSERT_EQ(first.rfind("kivsim: port /dev/pts/", 0), 0u) << first;
    EXPECT_EQ(second, "kivsim: link " + link);
    // "kivsim: port " is 13 characters, so the rest is the device path.
    EXPECT_EQ(std::filesystem::read_symlink(link), first.substr(13));
    {
        kiv::TComPort port;
        port.Open(link);
        port.SetParams(9600, 8, 0, 0, 0x11);
        port.SetTimeouts(0, 10, 0, 10, 0);
        const std::uint8_t frame[] = {0x01, 0x12, 0x00};
        port.WriteBuffer(frame, 3, true);
        std::uint8_t back[4] = {};
        EXPECT_EQ(port.ReadBuffer(back, 4, false), 4u);
        // 101 is 0x65, the device type given above.
        EXPECT_EQ(back[3], 101);
    }
    ::kill(pid, SIGTERM);
    int status = -1;
    // Waits up to 500 * 10 ms = 5 s. waitpid leaves status at -1 while the child runs, so -1
    // afterwards means it still has to be killed and reaped.
    for (int i = 0; i < 500 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(10ms);
    if (status == -1) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        ADD_FAILURE() << "kivsim did not end on SIGTERM";
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    ::close(out[0]);
    std::filesystem::remove_all(dir);
}

TEST(SimProgram, BadArgumentsAreAUsageError)
{
    for (const char* bad : {"--nak-page=x", "--diff=12", "--boot-area=1234", "--mac=123456789"}) {
        const std::string command = std::string(KIVSIM_PATH) + " --no-register " + bad +
                                    " >/dev/null 2>&1";
        // The shell passes on the exit status of its last command, here kivsim's.
        const int status = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 64) << bad;
    }
}

}  // namespace
