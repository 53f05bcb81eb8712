// The wire primitives and the ping on a scripted line: frames, echoes, acknowledgements,
// trace lines and failure messages.
#include "BootProtocolUnit.h"
#include "DeviceTestKit.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using namespace kiv;
using namespace kiv::test;

// Each test drives one bootloader command, or the ping, over a fake line that answers inside the
// write call, so everything runs in the test's own thread without a device. The usual path is to
// set up the Boot model, call a primitive through Protocol(), and compare the result or the
// exception text. The frames taken from Line, and in some tests the captured trace, then show what
// was sent. The model puts the echo of the whole frame before its answer, so expected byte counts
// depend on whether a command counts the echo.
TBytes Frame(TBytes Head, const TBytes& Data)
{
    Head.reserve(Head.size() + Data.size());
    for (const auto byte : Data)
        Head.push_back(byte);
    return Head;
}

class BootProtocol : public ::testing::Test {
protected:
    BootProtocol() : Line(std::make_shared<TLineState>()), Port(std::make_unique<TFakeLine>(Line))
    {
        Port.Open("fake");
        // No WaitClock is set on the line, so its short reads return at once whatever the timeouts
        // are.
        Port.SetTimeouts(0, 10, 0, 10, 0);
        // The responder calls the member Boot, not a copy, so a test can change the model after
        // construction and the next command sees it.
        Line->Respond = [this](const TBytes& Frame) { return Boot(Frame); };
    }
    // Builds a new protocol object for each call; consecutive commands in a test are given the
    // same Port and Buffer.
    TBootProtocol Protocol() { return TBootProtocol(Port, Buffer); }
    // The protocol's own trace lines, without the port's "read:" lines.
    std::vector<std::string> ProtocolLines() const
    {
        std::vector<std::string> out;
        for (const auto& line : Capture.Lines())
            if (line.rfind("read:", 0) != 0)
                out.push_back(line);
        return out;
    }

    TTraceCapture Capture;
    // Must stay declared before Port: members are initialised in declaration order, and Port's
    // fake line is built from this pointer.
    std::shared_ptr<TLineState> Line;
    TFakeBootloader Boot;
    TComPort Port;
    TCommandBuffer Buffer{};
};

TEST_F(BootProtocol, ReadRamSendsAddressAndReturnsTheDataByte)
{
    // The two values differ from each other and from the model's defaults, so a mixed-up address
    // would show.
    Boot.DeviceType = 115;
    Boot.Version = 42;
    EXPECT_EQ(Protocol().ReadRam(0x12, 0x00), 115);
    EXPECT_EQ(Protocol().ReadRam(0x10, 0x00), 42);
    EXPECT_EQ(Line->TakeFrames(), (std::vector<TBytes>{{0x01, 0x12, 0x00}, {0x01, 0x10, 0x00}}));
}

TEST_F(BootProtocol, ReadRamAnsweredWithTheEchoOnlyNamesThreeAndFour)
{
    // The three echoed bytes still arrive, and ReadRam counts them with the data byte, hence 3 of
    // 4 and not 0 of 1.
    Boot.RamMute = true;
    EXPECT_EQ(MessageOf<EDeviceException>([&] { Protocol().ReadRam(0x12, 0x00); }),
              "Ошибка чтения ОЗУ. Прочитанное количество байт 3 не соответствует "
              "запрашиваемому количеству 4");
}

TEST_F(BootProtocol, ReadPagesInBothAddressForms)
{
    // The two areas get different patterns. The narrow address is 0x1A << 8 | 0x40 = 0x1A40, the
    // wide one 0x0001 << 16 | 0xB740 = 0x1B740.
    for (std::size_t i = 0; i < 64; ++i) {
        Boot.Flash[0x1A40 + i] = static_cast<std::uint8_t>(i);
        Boot.Flash[0x1B740 + i] = static_cast<std::uint8_t>(0x80 + i);
    }
    std::array<std::uint8_t, 64> page{};
    EXPECT_EQ(Protocol().ReadPage16(0x40, 0x1A, page, 64), 64u);
    EXPECT_EQ(page[0], 0x00);
    EXPECT_EQ(page[63], 63);
    EXPECT_EQ(Protocol().ReadPage32(0xB740, 0x0001, page, 64), 64u);
    EXPECT_EQ(page[0], 0x80);
    EXPECT_EQ(page[63], 0x80 + 63);
    // Both halves of the wide address go out low byte first: 0xB740 as 40 B7, then 0x0001 as 01
    // 00.
    EXPECT_EQ(Line->TakeFrames(),
              (std::vector<TBytes>{{0x04, 0x40, 0x1A}, {0x08, 0x40, 0xB7, 0x01, 0x00}}));
    EXPECT_EQ(ProtocolLines(), (std::vector<std::string>{"1 байтное чтение", "2 байтное чтение"}));
}

TEST_F(BootProtocol, ReadPageWithoutDataRaisesThePortError)
{
    // An empty set means no address answers, whereas an unset optional means every address does.
    // The echo still comes, and the count of 0 shows that it is not counted as page data.
    Boot.Answering16 = std::set<std::uint32_t>{};
    std::array<std::uint8_t, 64> page{};
    EXPECT_EQ(MessageOf<EPortException>([&] { Protocol().ReadPage16(0x80, 0xE0, page, 64); }),
              "Прочитанное количество байт 0 не соответствует запрашиваемому количеству 64");
}

TEST_F(BootProtocol, WritePage16FrameTraceAndPause)
{
    TBytes data(128);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 3);
    const auto start = std::chrono::steady_clock::now();
    Protocol().WritePage16(0x40, 0x1A, data, 128);
    // Only a lower bound is checked, so a slow machine cannot fail it.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));

    EXPECT_EQ(Line->TakeFrames(), std::vector<TBytes>{Frame({0x05, 0x40, 0x1A}, data)});
    EXPECT_TRUE(std::equal(data.begin(), data.end(), Boot.Flash.begin() + 0x1A40));
    // 131 is the 3-byte header plus 128 data bytes, and 83 is the acknowledgement 0x53.
    EXPECT_EQ(ProtocolLines(), (std::vector<std::string>{
                                   "1 байтная запись LoAddress :64 HiAddress:26",
                                   "Записали: 131 байт", "считали эхо", "поспали 100мс",
                                   "Считали 1 байт: 83"}));
}

TEST_F(BootProtocol, WritePage32FrameAndTrace)
{
    const TBytes data(64, 0x5A);
    Protocol().WritePage32(0xB740, 0x0001, data, 64);
    EXPECT_EQ(Line->TakeFrames(), std::vector<TBytes>{Frame({0x09, 0x40, 0xB7, 0x01, 0x00}, data)});
    // 46912 is 0xB740 in decimal; 69 is the 5-byte header plus 64 data bytes.
    EXPECT_EQ(ProtocolLines(), (std::vector<std::string>{
                                   "2 байтная запись LoAddress :46912 HiAddress:1",
                                   "96418310", "Записали: 69 байт", "считали эхо",
                                   "поспали 100мс", "Считали 1 байт: 83"}));
}

TEST_F(BootProtocol, UnacknowledgedWriteNamesThePageAddress)
{
    // Ending is the hex address in the message: four digits in the narrow form, six in the wide
    // one, where Hi = 1 and Lo = 0x0040 give 01 and 0040.
    struct TCase {
        bool Wide;
        std::uint16_t Lo, Hi;
        const char* Ending;
    } cases[] = {
        {false, 0x40, 0x1A, "1A40"},
        {true, 0xB740, 0x0001, "01B740"},
        {true, 0x0040, 0x0001, "010040"},  // the leading zeros of Lo stay
    };
    Boot.Ack = 0x00;
    const TBytes data(64, 0x11);
    for (const auto& c : cases) {
        const std::string message = MessageOf<EDeviceException>([&] {
            if (c.Wide)
                Protocol().WritePage32(c.Lo, c.Hi, data, 64);
            else
                Protocol().WritePage16(static_cast<std::uint8_t>(c.Lo),
                                       static_cast<std::uint8_t>(c.Hi), data, 64);
        });
        EXPECT_EQ(message, std::string("Ошибка при записи данных! Адрес ") + c.Ending);
    }
}

TEST_F(BootProtocol, OversizePageIsRefusedBeforeSending)
{
    const TBytes data(4096, 0);
    // 4096 bytes are supplied, so it is the count of 2049 that is refused; the next call asks for
    // 64 bytes from a buffer of 10.
    EXPECT_THROW(Protocol().WritePage32(0, 0, data, 2049), std::invalid_argument);
    EXPECT_THROW(Protocol().WritePage16(0, 0, TBytes(10), 64), std::invalid_argument);
    EXPECT_TRUE(Line->TakeFrames().empty());
}

TEST_F(BootProtocol, ReadBootBufferKeepsTheFirst64Of128)
{
    TBytes answer(128);
    // Each byte holds its own index, so block[63] == 63 proves the block starts at the answer's
    // first byte, after the echo.
    for (std::size_t i = 0; i < answer.size(); ++i)
        answer[i] = static_cast<std::uint8_t>(i);
    Boot.BootBuffer = answer;
    TBootParBlock block{};
    Protocol().ReadBootBuffer(block);
    EXPECT_EQ(block[0], 0);
    EXPECT_EQ(block[63], 63);
    EXPECT_EQ(Line->TakeFrames(), std::vector<TBytes>{{0x06}});
    EXPECT_EQ(ProtocolLines(), (std::vector<std::string>{"Start reading buf", "End reading buf"}));
    // Nothing stray is left for the next command.
    std::uint8_t rest = 0;
    // Echo and answer make 129 bytes. Had only the 64 kept bytes been read, this would return 1
    // and the next command would take the leftovers for its echo.
    EXPECT_EQ(Port.ReadBuffer(&rest, 1, false), 0u);
}

TEST_F(BootProtocol, ReadBootBufferWithoutAnswerRaisesThePortError)
{
    // BootBuffer is unset, so only the echo comes; the message shows that all 128 bytes are
    // requested although 64 are kept.
    TBootParBlock block{};
    EXPECT_EQ(MessageOf<EPortException>([&] { Protocol().ReadBootBuffer(block); }),
              "Прочитанное количество байт 0 не соответствует запрашиваемому количеству 128");
}

TEST_F(BootProtocol, PingNeedsTheEchoAndTheAnswer0x2C)
{
    struct TCase {
        const char* What;
        std::function<TBytes(const TBytes&)> Respond;
        bool Alive;
    } cases[] = {
        {"answered", [](const TBytes& f) { return TBytes{f[0], 0x2C}; }, true},
        {"wrong answer", [](const TBytes& f) { return TBytes{f[0], 0x2D}; }, false},
        {"echo only", [](const TBytes& f) { return TBytes{f[0]}; }, false},
        {"silence", [](const TBytes&) { return TBytes{}; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        // Replaces the Boot model, so each case supplies its own echo.
        Line->Respond = c.Respond;
        EXPECT_EQ(TConnectionThread::Ping(Port), c.Alive);
        // Exactly one frame per case: a failed ping is not repeated inside Ping.
        EXPECT_EQ(Line->TakeFrames(), std::vector<TBytes>{{0x2C}});
    }
}

}  // namespace
