#pragma once
// What the journal needs from the system, one file per platform (posix/, win32/), picked by
// the build: where a user's data lives, who and where the program runs, whether the process
// that began an entry still runs, the local time, the reason for a system error code,
// SHA-256, and the PostgreSQL client's password file and socket.
//
// Errors: none raised; an unknown value comes back empty. Threads: any.

#include <chrono>
#include <string>
#include <string_view>

namespace kiv::journal {

// The program's folder in the user's data folder: $XDG_DATA_HOME/Brennor/KivUpdater
// (~/.local/share/... when unset), %LOCALAPPDATA%\Brennor\KivUpdater on Windows. Not created.
std::string UserDataFolder();

// An environment variable's value in UTF-8; empty when unset.
std::string EnvironmentText(const char* Name);

// This computer's name, and the name the user logged in with.
std::string HostName();
std::string LoginName();

// A text naming this process among every process that ran on this computer, also across
// restarts of the system and reuse of process numbers.
std::string ThisProcessToken();
// Whether the process named by Token (ThisProcessToken of some process) still runs.
bool ProcessRunning(const std::string& Token);

// "2026-05-01 14:03:07" in the computer's time zone.
std::string LocalTimeText(std::chrono::system_clock::time_point Time);

// The reason, as a technician reads it, for the system's error code of a failed file call
// (errno; GetLastError on Windows).
std::string SystemErrorReason(int Code);

// 64 lower-case hex digits.
std::string Sha256Hex(std::string_view Bytes);

// The PostgreSQL client's password file when neither the address nor PGPASSFILE names one:
// ~/.pgpass, %APPDATA%\postgresql\pgpass.conf on Windows; empty when the folder is unknown.
// Shown is how a message names it.
std::string DefaultPasswordFile();
std::string DefaultPasswordFileShown();
// Whether the client library passes over File because users other than its owner may read
// it (it checks only on POSIX systems).
bool PasswordFileOpenToOthers(const std::string& File);

// Waits up to Milliseconds until the client library's socket (PQsocket) can be read (Read)
// or written (Write), or has failed, or the wait itself failed. False when the time passed
// first.
bool WaitSocket(int Socket, bool Read, bool Write, int Milliseconds);

}  // namespace kiv::journal
