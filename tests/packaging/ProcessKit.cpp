/*
 * Runs a program by fork and exec and collects its output through one pipe until the pipe closes
 * or a deadline passes, then reaps it. The argument and environment strings and the pointer arrays
 * into them are built before the fork, so the child only redirects its output and executes. The
 * remaining helpers handle temporary folders, whole files and white space for the tests.
 */
#include "ProcessKit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace kiv::test {

namespace {

// An inherited entry is dropped when Extra has the same name before "=": PATH=/opt in Extra
// replaces PATH=/bin.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& Extra)
{
    std::vector<std::string> merged;
    const auto nameOf = [](const std::string& Entry) { return Entry.substr(0, Entry.find('=')); };
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        bool replaced = false;
        for (const std::string& extra : Extra)
            replaced = replaced || nameOf(extra) == nameOf(text);
        if (!replaced)
            merged.push_back(text);
    }
    merged.insert(merged.end(), Extra.begin(), Extra.end());
    return merged;
}

// The pointers lead into Texts, which must stay alive and unchanged until exec; the closing null
// marks the end of the array.
std::vector<char*> Pointers(std::vector<std::string>& Texts)
{
    std::vector<char*> pointers;
    for (std::string& text : Texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

TProcessResult RunProcess(const std::vector<std::string>& Arguments, std::chrono::seconds Timeout,
                          const std::vector<std::string>& Environment)
{
    TProcessResult result;
    if (Arguments.empty())
        return result;
    std::vector<std::string> arguments = Arguments;
    std::vector<std::string> environment = MergedEnvironment(Environment);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);

    // Close-on-exec keeps the pipe's own descriptors out of the program; the copies dup2 makes
    // lack the flag and stay open.
    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    const pid_t child = ::fork();
    if (child < 0) {
        // Saved first, since close may overwrite errno.
        const int error = errno;
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        throw std::runtime_error(std::string("fork: ") + std::strerror(error));
    }
    // If exec fails, _exit ends the child with 127 without flushing stream buffers copied from the
    // parent.
    if (child == 0) {
        // Own process group: a time-out kills the helpers the program started as well.
        ::setpgid(0, 0);
        ::dup2(pipeEnds[1], STDOUT_FILENO);
        ::dup2(pipeEnds[1], STDERR_FILENO);
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(pipeEnds[1]);

    const auto deadline = std::chrono::steady_clock::now() + Timeout;
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // The group is killed first, then the child by its own id in case it has not formed
            // its group yet.
            result.TimedOut = true;
            ::kill(-child, SIGKILL);
            ::kill(child, SIGKILL);
            break;
        }
        pollfd watch{pipeEnds[0], POLLIN, 0};
        // Waits at most a second per turn, or less near the deadline: with 250 ms left it waits
        // 250.
        const int ready = ::poll(&watch, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (ready < 0 && errno != EINTR)
            break;
        if (ready <= 0)
            continue;
        const ssize_t got = ::read(pipeEnds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        // Zero bytes means that the last holder of the write end, helpers included, has closed it.
        if (got <= 0)
            break;
        result.Output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // A time-out or death by a signal leaves ExitCode at -1.
    if (WIFEXITED(status) && !result.TimedOut)
        result.ExitCode = WEXITSTATUS(status);
    return result;
}

TTempFolder::TTempFolder()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kiv-packaging-XXXXXX").string();
    // mkdtemp replaces the six X characters in place, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    Path_ = pattern;
}

TTempFolder::~TTempFolder()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(Path_, ignored);
}

std::string ReadFile(const std::filesystem::path& Path)
{
    std::ifstream file(Path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteFile(const std::filesystem::path& Path, const std::string& Text)
{
    std::ofstream file(Path, std::ios::binary | std::ios::trunc);
    file << Text;
    if (!file)
        throw std::runtime_error("cannot write " + Path.string());
}

std::string CollapseSpaces(const std::string& Text)
{
    std::string collapsed;
    bool space = false;
    for (const char c : Text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f') {
            space = true;
            continue;
        }
        // The space is written only once another character follows, so " a \n b " becomes "a b"
        // with no blank at either end.
        if (space && !collapsed.empty())
            collapsed.push_back(' ');
        space = false;
        collapsed.push_back(c);
    }
    return collapsed;
}

}  // namespace kiv::test
