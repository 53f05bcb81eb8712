/*
 * Gives the command-line tools their console and signal functions through the Win32 API and the C
 * runtime. PrepareConsole switches the output to UTF-8 and leaves the old code page to an exit
 * handler. InstallInterruptHandler and RestoreInterruptHandler work as a pair over
 * PreviousHandlers.
 */
#include "CliPlatform.h"

#include "Win32Text.h"

#include <windows.h>
#include <shellapi.h>

#include <csignal>
#include <cstdlib>
#include <iterator>

namespace kiv::cli {
namespace {

using THandler = void (*)(int);
constexpr int CancelSignals[] = {SIGINT, SIGBREAK, SIGTERM};
THandler PreviousHandlers[std::size(CancelSignals)] = {SIG_DFL, SIG_DFL, SIG_DFL};
UINT PreviousOutputCodePage = 0;

void RestoreOutputCodePage()
{
    if (PreviousOutputCodePage != 0)
        ::SetConsoleOutputCP(PreviousOutputCodePage);
}

}  // namespace

std::vector<std::string> Utf8Arguments(int argc, char** argv)
{
    int count = 0;
    // argv comes in the ANSI code page and may have lost characters, so the arguments are split
    // anew from the wide command line; argv is only the fallback.
    wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (wide == nullptr)
        return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::vector<std::string> args;
    for (int i = 1; i < count; ++i)
        args.push_back(win32::Narrow(wide[i]));
    ::LocalFree(wide);
    return args;
}

void PrepareConsole()
{
    // Only a console has a code page to set; without one (a pipe) the bytes pass as they are.
    if (::GetConsoleOutputCP() == CP_UTF8 || ::GetConsoleWindow() == nullptr)
        return;
    const UINT previous = ::GetConsoleOutputCP();
    if (::SetConsoleOutputCP(CP_UTF8)) {
        // The code page belongs to the console and outlives the process, so it is put back at
        // exit, but only if it was changed here.
        PreviousOutputCodePage = previous;
        std::atexit(RestoreOutputCodePage);
    }
}

void IgnoreClosedPipe() {}

void InstallInterruptHandler(void (*Handler)(int))
{
    // The C runtime resets a signal to its default before calling the handler: catching a second
    // one takes another std::signal call.
    for (std::size_t i = 0; i < std::size(CancelSignals); ++i)
        PreviousHandlers[i] = std::signal(CancelSignals[i], Handler);
}

void RestoreInterruptHandler()
{
    for (std::size_t i = 0; i < std::size(CancelSignals); ++i)
        std::signal(CancelSignals[i], PreviousHandlers[i]);
}

namespace {

bool IsConsole(DWORD Handle)
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(Handle), &mode) != 0;
}

std::size_t ConsoleColumns(DWORD Handle)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(Handle), &info)) {
        // Both edges are inclusive: Left 0 and Right 119 make 120 columns.
        const int columns = info.srWindow.Right - info.srWindow.Left + 1;
        if (columns > 0)
            return static_cast<std::size_t>(columns);
    }
    return 80;
}

}  // namespace

bool StderrIsTerminal() { return IsConsole(STD_ERROR_HANDLE); }

std::size_t StderrColumns() { return ConsoleColumns(STD_ERROR_HANDLE); }

bool StdoutIsTerminal() { return IsConsole(STD_OUTPUT_HANDLE); }

std::size_t StdoutColumns() { return ConsoleColumns(STD_OUTPUT_HANDLE); }

}  // namespace kiv::cli
