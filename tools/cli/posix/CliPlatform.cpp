/*
 * Gives the command-line tools their terminal and signal functions through POSIX calls.
 * InstallInterruptHandler saves the earlier actions in PreviousActions and RestoreInterruptHandler
 * puts them back, so the two are called as a pair.
 */
#include "CliPlatform.h"


#include <csignal>
#include <iterator>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kiv::cli {
namespace {

constexpr int CancelSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction PreviousActions[std::size(CancelSignals)] {};

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    // With argc 0 the range is empty instead of starting past its end.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareConsole() {}

void IgnoreClosedPipe() { std::signal(SIGPIPE, SIG_IGN); }

void InstallInterruptHandler(void (*Handler)(int))
{
    // No flags: the handler stays installed after a signal, and without SA_RESTART a blocking call
    // may return with EINTR.
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(CancelSignals); ++i)
        ::sigaction(CancelSignals[i], &action, &PreviousActions[i]);
}

void RestoreInterruptHandler()
{
    for (std::size_t i = 0; i < std::size(CancelSignals); ++i)
        ::sigaction(CancelSignals[i], &PreviousActions[i], nullptr);
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {
std::size_t Columns(int Fd)
{
    winsize size{};
    // A terminal may report 0 columns, which counts as unknown.
    if (::ioctl(Fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}
}  // namespace

std::size_t StderrColumns() { return Columns(STDERR_FILENO); }

bool StdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

std::size_t StdoutColumns() { return Columns(STDOUT_FILENO); }

}  // namespace kiv::cli
