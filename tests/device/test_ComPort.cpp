// TComPort against a real pseudo-terminal: the test drives the master side.
#include "ComPortUnit.h"
#include "posix/PosixPortBackend.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <latch>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kiv::EPortException;
using kiv::TComPort;

std::string MessageOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const EPortException& e) {
        return e.Message();
    }
    return "(no EPortException)";
}

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Checks Done every millisecond until it holds or Within has passed; true when it held.
bool WaitUntil(const std::function<bool()>& Done, Clock::duration Within = 10s)
{
    const auto deadline = Clock::now() + Within;
    while (!Done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The scheduler's state letter of one of this process's threads: 'R' runs or waits for a
// CPU, 'S' sleeps in the kernel waiting for something.
char ThreadState(pid_t Tid)
{
    std::ifstream file("/proc/self/task/" + std::to_string(Tid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(file)), {});
    const auto close = stat.rfind(')');  // the name in brackets may hold anything
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The steady clock, noting when the port asks it the time: a read or write does so as it
// begins, before it waits for the line.
struct TNotingClock : kiv::TLinkClock {
    std::atomic<bool> Asked{false};
    Clock::time_point Now() override
    {
        Asked = true;
        return TLinkClock::Now();
    }
};

// True once thread Reader has begun a port call on Time and sleeps in it: the call is then
// waiting for the line, and what the test does next happens during that wait.
bool BlockedInPortCall(const TNotingClock& Time, pid_t Reader)
{
    return WaitUntil([&] { return Time.Asked && ThreadState(Reader) == 'S'; });
}

class TPty {
public:
    TPty()
    {
        Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (Master < 0 || ::grantpt(Master) != 0 || ::unlockpt(Master) != 0)
            throw std::runtime_error("no pseudo-terminal");
        char name[128];
        if (::ptsname_r(Master, name, sizeof name) != 0)
            throw std::runtime_error("ptsname");
        SlavePath = name;
    }
    ~TPty() { CloseMaster(); }
    void CloseMaster()
    {
        if (Master >= 0)
            ::close(Master);
        Master = -1;
    }
    void Send(const std::vector<std::uint8_t>& bytes) const
    {
        ASSERT_EQ(::write(Master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Whatever the port sent, collected until Count bytes or the time-out.
    std::vector<std::uint8_t> Receive(size_t Count,
                                      std::chrono::milliseconds Timeout = 2000ms) const
    {
        std::vector<std::uint8_t> out;
        const auto deadline = Clock::now() + Timeout;
        while (out.size() < Count && Clock::now() < deadline) {
            pollfd p{Master, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            std::uint8_t buf[512];
            const ssize_t n = ::read(Master, buf, std::min(sizeof buf, Count - out.size()));
            if (n <= 0)
                break;
            out.insert(out.end(), buf, buf + n);
        }
        return out;
    }

    // Bytes waiting in the input queue of the port that holds the slave (-1: none holds
    // it). Read through the port's own descriptor, found among this process's open files,
    // so nothing is taken from the queue.
    int QueuedAtPort() const
    {
        struct stat slave {};
        if (::stat(SlavePath.c_str(), &slave) != 0)
            return -1;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
            const int fd = std::atoi(entry.path().filename().c_str());
            struct stat held {};
            int queued = 0;
            if (fd != Master && ::fstat(fd, &held) == 0 && S_ISCHR(held.st_mode) &&
                held.st_rdev == slave.st_rdev && ::ioctl(fd, FIONREAD, &queued) == 0)
                return queued;
        }
        return -1;
    }
    // Waits until Count bytes sent from this side have reached the port's queue: the
    // pseudo-terminal hands them over on a kernel worker, not within the write.
    bool ArrivedAtPort(int Count) const
    {
        return WaitUntil([&] { return QueuedAtPort() >= Count; });
    }

    int Master = -1;
    std::string SlavePath;
};

// The link's own line settings: 9600 8N1, DTR on, RTS off, 10 ms per byte.
class ComPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Port.Open(Pty.SlavePath);
        Port.SetParams(9600, 8, 0, 0, 0x11);
        Port.SetTimeouts(0, 10, 0, 10, 0);
    }
    TPty Pty;
    TComPort Port;
};

TEST_F(ComPortTest, ShortReadWaitsForTheTotalTimeoutThenReturnsOrRaises)
{
    struct {
        std::vector<std::uint8_t> Sent;
        bool CheckCount;
        std::string Message;  // empty: returns the short count
    } cases[] = {
        {{0xA1, 0xB2}, false, ""},
        {{0xA1, 0xB2}, true,
         "Прочитанное количество байт 2 не соответствует запрашиваемому количеству 5"},
        {{}, false, ""},
        {{}, true, "Прочитанное количество байт 0 не соответствует запрашиваемому количеству 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sent " << c.Sent.size() << " check " << c.CheckCount);
        if (!c.Sent.empty()) {
            Pty.Send(c.Sent);
            ASSERT_TRUE(Pty.ArrivedAtPort(static_cast<int>(c.Sent.size())));
        }
        std::uint8_t buf[5] = {};
        kiv::TTraceCapture trace;
        const auto start = Clock::now();
        std::uint32_t got = 99;
        const std::string message =
            MessageOf([&] { got = Port.ReadBuffer(buf, 5, c.CheckCount); });
        const auto elapsed = MsSince(start);
        EXPECT_GE(elapsed, 40);   // 10 ms x 5 bytes
        EXPECT_LT(elapsed, 3000);
        EXPECT_TRUE(std::equal(c.Sent.begin(), c.Sent.end(), buf));  // kept even on error
        const auto lines = trace.Lines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines[0], "read:" + std::to_string(c.Sent.size()));
        if (c.Message.empty()) {
            EXPECT_EQ(message, "(no EPortException)");
            EXPECT_EQ(got, c.Sent.size());
            EXPECT_EQ(lines.size(), 1u);
        } else {
            EXPECT_EQ(message, c.Message);
            ASSERT_EQ(lines.size(), 2u);
            EXPECT_EQ(lines[1], c.Message);
        }
    }
}

TEST_F(ComPortTest, FullReadReturnsAsSoonAsTheBytesAreThere)
{
    Port.SetTimeouts(0, 0, 10000, 0, 0);
    auto clock = std::make_shared<TNotingClock>();
    Port.SetClock(clock);
    // The bytes come while the read already waits for them.
    std::jthread sender([&, reader = ::gettid()] {
        EXPECT_TRUE(BlockedInPortCall(*clock, reader));
        Pty.Send({1, 2, 3});
    });
    std::uint8_t buf[3] = {};
    const auto start = Clock::now();
    EXPECT_EQ(Port.ReadBuffer(buf, 3, true), 3u);
    EXPECT_LT(MsSince(start), 5000);
    EXPECT_EQ(buf[2], 3);
}

// A device sends its answer at the line's pace: the read sleeps through the bytes still on
// the wire instead of waking for each one, and must still get every byte, in order, or as
// many as came before the deadline.
TEST_F(ComPortTest, AnswerPacedAtTheLineSpeedArrivesWholeOrAsFarAsItCame)
{
    struct {
        std::uint32_t Sent, Asked;
    } cases[] = {{200, 200}, {50, 60}, {1, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "sent " << c.Sent << " asked " << c.Asked);
        Port.SetTimeouts(0, 10, 0, 10, 0);
        std::vector<std::uint8_t> sent(c.Sent);
        for (std::uint32_t i = 0; i < c.Sent; ++i)
            sent[i] = static_cast<std::uint8_t>(i * 7 + 1);
        // A device is a machine of its own: a busy computer must not hold its answer back
        // past the read's deadline. So its thread runs at raised priority (ignored without
        // the right), and the answer and the read start together only once it does.
        std::latch raised(1);
        std::latch go(1);
        std::jthread device([&] {
            ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -20);
            raised.count_down();
            go.wait();
            auto due = Clock::now();
            for (const std::uint8_t byte : sent) {
                std::this_thread::sleep_until(due += 1042us);  // 10 bits at 9600 baud
                Pty.Send({byte});
            }
        });
        raised.wait();
        std::vector<std::uint8_t> got(c.Asked);
        go.count_down();
        const auto count = Port.ReadBuffer(got.data(), c.Asked, false);
        device.join();
        EXPECT_EQ(count, c.Sent);
        got.resize(count);
        EXPECT_EQ(got, sent);
    }
}

TEST_F(ComPortTest, EveryByteValueCrossesUnchangedBothWays)
{
    // Raw line: XON/XOFF, CR/LF, ^C and NUL must pass untouched.
    std::vector<std::uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<std::uint8_t>(i);
    Port.SetTimeouts(0, 10, 1000, 10, 1000);
    EXPECT_EQ(Port.WriteBuffer(all.data(), 256, true), 256u);
    EXPECT_EQ(Pty.Receive(256), all);

    Pty.Send(all);
    std::vector<std::uint8_t> back(256);
    EXPECT_EQ(Port.ReadBuffer(back.data(), 256, true), 256u);
    EXPECT_EQ(back, all);
    EXPECT_TRUE(Pty.Receive(1, 100ms).empty());  // nothing echoed by the line discipline
}

TEST_F(ComPortTest, SetParamsMakesTheLineRawAndKeepsTheFlowControlCharacters)
{
    termios tio{};
    ASSERT_EQ(::tcgetattr(Pty.Master, &tio), 0);
    tio.c_cc[VSTART] = 0x21;
    tio.c_cc[VSTOP] = 0x22;
    tio.c_lflag |= ICANON | ECHO;
    tio.c_cflag |= CRTSCTS;
    ASSERT_EQ(::tcsetattr(Pty.Master, TCSANOW, &tio), 0);

    Port.SetParams(9600, 8, 0, 0, 0x11);
    ASSERT_EQ(::tcgetattr(Pty.Master, &tio), 0);
    EXPECT_EQ(tio.c_cc[VSTART], 0x21);
    EXPECT_EQ(tio.c_cc[VSTOP], 0x22);
    EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
    EXPECT_EQ(tio.c_cflag & (CSIZE | CSTOPB | PARENB | CRTSCTS), static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B9600));

    // A pseudo-terminal always keeps 8 bits without parity, so only these two show.
    Port.SetParams(19200, 8, 2, 0, 0x11);
    ASSERT_EQ(::tcgetattr(Pty.Master, &tio), 0);
    EXPECT_NE(tio.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B19200));
}

TEST_F(ComPortTest, UnsupportedLineSettingsAreRefused)
{
    struct {
        std::uint32_t Baud;
        std::uint8_t Size, Stop, Parity;
    } cases[] = {{12345, 8, 0, 0}, {9600, 9, 0, 0}, {9600, 8, 1, 0}, {9600, 8, 0, 5}};
    for (const auto& c : cases) {
        kiv::TTraceCapture trace;
        EXPECT_EQ(MessageOf([&] { Port.SetParams(c.Baud, c.Size, c.Stop, c.Parity, 0x11); }),
                  "Не удалось установить параметры порта!");
        ASSERT_EQ(trace.Lines().size(), 1u);
        EXPECT_EQ(trace.Lines()[0].rfind("Не удалось установить параметры порта!: ", 0), 0u);
    }
}

// The holder is this very process: an earlier link of ours that has not let the port go yet
// (a device being replaced), not "another program", and naming our own pid would send the
// technician hunting for it.
TEST_F(ComPortTest, SecondOpenOfTheSamePortFails)
{
    TComPort other;
    kiv::TTraceCapture trace;
    const std::string message = MessageOf([&] { other.Open(Pty.SlavePath); });
    EXPECT_EQ(message, "Невозможно открыть порт " + Pty.SlavePath +
                           ": порт ещё не освобождён прежним подключением этой программы, "
                           "повторите через несколько секунд");
    EXPECT_EQ(message.find(std::to_string(::getpid())), std::string::npos) << message;
    EXPECT_FALSE(other.IsOpen());
    // The system's reason goes to the trace, beside the message.
    ASSERT_EQ(trace.Lines().size(), 1u);
    EXPECT_GT(trace.Lines()[0].size(), ("Невозможно открыть порт " + Pty.SlavePath + ": ").size());
    // The first holder is not disturbed.
    Pty.Send({0x55});
    ASSERT_TRUE(Pty.ArrivedAtPort(1));
    std::uint8_t b = 0;
    EXPECT_EQ(Port.ReadBuffer(&b, 1, true), 1u);
    EXPECT_EQ(b, 0x55);
}

TEST(ComPortOpen, NamesMapToDevicePaths)
{
    EXPECT_EQ(kiv::TPosixPortBackend::DevicePath("ttyUSB0"), "/dev/ttyUSB0");
    EXPECT_EQ(kiv::TPosixPortBackend::DevicePath("./p1"), "./p1");
    EXPECT_EQ(kiv::TPosixPortBackend::DevicePath("pts/3"), "pts/3");
    EXPECT_EQ(kiv::TPosixPortBackend::DevicePath("/dev/ttyS0"), "/dev/ttyS0");

    TPty pty;
    // A relative path with a slash is opened from the working folder, not under /dev/.
    const auto link = std::filesystem::current_path() /
                      ("kiv-port-link-" + std::to_string(::getpid()));
    std::filesystem::create_symlink(pty.SlavePath, link);
    {
        TComPort port;
        port.Open("./" + link.filename().string());
        port.SetParams(9600, 8, 0, 0, 0x11);
        port.SetTimeouts(0, 10, 100, 10, 100);
        EXPECT_EQ(port.WriteBuffer("K", 1, true), 1u);
        EXPECT_EQ(pty.Receive(1), std::vector<std::uint8_t>{'K'});
    }
    std::filesystem::remove(link);
    {
        TComPort port;  // a bare name is looked for in /dev/: ptmx is a terminal there
        EXPECT_NO_THROW(port.Open("ptmx"));
    }
    struct {
        std::string Name, Message;
    } failing[] = {
        {"", "Невозможно открыть порт : это не последовательный порт"},  // "/dev/" itself
        {"kiv-no-such-port", "Невозможно открыть порт kiv-no-such-port: порт не найден"},
        {"/dev/kiv-no-such-port", "Невозможно открыть порт /dev/kiv-no-such-port: порт не найден"},
        {"/dev/null", "Невозможно открыть порт /dev/null: это не последовательный порт"},
    };
    for (const auto& f : failing) {
        TComPort port;
        EXPECT_EQ(MessageOf([&] { port.Open(f.Name); }), f.Message);
    }
}

// Every spelling of one port has one key, so a port cannot be named twice unnoticed.
TEST(ComPortOpen, SpellingsOfOnePortShareOneKey)
{
    TPty pty;
    const auto link = std::filesystem::current_path() /
                      ("kiv-port-key-" + std::to_string(::getpid()));
    std::filesystem::create_symlink(pty.SlavePath, link);
    const std::string relative = "./" + link.filename().string();
    const std::vector<std::vector<std::string>> same = {
        {"ttyUSB0", "/dev/ttyUSB0", "/dev/../dev/ttyUSB0"},  // no such port needs to exist
        {pty.SlavePath, link.string(), relative},
    };
    for (const auto& spellings : same)
        for (const std::string& name : spellings)
            EXPECT_EQ(kiv::PlatformPortKey(name), kiv::PlatformPortKey(spellings.front())) << name;
    EXPECT_NE(kiv::PlatformPortKey("ttyUSB0"), kiv::PlatformPortKey("ttyUSB1"));
    EXPECT_NE(kiv::PlatformPortKey("ttyUSB0"), kiv::PlatformPortKey("./ttyUSB0"));
    std::filesystem::remove(link);
}

TEST_F(ComPortTest, PurgeWithoutDrainOnlyDiscardsQueues)
{
    Pty.Send({1, 2, 3});
    ASSERT_TRUE(Pty.ArrivedAtPort(3));
    kiv::TTraceCapture trace;
    Port.Purge(false);
    EXPECT_TRUE(trace.Lines().empty());  // no drain read was made
    std::uint8_t buf[3];
    EXPECT_EQ(Port.ReadBuffer(buf, 3, false), 0u);
}

// The late bytes arrive during the drain's rest after the flush (the port's clock runs the
// sender at that very moment), so the drain read finds them.
TEST_F(ComPortTest, PurgeWithDrainSwallowsAtMostFiveLateBytes)
{
    const std::vector<std::uint8_t> late = {10, 11, 12, 13, 14, 15, 16, 17};
    struct TSendOnRest : kiv::TLinkClock {
        std::function<void()> OnFirstRest;
        bool SleepFor(std::chrono::nanoseconds Duration, const std::stop_token& Stop) override
        {
            if (auto send = std::exchange(OnFirstRest, {}))
                send();
            return TLinkClock::SleepFor(Duration, Stop);
        }
    };
    auto clock = std::make_shared<TSendOnRest>();
    clock->OnFirstRest = [&] { Pty.Send(late); };
    Port.SetClock(clock);
    kiv::TTraceCapture trace;
    Port.Purge(true);
    Port.SetClock(kiv::TLinkClock::Steady());
    const auto lines = trace.Lines();
    ASSERT_EQ(lines.size(), 1u);
    ASSERT_EQ(lines[0].rfind("read:", 0), 0u);
    const auto drained = std::stoul(lines[0].substr(5));
    EXPECT_LE(drained, 5u);

    Port.SetTimeouts(0, 10, 500, 10, 0);
    std::vector<std::uint8_t> rest(8);
    const auto got = Port.ReadBuffer(rest.data(), 8, false);
    EXPECT_EQ(drained + got, 8u);
    rest.resize(got);
    const auto tail = late.begin() + static_cast<long>(drained);
    EXPECT_EQ(rest, std::vector<std::uint8_t>(tail, late.end()));
}

TEST_F(ComPortTest, HangUpEndsAReadPromptlyAndAWriteWithTheCountError)
{
    Port.SetTimeouts(0, 1000, 0, 1000, 0);  // 20 s for 20 bytes: only the hang-up ends it early
    auto clock = std::make_shared<TNotingClock>();
    Port.SetClock(clock);
    // The other side hangs up while the read waits.
    std::thread closer([&, reader = ::gettid()] {
        EXPECT_TRUE(BlockedInPortCall(*clock, reader));
        Pty.Send({7});
        Pty.CloseMaster();
    });
    std::uint8_t buf[20] = {};
    const auto start = Clock::now();
    const auto got = Port.ReadBuffer(buf, 20, false);
    const auto elapsed = MsSince(start);
    closer.join();
    EXPECT_LE(got, 1u);  // the hang-up may discard the byte still in the queue
    EXPECT_LT(elapsed, 5000);

    EXPECT_EQ(MessageOf([&] { Port.WriteBuffer("abc", 3, true); }),
              "Записанное количество байт не соответсвует запрашиваемому количеству");
    EXPECT_TRUE(Port.IsOpen());
}

// The holder's stop ends a read that waits on a real port at once (the link thread must end
// within a moment of closing the window), and only that read: afterwards reads wait for their
// bytes or their time-out again.
TEST_F(ComPortTest, AStopEndsAWaitingReadAndOnlyThatRead)
{
    Port.SetTimeouts(0, 1000, 0, 1000, 0);  // 20 s for 20 bytes: only the stop ends it early
    auto clock = std::make_shared<TNotingClock>();
    Port.SetClock(clock);
    std::stop_source stop;
    std::uint8_t buf[20] = {};
    {
        const TComPort::TStopScope scope(Port, stop.get_token());
        std::thread stopper([&, reader = ::gettid()] {
            EXPECT_TRUE(BlockedInPortCall(*clock, reader));
            stop.request_stop();
        });
        const auto start = Clock::now();
        EXPECT_EQ(Port.ReadBuffer(buf, 20, false), 0u);
        EXPECT_LT(MsSince(start), 5000);
        stopper.join();
        // A read under a stop already requested takes what is there and waits for nothing.
        Pty.Send({4, 5});
        ASSERT_TRUE(Pty.ArrivedAtPort(2));
        const auto again = Clock::now();
        EXPECT_EQ(Port.ReadBuffer(buf, 20, false), 2u);
        EXPECT_LT(MsSince(again), 5000);
    }
    Port.SetTimeouts(0, 10, 0, 10, 0);  // 200 ms for 20 bytes
    const auto start = Clock::now();
    EXPECT_EQ(Port.ReadBuffer(buf, 20, false), 0u);
    EXPECT_GE(MsSince(start), 150);  // not woken by the stop that is gone
    Pty.Send({1, 2, 3});
    EXPECT_EQ(Port.ReadBuffer(buf, 3, true), 3u);
    EXPECT_EQ(buf[2], 3);
}

// The link's stoppable sleeps on the steady clock: a stop ends one at once, one asked after
// the stop does not wait, and the thread's next sleep under a new stop lasts its whole time
// (the wake-up of the old stop is used up).
TEST(SteadyLinkClock, AStopEndsASleepAtOnceAndOnlyThatSleep)
{
    using namespace std::chrono_literals;
    kiv::TLinkClock& clock = *kiv::TLinkClock::Steady();
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(50ms);
        stop.request_stop();
    });
    auto start = Clock::now();
    EXPECT_FALSE(clock.SleepFor(20s, stop.get_token()));
    EXPECT_LT(MsSince(start), 5000);
    stopper.join();
    start = Clock::now();
    EXPECT_FALSE(clock.SleepFor(20s, stop.get_token()));
    EXPECT_LT(MsSince(start), 5000);

    std::stop_source fresh;
    start = Clock::now();
    EXPECT_TRUE(clock.SleepFor(150ms, fresh.get_token()));
    EXPECT_GE(MsSince(start), 145);
}

TEST_F(ComPortTest, BreakCallsAreAcceptedOnAPseudoTerminal)
{
    EXPECT_NO_THROW(Port.SetBreak());
    EXPECT_NO_THROW(Port.ClearBreak());
    EXPECT_NO_THROW(Port.SetBreak());
}

TEST(ComPortClosed, BreakFailuresNameTheSystemErrorCode)
{
    TComPort port;  // never opened: the descriptor is invalid
    EXPECT_EQ(MessageOf([&] { port.SetBreak(); }),
              "Не удалось восстановить прием данных. Ошибка " + std::to_string(EBADF));
    EXPECT_EQ(MessageOf([&] { port.ClearBreak(); }),
              "Не удалось остановить прием данных. Ошибка " + std::to_string(EBADF));
}

TEST(ComPortRealDriver, ModemLinesAndBreakOnTtyS0)
{
    // Opened first, so the driver's own raising of DTR and RTS on first open is over before
    // the port sets the lines.
    const int probe = ::open("/dev/ttyS0", O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (probe < 0)
        GTEST_SKIP() << "no /dev/ttyS0";
    // Left as found afterwards: the line may be this machine's console.
    termios saved{};
    const bool restorable = ::tcgetattr(probe, &saved) == 0;
    TComPort port;
    try {
        port.Open("ttyS0");
        port.SetParams(9600, 8, 0, 0, 0x11);
    } catch (const EPortException& e) {
        ::close(probe);
        GTEST_SKIP() << "no usable /dev/ttyS0: " << e.Message();
    }
    int bits = 0;
    if (::ioctl(probe, TIOCMGET, &bits) == 0) {
        EXPECT_NE(bits & TIOCM_DTR, 0);
        EXPECT_EQ(bits & TIOCM_RTS, 0);
        port.SetParams(9600, 8, 0, 0, 0x1001);  // DTR off, RTS on
        ASSERT_EQ(::ioctl(probe, TIOCMGET, &bits), 0);
        EXPECT_EQ(bits & TIOCM_DTR, 0);
        EXPECT_NE(bits & TIOCM_RTS, 0);
    }
    EXPECT_NO_THROW(port.SetBreak());
    EXPECT_NO_THROW(port.ClearBreak());
    if (restorable)
        ::tcsetattr(probe, TCSANOW, &saved);
    ::close(probe);
}

}  // namespace
