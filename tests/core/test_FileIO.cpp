// What a save does to what stands at its path (regular file, link, device node, FIFO,
// folder, socket), that a terminating signal leaves no temporary file, and that reading
// refuses what is not a regular file or is too large, without blocking or filling memory.

#include "FileIOUnit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kiv;
using namespace kiv::test;

namespace {

// The message of the E that Action raises, which must name Path; "" and a failure otherwise.
template <class E = EFileIOError, class TAction>
std::string FailureNaming(const std::string& Path, TAction&& Action)
{
    try {
        Action();
    } catch (const E& e) {
        EXPECT_NE(e.Message().find(Path), std::string::npos) << e.Message();
        return e.Message();
    }
    ADD_FAILURE() << "no error for " << Path;
    return {};
}

class SaveTest : public TTempDirTest {
protected:
    struct stat Stat(const std::string& path) const
    {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st;
    }
    static std::string SaveFailure(const std::string& path, const std::string& source = {})
    {
        return FailureNaming(path, [&] { SaveFile(path, "new content", source); });
    }
};

TEST_F(SaveTest, DeviceNodeIsWrittenIntoAndStaysADevice)
{
    // A twin of /dev/null: replacing it with a regular file is what must not happen.
    const std::string node = PathOf("null");
    if (::mknod(node.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod: " << std::strerror(errno);
    SaveFile(node, "image bytes");
    EXPECT_TRUE(S_ISCHR(Stat(node).st_mode));
    EXPECT_EQ(Stat(node).st_rdev, makedev(1, 3));
    EXPECT_EQ(Entries(), std::vector<std::string>{"null"});
}

TEST_F(SaveTest, FifoIsWrittenIntoAndStaysAFifo)
{
    const std::string fifo = PathOf("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto reader = std::async(std::launch::async, [&] { return FileText(fifo); });
    const std::string data(200000, 'x');  // more than a pipe buffer holds
    SaveFile(fifo, data);
    ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(reader.get(), data);
    EXPECT_TRUE(S_ISFIFO(Stat(fifo).st_mode));
    EXPECT_EQ(Entries(), std::vector<std::string>{"pipe"});
}

TEST_F(SaveTest, FolderAndSocketAreRefused)
{
    std::filesystem::create_directory(Dir / "folder");
    EXPECT_NE(SaveFailure(PathOf("folder")).find("это папка"), std::string::npos);

    const std::string socketPath = PathOf("sock");
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_NE(SaveFailure(socketPath).find(
                  "не является обычным файлом, символьным устройством или каналом"),
              std::string::npos);
    ::close(fd);
    EXPECT_TRUE(S_ISSOCK(Stat(socketPath).st_mode));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"folder", "sock"}));
}

TEST_F(SaveTest, SameFileAsTheSourceIsRefused)
{
    const std::string source = WriteText("same.kfu", "firmware");
    std::filesystem::create_symlink("same.kfu", Dir / "link.kfu");
    for (const std::string& out : {source, PathOf("link.kfu"), Dir.string() + "/./same.kfu"}) {
        EXPECT_NE(SaveFailure(out, source).find("это тот же файл"), std::string::npos) << out;
        EXPECT_EQ(FileText(source), "firmware");
    }
    // Another file beside it is fine.
    SaveFile(PathOf("other.bin"), "payload", source);
    EXPECT_EQ(FileText(PathOf("other.bin")), "payload");
}

TEST_F(SaveTest, SymbolicLinkIsFollowedToItsTarget)
{
    std::filesystem::create_directory(Dir / "real");
    const std::string target = WriteText("real/image.kfu", "old");
    std::filesystem::create_symlink("real/image.kfu", Dir / "relative");
    std::filesystem::create_symlink(Dir / "relative", Dir / "chain");
    std::filesystem::create_symlink("real/new.kfu", Dir / "dangling");

    SaveFile(PathOf("chain"), "through two links");
    EXPECT_EQ(FileText(target), "through two links");
    SaveFile(PathOf("dangling"), "created at the target");
    EXPECT_EQ(FileText(PathOf("real/new.kfu")), "created at the target");

    for (const char* link : {"relative", "chain", "dangling"})
        EXPECT_TRUE(S_ISLNK(Stat(PathOf(link)).st_mode)) << link;
    EXPECT_EQ(Entries(), (std::vector<std::string>{"chain", "dangling", "real", "relative"}));
}

TEST_F(SaveTest, ReplacedFileKeepsOwnerGroupAndMode)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "changing a file's owner needs root";
    const std::string path = WriteText("owned.kfu", "old");
    const uid_t nobody = 65534;
    const gid_t nogroup = 65534;
    ASSERT_EQ(::chown(path.c_str(), nobody, nogroup), 0);
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SaveFile(path, "new");
    const struct stat st = Stat(path);
    EXPECT_EQ(st.st_uid, nobody);
    EXPECT_EQ(st.st_gid, nogroup);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(FileText(path), "new");
    EXPECT_EQ(Entries(), std::vector<std::string>{"owned.kfu"});
}

// A terminating signal during a save: the process still ends by that signal, the old file is
// whole (old or new, never half) and no temporary file is left beside it.
class SaveSignalTest : public SaveTest, public ::testing::WithParamInterface<int> {};

TEST_P(SaveSignalTest, NoTemporaryFileOutlivesTheProcess)
{
    const int signal = GetParam();
    const std::string path = WriteText("image.kfu", "old");
    const std::string data(8 * 1024 * 1024, 'n');

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (signal == SIGXFSZ) {
            // The kernel itself sends it when the save passes the file size limit.
            rlimit limit{};
            ::getrlimit(RLIMIT_FSIZE, &limit);
            limit.rlim_cur = 4096;
            ::setrlimit(RLIMIT_FSIZE, &limit);
        }
        for (;;) {
            try {
                SaveFile(path, data);
            } catch (...) {
                ::_exit(3);
            }
        }
    }
    if (signal != SIGXFSZ) {
        // Sent once a temporary file is there, so it lands in a save (they follow each other
        // with only the rename between them).
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        bool seen = false;
        while (!seen && std::chrono::steady_clock::now() < deadline) {
            for (const auto& name : Entries())
                seen = seen || name.rfind(".image.kfu.", 0) == 0;
        }
        EXPECT_TRUE(seen);
        ::kill(child, signal);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_EQ(Entries(), std::vector<std::string>{"image.kfu"});
    const std::string left = FileText(path);
    EXPECT_TRUE(left == "old" || left == data) << left.size() << " bytes";
}

INSTANTIATE_TEST_SUITE_P(Signals, SaveSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGXFSZ),
                         [](const auto& param) { return std::string(sigabbrev_np(param.param)); });

TEST_F(SaveTest, AHandledSignalLetsTheSaveFinish)
{
    // A program that handles SIGINT itself (the CLI cancels with it) keeps its handler, and
    // the save is not cut short.
    static volatile sig_atomic_t handled = 0;
    struct sigaction action {}, previous {};
    action.sa_handler = [](int) { handled = 1; };
    ASSERT_EQ(::sigaction(SIGINT, &action, &previous), 0);
    const std::string path = PathOf("image.kfu");
    std::atomic<bool> done{false};
    std::thread interrupter([&] {
        while (!done)
            ::kill(::getpid(), SIGINT);
    });
    for (int i = 0; i < 20; ++i)
        SaveFile(path, std::string(1 << 20, static_cast<char>('a' + i)));
    done = true;
    interrupter.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the last ones delivered
    struct sigaction after {};
    ::sigaction(SIGINT, &previous, &after);
    EXPECT_EQ(after.sa_handler, action.sa_handler);
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(FileText(path), std::string(1 << 20, 't'));
    EXPECT_EQ(Entries(), std::vector<std::string>{"image.kfu"});
}

class ReadTest : public TTempDirTest {
protected:
    template <class E = EFileIOError>
    static std::string ReadFailure(const std::string& path)
    {
        return FailureNaming<E>(path, [&] { ReadWholeFile(path); });
    }
};

TEST_F(ReadTest, OnlyRegularFilesAreRead)
{
    const std::string fifo = PathOf("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_directory(Dir / "folder");
    const std::pair<std::string, const char*> cases[] = {
        {fifo, "не является обычным файлом"},  // with no writer: must not block
        {"/dev/zero", "не является обычным файлом"},  // endless: must not be read at all
        {"/dev/null", "не является обычным файлом"},
        {PathOf("folder"), "это папка"},
        {PathOf("missing"), "нет такого файла или папки"},
        {WriteText("plain", "x") + "/under", "часть пути не является папкой"},
    };
    for (const auto& [path, reason] : cases)
        EXPECT_NE(ReadFailure(path).find(reason), std::string::npos) << path;
}

TEST_F(ReadTest, SizeIsBoundedBeforeReading)
{
    const std::string exact = PathOf("exact");
    std::filesystem::resize_file(WriteText("exact", ""), MaxDocumentFileSize);
    EXPECT_EQ(ReadWholeFile(exact).size(), MaxDocumentFileSize);

    const std::string large = PathOf("large");
    std::filesystem::resize_file(WriteText("large", ""), 200 * 1024 * 1024);  // sparse
    const std::string error = ReadFailure<EFileTooLargeError>(large);
    EXPECT_NE(error.find("файл слишком большой (209715200 байт"), std::string::npos) << error;
}

TEST(FileErrorReason, RussianForWhatPeopleMeetTheSystemsTextForTheRest)
{
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "нет такого файла или папки"}, {EACCES, "нет доступа"},
        {EPERM, "нет доступа"},                 {EISDIR, "это папка"},
        {ENOSPC, "диск заполнен"},              {EROFS, "диск доступен только для чтения"},
        {EFBIG, "файл слишком большой"},        {EXDEV, std::strerror(EXDEV)},
    };
    for (const auto& [error, text] : cases)
        EXPECT_EQ(FileErrorReason(error), text) << error;
}

}  // namespace
