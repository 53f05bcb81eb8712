// TKivUpdater's device side: the suitability check, SetConnected, the port binding, and the
// three long operations on a TLocalDevice whose line is a scripted bootloader.
#include "DeviceTestKit.h"
#include "FirmwareTestFiles.h"
#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "LinkHandOver.h"
#include "LocalDeviceUnit.h"
#include "PatternFirmware.h"
#include "ReadinessUnit.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::test;
using namespace std::chrono_literals;

// Opens the headers for the suitability tests.
class TUpdaterProbe : public TKivUpdater {
public:
    using TKivUpdater::TKivUpdater;
    using TKivUpdater::DeviceHeader;
    using TKivUpdater::FileHeader;
};

// Both sides of a comparison start from this one header, so a case only has to state what it
// changes and the rest is equal by construction.
TBootHeader SampleHeader()
{
    TBootHeader h;
    h.Processor = 2;
    h.DeviceID = 56;
    h.BootID = 3;
    h.BootVer = 5;
    h.VerSecF = 1;
    h.Name = "X1";
    h.Revision = 1;
    h.Modification = 0;
    h.KeyID = 7;
    // On the device side this value selects full mode. The parameter-mode cases switch by giving
    // the device header 3 instead.
    h.ParAppBoot = 65535;
    h.AppDeviceID = 56;
    h.AppVersion = 20;
    return h;
}

// ---------------------------------------------------------------------------------------
// CheckCompatibility

struct TCompatibilityCase {
    const char* What;
    // Receives both headers by reference, the file's first. Changing only one of them is what
    // makes a field differ.
    std::function<void(TBootHeader& File, TBootHeader& Device)> Change;
    bool Result;
    // Expected entries have the form "field=file value:device value", in the order the check
    // reports them. That order is part of the expectation, because the vectors are compared
    // element by element.
    std::vector<std::string> Mismatches;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// the struct. Without it a failing case would be printed as raw bytes instead of its description.
void PrintTo(const TCompatibilityCase& c, std::ostream* os) { *os << c.What; }

class CheckCompatibility : public ::testing::TestWithParam<TCompatibilityCase> {};

// No port is set here: the check works on the two headers alone. Each parameter gets a fresh
// updater, so no list carries over from one case to the next.
TEST_P(CheckCompatibility, ComparesTheFieldsOfItsModeInOrder)
{
    const TCompatibilityCase& c = GetParam();
    pugi::xml_document document;
    TUpdaterProbe updater(document);
    updater.FileHeader = SampleHeader();
    updater.DeviceHeader = SampleHeader();
    c.Change(updater.FileHeader, updater.DeviceHeader);
    EXPECT_EQ(updater.CheckCompatibility(), c.Result) << c.What;
    EXPECT_EQ(updater.GetMismatches(), c.Mismatches) << c.What;
}

INSTANTIATE_TEST_SUITE_P(
    Updater, CheckCompatibility,
    ::testing::Values(
        TCompatibilityCase{"full mode: another BootVer, ParAppBoot and application fields",
                           [](TBootHeader& f, TBootHeader&) {
                               // Each field set here differs from the device's, yet no mismatch is
                               // expected. ParAppBoot also shows which side picks the mode: the
                               // file says 4 and the device 65535, and the comparison still runs
                               // in full mode.
                               f.BootVer = 9;
                               f.ParAppBoot = 4;
                               f.AppDeviceID = 62;
                               f.AppVersion = 1;
                               f.AppConfigurator = 3;
                           },
                           true,
                           {}},
        TCompatibilityCase{"full mode: name and revision differ, revision listed first",
                           [](TBootHeader& f, TBootHeader& d) {
                               // The names differ only in letter case and still count as
                               // different. Field 6, the revision, is expected before field 5, the
                               // name, so the list follows the order of the check and not the
                               // field numbers.
                               f.Name = "ab";
                               d.Name = "AB";
                               f.Revision = 1;
                               d.Revision = 2;
                           },
                           false,
                           {"6=1:2", "5=ab:AB"}},
        TCompatibilityCase{"full mode: every compared field differs",
                           [](TBootHeader& f, TBootHeader& d) {
                               // Number 3 is absent from the expected list because BootVer takes
                               // no part in the comparison, as the first case shows. The others
                               // come out as 0, 1, 2, 4, 6, 5, 7, 8.
                               d.Processor = 5;
                               f.Processor = 6;
                               d.DeviceID = 62;
                               d.BootID = 4;
                               d.VerSecF = 2;
                               d.Name = "Kiv";
                               d.Revision = 3;
                               d.Modification = 1;
                               // A negative value is written with its sign, giving "8=7:-1".
                               d.KeyID = -1;
                           },
                           false,
                           {"0=6:5", "1=56:62", "2=3:4", "4=1:2", "6=1:3", "5=X1:Kiv", "7=0:1",
                            "8=7:-1"}},
        TCompatibilityCase{"full mode: processor only",
                           [](TBootHeader& f, TBootHeader& d) {
                               f.Processor = 6;
                               d.Processor = 5;
                           },
                           false,
                           {"0=6:5"}},
        TCompatibilityCase{"full mode: precomposed and decomposed e-acute are one name",
                           [](TBootHeader& f, TBootHeader& d) {
                               // The first name is five bytes long and the second six, so a plain
                               // byte comparison would call them different. They match only if
                               // both are brought to one Unicode form first.
                               f.Name = "Caf\xC3\xA9";   // U+00E9
                               d.Name = "Cafe\xCC\x81";  // e + U+0301
                           },
                           true,
                           {}},
        TCompatibilityCase{"full mode: accents count",
                           [](TBootHeader& f, TBootHeader& d) {
                               // Guards against going too far the other way: treating the composed
                               // and decomposed forms as equal must not strip the accent
                               // altogether. The reported name keeps the bytes of the file.
                               f.Name = "Caf\xC3\xA9";
                               d.Name = "Cafe";
                           },
                           false,
                           {"5=Caf\xC3\xA9:Cafe"}},
        TCompatibilityCase{"parameter mode: same type and parameter, all else differs",
                           [](TBootHeader& f, TBootHeader& d) {
                               // A device value other than 65535 puts the check into parameter
                               // mode, where only DeviceID and ParAppBoot decide. The seven file
                               // fields changed below would each be ignored or reported depending
                               // on the mode, so an empty list proves the mode.
                               d.ParAppBoot = 3;
                               f.ParAppBoot = 3;
                               f.Processor = 6;
                               f.BootID = 9;
                               f.BootVer = 9;
                               f.VerSecF = 9;
                               f.Name = "other";
                               f.Revision = 9;
                               f.Modification = 9;
                               f.KeyID = 9;
                           },
                           true,
                           {}},
        TCompatibilityCase{"parameter mode: file without ParAppBoot",
                           [](TBootHeader& f, TBootHeader& d) {
                               // The -1 on the file side is compared like an ordinary value and
                               // appears in the list as it is, so a file that lacks the parameter
                               // cannot match a device that has one.
                               d.ParAppBoot = 3;
                               f.ParAppBoot = -1;
                           },
                           false,
                           {"9=-1:3"}},
        TCompatibilityCase{"parameter mode: type and parameter differ",
                           [](TBootHeader& f, TBootHeader& d) {
                               d.ParAppBoot = 3;
                               f.ParAppBoot = 2;
                               d.DeviceID = 62;
                           },
                           false,
                           {"1=56:62", "9=2:3"}}),
    [](const ::testing::TestParamInfo<TCompatibilityCase>& p) {
        // Test names may hold only letters, digits and underscores, so the index is used. The
        // readable description reaches the output through PrintTo and the failure messages.
        return "Case" + std::to_string(p.index);
    });

// Two failing calls in a row must leave one entry, not two, and a passing call must leave none.
// Otherwise a caller would show reasons that belong to an earlier state of the headers.
TEST(CheckCompatibilityState, RewritesTheListOnEveryCall)
{
    pugi::xml_document document;
    TUpdaterProbe updater(document);
    updater.FileHeader = SampleHeader();
    updater.DeviceHeader = SampleHeader();
    updater.DeviceHeader.DeviceID = 62;
    EXPECT_FALSE(updater.CheckCompatibility());
    EXPECT_FALSE(updater.CheckCompatibility());
    EXPECT_EQ(updater.GetMismatches(), std::vector<std::string>{"1=56:62"});
    updater.DeviceHeader.DeviceID = 56;
    EXPECT_TRUE(updater.CheckCompatibility());
    EXPECT_TRUE(updater.GetMismatches().empty());
}

// ---------------------------------------------------------------------------------------
// Without a device

TEST(UpdaterWithoutDevice, SetConnectedFalseClearsOnlyTheApplicationFields)
{
    pugi::xml_document document;
    TUpdaterProbe updater(document);
    updater.DeviceHeader = SampleHeader();
    updater.DeviceHeader.AppConfigurator = 4;
    // Disconnecting is allowed without a device, whereas SetConnected(true) is refused because it
    // has to read the device's identity.
    updater.SetConnected(false);
    TBootHeader expected = SampleHeader();
    expected.AppDeviceID = 0;
    expected.AppVersion = 0;
    expected.AppConfigurator = 0;
    // Comparing whole headers, rather than the three cleared fields, also shows that the boot
    // fields survive a disconnect.
    EXPECT_EQ(updater.GetDeviceHeader(), expected);
    EXPECT_FALSE(updater.GetConnected());
}

TEST(UpdaterWithoutDevice, GetDeviceMessageLeavesItsArgumentAlone)
{
    pugi::xml_document document;
    TKivUpdater updater(document);
    std::string text = "unchanged";
    updater.GetDeviceMessage(text);
    EXPECT_EQ(text, "unchanged");
}

// Six entry points share one exception type and one message, so a caller can handle a missing
// device the same way wherever it notices it.
TEST(UpdaterWithoutDevice, OperationsThatNeedADeviceRefuseClearly)
{
    pugi::xml_document document;
    TKivUpdater updater(document);
    // Each name is there only for the failure output; the message is the same for all entries and
    // would not tell which call went wrong.
    const std::vector<std::pair<const char*, std::function<void()>>> actions = {
        {"Connect", [&] { updater.Connect({}, {}, {}); }},
        {"ReadImage", [&] { updater.ReadImage({}, {}); }},
        {"GetBootAddress", [&] { updater.GetBootAddress(); }},
        {"GetAppDeviceID", [&] { updater.GetAppDeviceID(); }},
        {"GetAppVersion", [&] { updater.GetAppVersion(); }},
        {"SetConnected(true)", [&] { updater.SetConnected(true); }},
    };
    for (const auto& [name, action] : actions)
        EXPECT_EQ(MessageOf<EUpdaterStateError>(action), "Прибор не выбран: не задан COM порт")
            << name;
}

TEST(UpdaterWithoutDevice, PortThatCannotOpenLeavesNoDevice)
{
    pugi::xml_document document;
    TKivUpdater updater(document);
    // No factory is installed in this test, so the updater's own way of creating a device runs
    // against a path that does not exist.
    EXPECT_THROW(updater.SetPort("/nonexistent/kiv-port"), EPortException);
    EXPECT_FALSE(updater.HasDevice());
}

// ---------------------------------------------------------------------------------------
// With a device on a scripted line

class UpdaterOnLine : public TTempDirTest {
protected:
    // The factory has to be installed before SetPort, because SetPort is what calls it. Without
    // that order the updater would try to open a real port called "fake".
    void SetUp() override
    {
        TTempDirTest::SetUp();
        // The lambda keeps its own shared pointer to the bootloader instead of capturing the
        // fixture, so a line that is still held elsewhere can answer without depending on the
        // fixture's lifetime.
        Line->Respond = [boot = Boot](const TBytes& Frame) { return (*boot)(Frame); };
        // Every SetPort makes a new device, but all of them talk over the same line state and so
        // to the same bootloader. Flash contents and recorded frames therefore outlive a change of
        // port.
        Updater.SetDeviceFactory([line = Line](const std::string& Name) {
            return std::make_unique<TLocalDevice>(Name, std::make_unique<TFakeLine>(line));
        });
        Updater.SetPort("fake");
        // A borrowed pointer: the updater owns the device. It is no longer valid after the next
        // SetPort, whether that succeeds or fails, so tests that change the port must not use it
        // afterwards.
        Device = Updater.GetDevice();
        // What a link-up would have found: a 16-bit device with its Boot area at E000.
        Device->BootAddress = 0xE000;
        Device->AppDeviceID = 56;
        Device->AppVersion = 20;
    }

    std::string MakeFirmware(std::int32_t Count, std::uint8_t Processor = 2)
    {
        return WritePatternFirmware(PathOf("fw.kfu"), Count, Processor);
    }

    // ASSERT_TRUE needs a function returning void, and on failure it ends only this helper; the
    // calling test would go on. A second Load in one test writes the same file name again.
    void Load(std::int32_t Count, std::uint8_t Processor = 2)
    {
        Updater.LoadFromFile(MakeFirmware(Count, Processor));
        ASSERT_TRUE(Updater.GetFileLoaded());
    }

    // Picks out the page writes, whose frames start with byte 05. TakeFrames empties the record,
    // so the frames of other kinds are dropped too and a second call returns only what was sent
    // since.
    std::vector<TBytes> WriteFrames()
    {
        std::vector<TBytes> writes;
        for (auto& frame : Line->TakeFrames())
            if (!frame.empty() && frame[0] == 0x05)
                writes.push_back(std::move(frame));
        return writes;
    }

    // Progress that records positions and cancels once `CancelAt` pages are done.
    TProgressEvent Progress(std::int32_t CancelAt = -1)
    {
        // Positions count finished pages or blocks from 1, so the default of -1 never matches and
        // nothing is cancelled. Cancel is only ever raised here and never lowered, leaving the
        // operation's own initial value in force.
        return [this, CancelAt](TDevice&, std::int32_t Position, std::int32_t Total,
                                bool& Cancel, const std::string&) {
            Positions.push_back(Position);
            LastTotal = Total;
            if (Position == CancelAt)
                Cancel = true;
        };
    }

    std::shared_ptr<TLineState> Line = std::make_shared<TLineState>();
    std::shared_ptr<TFakeBootloader> Boot = std::make_shared<TFakeBootloader>();
    // Has to stand before Updater, which is constructed from it. Members are destroyed in reverse
    // order, so the document also outlives the updater.
    pugi::xml_document Document;
    TUpdaterProbe Updater{Document};
    TLocalDevice* Device = nullptr;
    std::vector<std::int32_t> Positions;
    // Stays at -1 if no progress was reported, which cannot be mistaken for a real total.
    std::int32_t LastTotal = -1;
};

TEST_F(UpdaterOnLine, WriteSendsEveryPageThenCompareFindsExactlyTheChangedBytes)
{
    // 300 bytes fill two pages of 128 and 44 bytes of a third, so the write covers 384 bytes. The
    // bytes from 300 to 383 are the interesting ones: outside the firmware but inside the last
    // page.
    Load(300);  // three 128-byte pages
    int written = 0;
    EXPECT_TRUE(Updater.Write([&](TKivUpdater&) { ++written; }, Progress()));
    EXPECT_EQ(written, 1);
    EXPECT_EQ(Positions, (std::vector<std::int32_t>{1, 2, 3}));
    const auto frames = WriteFrames();
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t p = 0; p < frames.size(); ++p) {
        EXPECT_EQ(frames[p].size(), 3u + 128u);
        // The page address travels low byte first. For the third page, p = 2, the address is 256,
        // sent as 00 01 and put together again as 0 | (1 << 8).
        EXPECT_EQ(frames[p][1] | (frames[p][2] << 8), static_cast<int>(p * 128));
    }
    // Compares up to the end of the last page, so the filling after byte 299 must also arrive as
    // it stands in the image.
    EXPECT_TRUE(std::equal(Boot->Flash.begin(), Boot->Flash.begin() + 384,
                           Updater.GetImage().begin()));

    // Inverting the byte makes it differ whatever the pattern holds at this place.
    Boot->Flash[5] = static_cast<std::uint8_t>(~Boot->Flash[5]);
    Boot->Flash[299] = 0x00;
    Boot->Flash[383] = 0x00;  // beyond CountBytes, but written: compared
    Boot->Flash[384] = 0x00;  // beyond the written pages: not compared
    // The placeholder separates a handler that never ran from one that was given an empty list.
    std::vector<std::string> differences = {"not called"};
    Positions.clear();
    Updater.Compare([&](TKivUpdater&, const std::vector<std::string>& d) { differences = d; },
                    Progress());
    EXPECT_EQ(LastTotal, 6);  // the three written pages in 64-byte blocks
    const auto hex = [](std::uint8_t b) {
        char t[3];
        std::snprintf(t, sizeof t, "%02X", b);
        return std::string(t);
    };
    const TImage& image = Updater.GetImage();
    // Differences are a flat list of three strings each: decimal address, file byte, device byte,
    // the bytes as two upper-case hex digits. Address 384 must be missing, as it lies one past the
    // last written page.
    EXPECT_EQ(differences, (std::vector<std::string>{"5", hex(image[5]), hex(Boot->Flash[5]),
                                                     "299", hex(image[299]), "00",
                                                     "383", hex(image[383]), "00"}));
}

TEST_F(UpdaterOnLine, AFileWithoutFirmwareIsNeitherWrittenNorComparedNorReady)
{
    // CountBytes 0 with 16 pages: a write would erase 2 KiB and verify nothing.
    auto file = WorkedExample();
    file.Set("CountBytes", "0");
    file.Set("CountPages", "16");
    file.Payload.clear();
    // Done after the fields and the payload have been changed, so that the file still loads and
    // the refusal is seen to come from Write and Compare, not from the loader.
    FixChecksum(file, 0);
    Updater.LoadFromFile(WriteText("empty.kfu", file.Xml()));
    ASSERT_TRUE(Updater.GetFileLoaded());
    // Drops what was recorded so far, so the emptiness check below speaks only about the two
    // refused calls.
    Line->TakeFrames();

    EXPECT_EQ(MessageOf<EUpdaterStateError>([&] { Updater.Write({}, {}); }), NoFirmwareInFileText);
    EXPECT_EQ(MessageOf<EUpdaterStateError>([&] { Updater.Compare({}, {}); }),
              NoFirmwareInFileText);
    EXPECT_TRUE(Line->TakeFrames().empty());

    // Equal headers and a live connection remove the other reasons, so the missing firmware must
    // be the single line under the verdict.
    Updater.DeviceHeader = Updater.GetFileHeader();
    Updater.SetConnected(true);
    const TReadiness readiness = BuildReadiness(Updater, {}, "");
    EXPECT_FALSE(readiness.Ready);
    EXPECT_EQ(readiness.Lines,
              (std::vector<std::string>{"Запись невозможна:", NoFirmwareInFileText}));
}

TEST_F(UpdaterOnLine, CancelledWriteAndCompareMakeNoCallback)
{
    Load(300);
    bool called = false;
    // Cancelling at position 2 of 3 leaves exactly two pages sent. Write reports this by returning
    // false, with no exception and no call of the handler.
    EXPECT_FALSE(Updater.Write([&](TKivUpdater&) { called = true; }, Progress(2)));
    EXPECT_FALSE(called);
    EXPECT_EQ(WriteFrames().size(), 2u);

    // The cancelled write has already recorded 1 and 2, which would otherwise stand in front of
    // the comparison's own position.
    Positions.clear();
    // Compare returns nothing, so a cancelled comparison can be told from a finished one only by
    // the handler not having run.
    EXPECT_NO_THROW(Updater.Compare(
        [&](TKivUpdater&, const std::vector<std::string>&) { called = true; }, Progress(1)));
    EXPECT_FALSE(called);
    EXPECT_EQ(Positions, std::vector<std::int32_t>{1});
}

TEST_F(UpdaterOnLine, DeviceErrorsGetTheOperationPrefixAndPortErrorsPassUnchanged)
{
    Load(300);
    // 0x80 is 128, the start of the second page. The first page is accepted before the refusal,
    // and the address appears in the message as four hex digits.
    Boot->NakAtAddress = 0x80;
    EXPECT_EQ(MessageOf<EDeviceException>([&] { Updater.Write({}, {}); }),
              "Запись не удалась. Ошибка при записи данных! Адрес 0080");

    // The refusal has to be lifted first. A silent bootloader gives no answer at all, which
    // surfaces as a port error, while a negative answer is a device error.
    Boot->NakAtAddress.reset();
    Boot->Silent = true;
    for (const std::string& message :
         {MessageOf<EPortException>([&] { Updater.Write({}, {}); }),
          MessageOf<EPortException>([&] { Updater.Compare({}, {}); })}) {
        // This is the text MessageOf returns when the call throws nothing. Without this check such
        // a result would satisfy both prefix checks below.
        EXPECT_NE(message, "(nothing raised)");
        EXPECT_FALSE(message.starts_with("Запись")) << message;
        EXPECT_FALSE(message.starts_with("Сравнение")) << message;
    }
}

TEST_F(UpdaterOnLine, PagesPastTheBootAddressAreRefusedBeforeAnythingIsSent)
{
    // One byte too many: 28673 bytes need 225 pages, or 28800 bytes. The comparison counts in
    // blocks of 64, and its 28736 is 449 blocks, the first whole number of blocks beyond 28672.
    // That is why the two messages name different sizes.
    Load(0x7000 + 1);  // 225 pages of 128 bytes
    Device->BootAddress = 0x7000;
    // Clears the frames, and the next line the recorded calls, so that anything found at the end
    // was caused by the two refused operations.
    Line->TakeFrames();
    { std::lock_guard lock(Line->Mutex); Line->Calls.clear(); }
    bool called = false;
    EXPECT_EQ(MessageOf<EDeviceException>([&] { Updater.Write([&](TKivUpdater&) { called = true; }, {}); }),
              "Запись не удалась. Количество 28800 байт больше адреса Boot 28672 байт");
    EXPECT_EQ(MessageOf<EDeviceException>([&] { Updater.Compare({}, {}); }),
              "Сравнение не удалось. Количество 28736 байт больше адреса Boot 28672 байт");
    EXPECT_FALSE(called);
    EXPECT_TRUE(Line->TakeFrames().empty());
    std::lock_guard lock(Line->Mutex);
    EXPECT_TRUE(Line->Calls.empty());
}

TEST_F(UpdaterOnLine, ReadImageReadsTheApplicationAreaAndHandsOverACopy)
{
    Device->BootAddress = 0x3800;
    // Mixing in the high address byte makes neighbouring 256-byte stretches differ: address 0x0000
    // holds 00, address 0x0100 holds 01. A pattern of the low byte alone would hide a read from
    // the wrong stretch.
    for (std::size_t i = 0; i < 0x3800; ++i)
        Boot->Flash[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    std::unique_ptr<TImage> copy;
    Updater.ReadImage([&](TKivUpdater&, const TImage& image) {
        // The handler receives a reference, so the test copies the image to look at it after
        // ReadImage has returned.
        copy = std::make_unique<TImage>(image);
    }, Progress());
    // 0x3800 is 14336 bytes, giving 224 blocks. The total follows the Boot address, so the Boot
    // area itself is not read.
    EXPECT_EQ(LastTotal, 0x3800 / 64);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(std::equal(copy->begin(), copy->begin() + 0x3800, Boot->Flash.begin()));

    // Back to null, so that a handler wrongly called after the cancelled read would show up as a
    // non-null pointer.
    copy.reset();
    Updater.ReadImage([&](TKivUpdater&, const TImage&) { copy = std::make_unique<TImage>(); },
                      Progress(3));
    EXPECT_FALSE(copy);
}

TEST_F(UpdaterOnLine, CompareAndWriteNeedALoadedFile)
{
    EXPECT_EQ(MessageOf<EUpdaterStateError>([&] { Updater.Write({}, {}); }),
              "Не загружен файл с прошивкой");
    EXPECT_EQ(MessageOf<EUpdaterStateError>([&] { Updater.Compare({}, {}); }),
              "Не загружен файл с прошивкой");
    EXPECT_TRUE(Line->TakeFrames().empty());
}

TEST_F(UpdaterOnLine, SetConnectedTrueCopiesTheDeviceIdentityAndMessageIsTheDevices)
{
    // Other values than the 56 and 20 of SetUp, set after the device was created, show that
    // SetConnected reads the identity at the moment of the call.
    Device->AppDeviceID = 62;
    Device->AppVersion = 31;
    Updater.SetConnected(true);
    EXPECT_TRUE(Updater.GetConnected());
    EXPECT_EQ(Updater.GetDeviceHeader().AppDeviceID, 62);
    EXPECT_EQ(Updater.GetDeviceHeader().AppVersion, 31);
    EXPECT_EQ(Updater.GetDeviceHeader().AppConfigurator, 0);
    std::string text = "old";
    Updater.GetDeviceMessage(text);
    // With a device the argument is overwritten even when there is no message. Without one it is
    // left untouched, so a caller has to initialise the string itself.
    EXPECT_EQ(text, "");
}

TEST_F(UpdaterOnLine, AFailedSetPortDropsTheOldDevice)
{
    // The return type must be written out: the body only throws, so it would otherwise be deduced
    // as void and not fit the factory.
    Updater.SetDeviceFactory([](const std::string& Name) -> std::unique_ptr<TLocalDevice> {
        throw EPortException("Невозможно открыть порт " + Name);
    });
    EXPECT_EQ(MessageOf<EPortException>([&] { Updater.SetPort("COM9"); }),
              "Невозможно открыть порт COM9");
    // SetUp had already opened a device. After the failure the updater holds neither that one nor
    // a new one, so later calls are refused instead of going to the wrong port.
    EXPECT_FALSE(Updater.HasDevice());
}

// ---------------------------------------------------------------------------------------
// The readiness verdict

const std::vector<std::string> Captions = {
    "Тип процессора", "Тип прибора (DevID)", "", "", "", "Идентификатор печатной платы"};

TEST(Readiness, ListsEveryMissingPrecondition)
{
    pugi::xml_document document;
    TKivUpdater updater(document);
    // The device message comes in as an argument, not from the updater, so this reason can appear
    // although no device exists. The expected order is fixed: file, link, then device message.
    const TReadiness r = BuildReadiness(updater, Captions, "Версия прибора 13 не поддерживает "
                                                           "обновление прошивки!");
    EXPECT_FALSE(r.Ready);
    EXPECT_FALSE(r.CanMakeImage);
    EXPECT_EQ(r.Lines, (std::vector<std::string>{
                           "Запись невозможна:", "Не загружен файл с прошивкой",
                           "Не установлена связь с прибором",
                           "Версия прибора 13 не поддерживает обновление прошивки!"}));
}

// The number before the equals sign indexes the caption list. The list has six entries, so 9 lies
// beyond its end and gives an empty caption, not an error.
TEST(Readiness, MismatchLinesTakeTheCaptionAndSplitAtTheFirstColon)
{
    EXPECT_EQ(MismatchText("1=56:62", Captions), "Тип прибора (DevID): в файле: 56, в приборе: 62");
    EXPECT_EQ(MismatchText("5=X1:A:B", Captions),
              "Идентификатор печатной платы: в файле: X1, в приборе: A:B");
    EXPECT_EQ(MismatchText("9=-1:3", Captions), ": в файле: -1, в приборе: 3");
}

TEST_F(UpdaterOnLine, ReadinessFollowsTheHeadersAndTheDeviceMessage)
{
    Load(300);
    Updater.SetConnected(true);
    // Overwrites the application fields SetConnected has just filled in; the next line then fixes
    // full mode, whatever parameter the file carries.
    Updater.DeviceHeader = Updater.GetFileHeader();
    Updater.DeviceHeader.ParAppBoot = 65535;
    TReadiness r = BuildReadiness(Updater, Captions, "");
    EXPECT_TRUE(r.Ready);
    EXPECT_TRUE(r.CanMakeImage);
    EXPECT_EQ(r.Lines, std::vector<std::string>{"Прибор готов для записи"});

    Updater.DeviceHeader.Name = "Y2";
    // Changed after the name but listed before it, because the lines follow the order of the
    // compatibility check.
    Updater.DeviceHeader.Processor = 3;
    r = BuildReadiness(Updater, Captions, "");
    EXPECT_FALSE(r.Ready);
    // A mismatch blocks only writing. Making an image from the device does not depend on the
    // loaded file.
    EXPECT_TRUE(r.CanMakeImage);
    EXPECT_EQ(r.Lines, (std::vector<std::string>{
                           "Запись невозможна:", "Прошивка в файле не подходит для данного прибора",
                           "Тип процессора: в файле: 2, в приборе: 3",
                           "Идентификатор печатной платы: в файле: X1, в приборе: Y2"}));

    // The headers still differ, yet the mismatch lines are gone: with a device message present,
    // only that message is given as the reason. It also rules out making an image.
    r = BuildReadiness(Updater, Captions, "Ошибка чтения Boot параметров.");
    EXPECT_FALSE(r.CanMakeImage);
    EXPECT_EQ(r.Lines, (std::vector<std::string>{"Запись невозможна:",
                                                 "Ошибка чтения Boot параметров."}));
}

TEST_F(UpdaterOnLine, AFileThatPassesTheBootAddressIsNotReadyWithItsSize)
{
    Load(0x7000 + 1);  // 225 pages of 128 bytes
    Device->BootAddress = 0x7000;
    Updater.SetConnected(true);
    Updater.DeviceHeader = Updater.GetFileHeader();
    TReadiness r = BuildReadiness(Updater, Captions, "");
    EXPECT_FALSE(r.Ready);
    // The size of the loaded file limits only the write, so reading the device stays possible.
    EXPECT_TRUE(r.CanMakeImage);
    EXPECT_EQ(r.Lines, (std::vector<std::string>{
                           "Запись невозможна:",
                           "Прошивка не помещается в прибор: 28800 байт, доступно 28672 байт"}));

    // Too big and made for another board: both reasons.
    Updater.DeviceHeader.Name = "Y2";
    r = BuildReadiness(Updater, Captions, "");
    EXPECT_EQ(r.Lines, (std::vector<std::string>{
                           "Запись невозможна:",
                           "Прошивка не помещается в прибор: 28800 байт, доступно 28672 байт",
                           "Прошивка в файле не подходит для данного прибора",
                           "Идентификатор печатной платы: в файле: X1, в приборе: Y2"}));

    // Refused before anything is sent: the device keeps its firmware, no warning.
    Updater.DeviceHeader.Name = "X1";
    EXPECT_THROW(Updater.Write({}, {}), EDeviceException);
    EXPECT_FALSE(Updater.IsHalfWritten());

    // Exactly up to the Boot address fits.
    Load(0x7000);
    // The device header is taken anew from the file just loaded, so that only the size is being
    // tested. 0x7000 bytes are 224 full pages, which end exactly at the Boot address 28672.
    Updater.DeviceHeader = Updater.GetFileHeader();
    EXPECT_TRUE(BuildReadiness(Updater, Captions, "").Ready);
}

// A write that sent pages and stopped short of the last one marks the device (by type and MAC)
// half-written; a write whose every page is acknowledged clears the mark, and the verification
// of that write sets it again when it finds a difference.
class HalfWritten : public UpdaterOnLine {
protected:
    // The order matters. The header assignment replaces the whole device header, so the MAC, which
    // tells marked devices apart, has to be set after it.
    void SetUp() override
    {
        UpdaterOnLine::SetUp();
        Load(300);
        Updater.SetConnected(true);
        Updater.DeviceHeader = Updater.GetFileHeader();
        Updater.DeviceHeader.MAC = 0x1234;
    }
    // Starts from false, so a comparison that never reaches its handler counts as not identical.
    // An empty difference list is the only way to true.
    bool Verify()
    {
        bool identical = false;
        Updater.Compare([&](TKivUpdater&, const std::vector<std::string>& d) { identical = d.empty(); }, {});
        return identical;
    }
    std::vector<std::string> Lines() { return BuildReadiness(Updater, Captions, "").Lines; }
};

TEST_F(HalfWritten, CancelledWriteWarnsAboveTheVerdictUntilAWriteIsVerified)
{
    EXPECT_FALSE(Updater.IsHalfWritten());
    // One page of three is sent and then the write is cancelled, which is enough to set the mark.
    EXPECT_FALSE(Updater.Write({}, Progress(1)));
    EXPECT_TRUE(Updater.IsHalfWritten());
    TReadiness r = BuildReadiness(Updater, Captions, "");
    EXPECT_TRUE(r.HalfWritten);
    EXPECT_TRUE(r.Ready);  // writing again is the way out
    EXPECT_EQ(r.Lines, (std::vector<std::string>{HalfWrittenText, "Прибор готов для записи"}));

    // Across a lost link it stays with the device, and above the other reasons.
    Updater.SetConnected(false);
    EXPECT_EQ(Lines(), (std::vector<std::string>{HalfWrittenText, "Запись невозможна:",
                                                 "Не установлена связь с прибором"}));
    Updater.SetConnected(true);

    // A comparison that matches is no completed write.
    std::copy_n(Updater.GetImage().begin(), 300, Boot->Flash.begin());
    // The flash was filled directly, not by a write. The comparison finds nothing different, and
    // the mark must stay all the same.
    EXPECT_TRUE(Verify());
    EXPECT_TRUE(Updater.IsHalfWritten());

    // Another device (other MAC) on the same port is not marked.
    Updater.DeviceHeader.MAC = 0x9999;
    // The mark is looked up by the identity in the current device header, so changing the MAC
    // hides it and restoring the MAC brings it back.
    EXPECT_FALSE(Updater.IsHalfWritten());
    EXPECT_EQ(Lines(), std::vector<std::string>{"Прибор готов для записи"});
    Updater.DeviceHeader.MAC = 0x1234;

    EXPECT_TRUE(Updater.Write({}, {}));
    EXPECT_FALSE(Updater.IsHalfWritten());  // every page acknowledged
    EXPECT_TRUE(Verify());
    EXPECT_FALSE(Updater.IsHalfWritten());
    EXPECT_EQ(Lines(), std::vector<std::string>{"Прибор готов для записи"});
}

TEST_F(HalfWritten, ADeviceErrorOrADifferingVerificationMarksTheDevice)
{
    Boot->NakAtAddress = 0x80;
    // The first page was accepted before the second, at 0x80, was refused, so the device holds
    // part of the new firmware. A write refused before its first page leaves no mark.
    EXPECT_THROW(Updater.Write({}, {}), EDeviceException);
    EXPECT_TRUE(Updater.IsHalfWritten());

    Boot->NakAtAddress.reset();
    EXPECT_TRUE(Updater.Write({}, {}));
    // The write itself succeeded and cleared the mark; this damaged byte makes the comparison that
    // follows set it again.
    Boot->Flash[7] = static_cast<std::uint8_t>(~Boot->Flash[7]);
    EXPECT_FALSE(Verify());
    EXPECT_TRUE(Updater.IsHalfWritten());
    // The mark is not cleared by a later comparison that matches without a new write.
    Boot->Flash[7] = Updater.GetImage()[7];
    EXPECT_TRUE(Verify());
    EXPECT_TRUE(Updater.IsHalfWritten());
}

// The link events reach the owner through the updater's wake function; the boot header is
// copied before the connected handler runs.
TEST_F(UpdaterOnLine, ConnectBindsTheHandlersAndCopiesTheBootHeader)
{
    TSimpleEventLoop loop;
    // Has to be in place before Connect, since link events are delivered by waking this loop and
    // the handlers run while RunUntil turns it.
    Updater.SetWakeFunction(loop.WakeFunction());
    Boot->DeviceType = 62;
    Boot->Version = 17;
    TBlockFields fields;
    fields.DeviceID = 62;
    fields.ParAppBoot = 3;
    const TBootParBlock block = MakeBlock(fields);
    // The parameter block lies 0x80 bytes into the Boot area that begins at 0xE000.
    std::copy(block.begin(), block.end(), Boot->Flash.begin() + 0xE080);

    std::vector<std::string> events;
    TBootHeader atConnect;
    // Also discards the Boot address and identity that SetUp wrote by hand, so the values checked
    // at the end can only come from the link-up. Device no longer points to a live object from
    // here on.
    Updater.SetPort("fake");  // a fresh device that learns everything from its link-up
    Updater.Connect(
        [&](TDevice&) {
            events.push_back("connected");
            // Copied before SetConnected is called, so the check on this copy shows that the boot
            // header was there when the handler started.
            atConnect = Updater.GetDeviceHeader();
            Updater.SetConnected(true);
        },
        [&](TDevice&) { events.push_back("disconnected"); },
        [&](TDevice&) { events.push_back("message"); });
    ASSERT_TRUE(loop.RunUntil([&] { return !events.empty(); }, 10s));
    EXPECT_EQ(events, std::vector<std::string>{"connected"});
    EXPECT_EQ(atConnect.DeviceID, 62);
    EXPECT_EQ(atConnect.Name, "Kiv");
    EXPECT_EQ(atConnect.ParAppBoot, 3);
    EXPECT_EQ(Updater.GetDeviceHeader().AppDeviceID, 62);
    EXPECT_EQ(Updater.GetDeviceHeader().AppVersion, 17);
    EXPECT_EQ(Updater.GetBootAddress(), 0xE000);
}

// Whatever an earlier device reported must not pass for the next one's: a new port starts
// empty, and a swap to a refused device or to one whose block cannot be read leaves the
// header empty, with nothing said to be read.
TEST(UpdaterIdentity, NoStaleHeaderAfterANewPortOrASwapToARefusedOrUnreadableDevice)
{
    auto line = std::make_shared<TLineState>();
    auto boot = std::make_shared<TFakeBootloader>();
    // The bootloader is changed while the link is running, so answering a frame and changing its
    // state both take this mutex. It is shared because the responder keeps its own reference.
    auto mutex = std::make_shared<std::mutex>();
    line->Respond = [boot, mutex](const TBytes& Frame) {
        std::lock_guard lock(*mutex);
        return (*boot)(Frame);
    };
    const auto modify = [&](const std::function<void(TFakeBootloader&)>& Change) {
        std::lock_guard lock(*mutex);
        Change(*boot);
    };
    modify([](TFakeBootloader& b) {
        b.DeviceType = 62;
        const TBootParBlock block = MakeBlock();
        std::copy(block.begin(), block.end(), b.Flash.begin() + 0xE080);
    });
    pugi::xml_document document;
    TKivUpdater updater(document);
    TSimpleEventLoop loop;
    updater.SetWakeFunction(loop.WakeFunction());
    updater.SetDeviceFactory([line](const std::string& Name) {
        auto device = std::make_unique<TLocalDevice>(Name, std::make_unique<TFakeLine>(line));
        device->SetClock(std::make_shared<TVirtualLinkClock>());
        return device;
    });
    int connected = 0;
    int disconnected = 0;
    const auto connect = [&] {
        // The handlers pass the state on to the updater themselves. The application fields are
        // therefore filled on connection and cleared on disconnection only because of these calls.
        updater.Connect([&](TDevice&) { ++connected; updater.SetConnected(true); },
                        [&](TDevice&) { ++disconnected; updater.SetConnected(false); },
                        [&](TDevice&) {});
    };
    // Plays an unplugged and replaced device: silence until the loss is reported, then an answer
    // under a new identity. The expected counts are taken before each wait, so an earlier event
    // cannot satisfy it. A failed ASSERT ends only this lambda.
    const auto replugAs = [&](const std::function<void(TFakeBootloader&)>& Change) {
        modify([](TFakeBootloader& b) { b.Silent = true; });
        const int down = disconnected + 1;
        ASSERT_TRUE(loop.RunUntil([&] { return disconnected == down; }, 20s));
        const int up = connected + 1;
        // The new identity and the end of the silence are set under one lock, so no frame can be
        // answered by the old device in between.
        modify([&](TFakeBootloader& b) {
            b.Silent = false;
            Change(b);
        });
        ASSERT_TRUE(loop.RunUntil([&] { return connected == up; }, 20s));
    };

    updater.SetPort("fake");
    connect();
    ASSERT_TRUE(loop.RunUntil([&] { return connected == 1; }, 20s));
    // Makes sure a complete header was really read first; otherwise the later checks for an empty
    // one would prove nothing.
    ASSERT_EQ(updater.GetDeviceHeader().Name, "Kiv");
    ASSERT_EQ(updater.GetDeviceHeaderSource(), TBootHeaderSource::FullBlock);

    // An empty header: only the application fields this device gave from its RAM.
    const auto onlyApplicationFields = [&](std::int32_t Type, std::int32_t Version) {
        TBootHeader expected;
        expected.AppDeviceID = Type;
        expected.AppVersion = Version;
        EXPECT_EQ(updater.GetDeviceHeader(), expected);
        EXPECT_EQ(updater.GetDeviceHeaderSource(), TBootHeaderSource::None);
    };
    // Only type and version change, while the readable block stays in flash. The header must be
    // empty all the same, since this device is refused.
    replugAs([](TFakeBootloader& b) {
        b.DeviceType = 56;
        b.Version = 13;
    });
    onlyApplicationFields(56, 13);

    // Returns to a device whose block is read, so that the next swap again has a full header that
    // could be left behind.
    replugAs([](TFakeBootloader& b) {
        b.DeviceType = 62;
        b.Version = 20;
    });
    ASSERT_EQ(updater.GetDeviceHeader().Name, "Kiv");
    // An empty set means that no address is answered, so the block cannot be read, whereas an
    // unset one, restored further down, lifts the restriction. Type 62 and version 20 are kept
    // from the previous swap and still arrive.
    replugAs([](TFakeBootloader& b) { b.Answering16 = std::set<std::uint32_t>{}; });
    onlyApplicationFields(62, 20);
    std::string message;
    updater.GetDeviceMessage(message);
    EXPECT_EQ(message, "Ошибка чтения Boot параметров. Не удалось считать Boot область.");

    modify([](TFakeBootloader& b) { b.Answering16.reset(); });
    // Connect is not called after this, so the empty header, its source and the cleared connection
    // flag are the work of SetPort alone.
    updater.SetPort("fake");
    EXPECT_FALSE(updater.GetConnected());
    EXPECT_EQ(updater.GetDeviceHeader(), TBootHeader{});
    EXPECT_EQ(updater.GetDeviceHeaderSource(), TBootHeaderSource::None);
}

}  // namespace
