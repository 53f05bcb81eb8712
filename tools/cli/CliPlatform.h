#pragma once
// What the command-line programs need from the console and the process, one file per
// platform (posix/, win32/), picked by the build. Text is UTF-8 on every platform.
// Threads: call from the main thread; the interrupt handler runs wherever the system runs it.

#include <cstddef>
#include <string>
#include <vector>

namespace kiv::cli {

// The program's arguments in UTF-8, without the program's own name. Windows hands argv over
// in the ANSI code page, which cannot carry every file name: there it is read again wide.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Makes a console show the UTF-8 text this program writes (Windows: the console's output
// code page, restored at exit). A pipe or file gets the same UTF-8 bytes everywhere.
void PrepareConsole();

// A reader that goes away must not end the program with a signal: writes to it then fail
// like any other (POSIX: SIGPIPE ignored; Windows has no such signal).
void IgnoreClosedPipe();

// Calls Handler on Ctrl-C, and on a closed terminal or a polite kill (POSIX: SIGINT,
// SIGTERM, SIGHUP; Windows: SIGINT, SIGBREAK, SIGTERM), until RestoreInterruptHandler;
// one installation at a time. Each stops a transfer between pages rather than in one.
void InstallInterruptHandler(void (*Handler)(int));
void RestoreInterruptHandler();

// Whether stderr is a terminal (a console on Windows).
bool StderrIsTerminal();
// The terminal's columns on stderr; 80 when unknown.
std::size_t StderrColumns();
// The same for stdout (the station's display).
bool StdoutIsTerminal();
std::size_t StdoutColumns();

}  // namespace kiv::cli
