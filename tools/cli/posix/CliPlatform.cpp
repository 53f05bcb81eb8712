#include "CliPlatform.h"


#include <csignal>
#include <sys/ioctl.h>
#include <unistd.h>

namespace kiv::cli {
namespace {

struct sigaction PreviousInterrupt {};

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareConsole() {}

void InstallInterruptHandler(void (*Handler)(int))
{
    struct sigaction action {};
    action.sa_handler = Handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &PreviousInterrupt);
}

void RestoreInterruptHandler() { ::sigaction(SIGINT, &PreviousInterrupt, nullptr); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

std::size_t StderrColumns()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

}  // namespace kiv::cli
