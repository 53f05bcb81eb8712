// Why a port cannot be opened, as the message tells it: held by another process (named, with
// its pid), no permission, the system's own text; test_ComPort has the missing and wrong
// names. The holder and the unprivileged opener run in forked
// children so that the lock and the credentials are really another process's.
#include "ComPortUnit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdlib.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using kiv::EPortException;
using kiv::TComPort;
using kiv::test::TPtyPort;

const std::string Prefix = "Невозможно открыть порт ";

std::string OpenFailure(const std::string& Path)
{
    try {
        TComPort port;
        port.Open(Path);
    } catch (const EPortException& e) {
        return e.Message();
    }
    return "(opened)";
}

// A pipe whose read end the parent waits on with a time-out.
struct TPipe {
    TPipe() { EXPECT_EQ(::pipe2(Fd, O_CLOEXEC), 0); }
    ~TPipe()
    {
        for (int fd : Fd)
            if (fd >= 0)
                ::close(fd);
    }
    std::string ReadAll()
    {
        ::close(Fd[1]);
        Fd[1] = -1;
        std::string text;
        char buffer[512];
        for (ssize_t n; (n = ::read(Fd[0], buffer, sizeof buffer)) > 0;)
            text.append(buffer, static_cast<std::size_t>(n));
        return text;
    }
    int Fd[2] = {-1, -1};
};

std::string LoginName(uid_t Uid)
{
    const passwd* entry = ::getpwuid(Uid);
    return entry && entry->pw_name ? entry->pw_name : "ИМЯ";
}

constexpr uid_t Nobody = 65534;
const std::string NotAllowed = "(may not drop privileges)";

// Root opens anything: an unprivileged opener is this process's child turned into nobody.
std::string OpenFailureAsNobody(const std::string& Path)
{
    TPipe result;
    const pid_t child = ::fork();
    if (child < 0)
        return "(no fork)";
    if (child == 0) {
        std::string text = NotAllowed;
        if (::setgroups(0, nullptr) == 0 && ::setgid(Nobody) == 0 && ::setuid(Nobody) == 0)
            text = OpenFailure(Path);
        ::write(result.Fd[1], text.data(), text.size());
        ::_exit(0);
    }
    std::string text = result.ReadAll();
    int status = 0;
    ::waitpid(child, &status, 0);
    return text;
}

TEST(PortOpenErrors, PortHeldByAnotherProcessNamesItsHolder)
{
    TPtyPort pty;
    TPipe ready;
    TPipe release;
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::prctl(PR_SET_NAME, "kiv-holder");
        TComPort port;
        port.Open(pty.Path);
        ::write(ready.Fd[1], "R", 1);
        char c;
        ::close(release.Fd[1]);
        ::read(release.Fd[0], &c, 1);  // until the parent closes its end
        ::_exit(0);
    }
    char c = 0;
    ::close(ready.Fd[1]);
    ready.Fd[1] = -1;
    ASSERT_EQ(::read(ready.Fd[0], &c, 1), 1) << "the holder could not open the port";

    const std::string expected = Prefix + pty.Path +
                                 ": порт занят другой программой (kiv-holder, pid " +
                                 std::to_string(holder) + ")";
    // Root passes the holder's exclusive flag and is stopped by its lock.
    EXPECT_EQ(OpenFailure(pty.Path), expected);
    if (::geteuid() == 0) {
        // Anyone else is stopped by the exclusive flag (EBUSY) before the lock.
        ASSERT_EQ(::chmod(pty.Path.c_str(), 0666), 0);
        const std::string text = OpenFailureAsNobody(pty.Path);
        if (text != NotAllowed) {
            EXPECT_EQ(text, expected);
        }
    }

    release.ReadAll();  // closes the write end: the holder ends
    int status = 0;
    ASSERT_EQ(::waitpid(holder, &status, 0), holder);
    // Once the holder has gone the port opens again.
    EXPECT_EQ(OpenFailure(pty.Path), "(opened)");
}

TEST(PortOpenErrors, PortWithoutPermissionTellsHowToJoinDialout)
{
    TPtyPort pty;
    ASSERT_EQ(::chmod(pty.Path.c_str(), 0600), 0);
    if (::geteuid() != 0) {
        // An unprivileged owner is refused too once its own bits are gone.
        ASSERT_EQ(::chmod(pty.Path.c_str(), 0), 0);
        EXPECT_EQ(OpenFailure(pty.Path),
                  Prefix + pty.Path +
                      ": нет прав доступа к порту. Добавьте пользователя в группу dialout (sudo "
                      "usermod -aG dialout " +
                      LoginName(::geteuid()) + ") и войдите в систему заново");
        return;
    }
    const std::string text = OpenFailureAsNobody(pty.Path);
    if (text == NotAllowed)
        GTEST_SKIP() << "this process may not drop its privileges";
    EXPECT_EQ(text, Prefix + pty.Path +
                        ": нет прав доступа к порту. Добавьте пользователя в группу dialout "
                        "(sudo usermod -aG dialout " +
                        LoginName(Nobody) + ") и войдите в систему заново");
}

TEST(PortOpenErrors, OtherFailuresGiveTheSystemsOwnText)
{
    // A link that leads to itself: ELOOP, for which there is no step to suggest.
    char dir[] = "/tmp/kiv-port-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string loop = std::string(dir) + "/loop";
    ASSERT_EQ(::symlink(loop.c_str(), loop.c_str()), 0);
    EXPECT_EQ(OpenFailure(loop), Prefix + loop + ": Too many levels of symbolic links");
    ::unlink(loop.c_str());
    ::rmdir(dir);
}

}  // namespace
