#pragma once
// What a path names on Windows, told before anything is opened, and the system's error codes
// in the file unit's Russian words. Shared by the Windows file unit and the output check;
// internal to the engine's Windows files.
//
// A name such as COM4, nul.kfu or C:\images\com4.bin is a device in every folder and with
// any extension: opening it to look would already raise the port's modem lines, and writing
// would send the bytes down the line. Such names are told apart by their spelling alone.
//
// Errors: nothing raises. Threads: no shared state.

#include <string>

namespace kiv::fileio {

// What a name stands for, from its spelling.
enum class TNameKind {
    File,     // a name on a disk, or one the system resolves to the disk
    Console,  // CON, CONIN$, CONOUT$
    Pipe,     // \\.\pipe\...
    Device,   // any other device: COM1-9, LPT1-9, AUX, PRN, NUL, \\.\COM12, \\.\C: ...
};

TNameKind KindOfName(const std::wstring& Path);

// The wide form of a UTF-8 path for the system's calls, at any length: a path too long for
// the classic calls is made absolute and given the \\?\ form (\\?\UNC\ for a share). Shorter
// paths, device names and names that already start with \\.\ or \\?\ stay as they are.
std::wstring SystemPath(const std::string& Utf8Path);

// A new name beside Target for a file that takes its place (".NAME.PID.N.tmp").
std::wstring TemporaryNameBeside(const std::wstring& Target);

// The reason for a GetLastError code as a technician reads it: the errno table's words for
// the codes that mean the same, Russian for sharing and locking; the system's text for the
// rest.
std::string SystemReason(unsigned long Code);

// Why a save refuses a target that is not a disk file, console or pipe.
inline constexpr const char* NotADiskFileReason = "это не файл на диске";
// Why CON cannot be written: the program runs without a console (its output goes elsewhere).
inline constexpr const char* NoConsoleReason = "у программы нет консоли";

}  // namespace kiv::fileio
