#include "JournalPlatform.h"

#include "FileIOUnit.h"

#include <openssl/evp.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <poll.h>
#include <pwd.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kiv::journal {
namespace {

std::string Environment(const char* Name)
{
    const char* value = std::getenv(Name);
    // Unset and set to nothing both come out as empty text; a null pointer must not reach the
    // std::string constructor.
    return value ? value : "";
}

std::string HomeFolder()
{
    std::string home = Environment("HOME");
    if (!home.empty())
        return home;
    // getpwuid_r stores the strings that entry points to in this buffer, so the folder has to be
    // copied into the returned string before the buffer goes.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    // A user without an account record also gives 0, with found left null, so both are tested.
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_dir)
        return found->pw_dir;
    return {};
}

std::string FirstLine(const std::string& Path)
{
    std::ifstream in(Path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Field 22 of /proc/PID/stat: when the process started, in clock ticks since the system
// started. The name in field 2 may hold blanks and brackets, so fields count from its end.
std::string StartTicks(long Pid)
{
    const std::string stat = FirstLine("/proc/" + std::to_string(Pid) + "/stat");
    const auto nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return {};
    // For "7 (a) b) S 1" the last bracket ends the name, and the first word read is S, field 3.
    // Field 22 is therefore the twentieth word.
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string field;
    for (int number = 3; number <= 22 && fields >> field; ++number)
        if (number == 22)
            return field;
    return {};
}

// Changes with every start of the system, so process numbers of an earlier one never match.
std::string BootId() { return FirstLine("/proc/sys/kernel/random/boot_id"); }

}  // namespace

std::string UserDataFolder()
{
    std::string base = Environment("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is invalid under the XDG rules and is ignored.
    if (base.empty() || base.front() != '/') {
        const std::string home = HomeFolder();
        if (home.empty())
            return {};
        base = home + "/.local/share";
    }
    return base + "/Brennor/KivUpdater";
}

std::string EnvironmentText(const char* Name) { return Environment(Name); }

std::string HostName()
{
    // One byte is held back and the array starts zeroed, so a name cut to fit still ends in a
    // terminator.
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return name;
}

std::string LoginName()
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
        found->pw_name)
        return found->pw_name;
    const std::string user = Environment("LOGNAME");
    return user.empty() ? Environment("USER") : user;
}

std::string ThisProcessToken()
{
    const long pid = static_cast<long>(::getpid());
    return BootId() + '/' + std::to_string(pid) + '/' + StartTicks(pid);
}

bool ProcessRunning(const std::string& Token)
{
    const auto first = Token.find('/');
    // With no first slash the search starts at npos and finds nothing; npos + 1 would wrap to 0
    // and search from the start.
    const auto second = Token.find('/', first == std::string::npos ? first : first + 1);
    if (first == std::string::npos || second == std::string::npos)
        return false;
    if (Token.substr(0, first) != BootId())
        return false;
    char* end = nullptr;
    const std::string pidText = Token.substr(first + 1, second - first - 1);
    const long pid = std::strtol(pidText.c_str(), &end, 10);
    // Zero and negative numbers must stop here: kill below would take them as process groups, not
    // as one process.
    if (pidText.empty() || *end != '\0' || pid <= 0)
        return false;
    const std::string ticks = StartTicks(pid);
    // A reused number shows up here: a token ending in 500 does not match a process whose start
    // ticks are 900.
    if (!ticks.empty())
        return ticks == Token.substr(second + 1);
    // No /proc entry to compare with: only whether the number is in use.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

std::string LocalTimeText(std::chrono::system_clock::time_point Time)
{
    const std::time_t seconds = std::chrono::system_clock::to_time_t(Time);
    std::tm fields{};
    if (!::localtime_r(&seconds, &fields))
        return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &fields);
    return text;
}

std::string SystemErrorReason(int Code) { return FileErrorReason(Code); }

std::string Sha256Hex(std::string_view Bytes)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(Bytes.data(), Bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: byte 0xA7 becomes "a7", and the 32 bytes of SHA-256 become 64 digits.
        text += digits[digest[i] >> 4];
        text += digits[digest[i] & 15];
    }
    return text;
}

std::string DefaultPasswordFile()
{
    const std::string home = Environment("HOME");
    return home.empty() ? std::string() : home + "/.pgpass";
}

std::string DefaultPasswordFileShown() { return "~/.pgpass"; }

bool PasswordFileOpenToOthers(const std::string& File)
{
    struct stat status{};
    return ::stat(File.c_str(), &status) == 0 && S_ISREG(status.st_mode) && (status.st_mode & 077) != 0;
}

bool WaitSocket(int Socket, bool Read, bool Write, int Milliseconds)
{
    pollfd descriptor{Socket, static_cast<short>((Read ? POLLIN : 0) | (Write ? POLLOUT : 0)), 0};
    // An error (a signal's EINTR among them) ends the wait too: the client library's next call
    // says what it was.
    return ::poll(&descriptor, 1, Milliseconds) != 0;
}

}  // namespace kiv::journal
