/*
 * Feeds firmware XML texts to TKivUpdater::LoadFromFile and checks the header, image and counts
 * that result, or the class and wording of the error. A case usually starts from WorkedExample(),
 * changes an attribute or the payload, writes the text to a temporary file and loads it through
 * the fixture's helpers. Attribute texts and payload bytes both count towards the stored checksum,
 * so a case that edits either must correct the checksum too, unless it expects the mismatch or an
 * error raised before it. AttributeToInt, the strict number parser, is also tested on its own.
 */
#include "FirmwareTestFiles.h"
#include "FileIOUnit.h"
#include "KivUpdaterUnit.h"
#include "NumberTextUnit.h"
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include <sys/stat.h>


using namespace kiv;
using namespace kiv::test;

namespace {

// Keeps one updater for all loads of a test. Its loaded flag, header and image carry over from one
// load to the next, and several tests use that to see what a refused file leaves behind.
class LoaderTest : public TTempDirTest {
protected:
    // Loads `f` and returns the error message, or "" when it loaded.
    std::string Load(const TFirmwareText& f, const std::string& separator = " ")
    {
        return LoadText(f.Xml(separator));
    }
    std::string LoadText(const std::string& text)
    {
        const std::string path = WriteText("f.kfu", text);
        try {
            Updater.LoadFromFile(path);
            // EXPECT_ and not ASSERT_: the ASSERT_ macros return without a value, which does not
            // compile in a function that returns a string.
            EXPECT_TRUE(Updater.GetFileLoaded());
            return "";
        } catch (const Exception& e) {
            EXPECT_FALSE(Updater.GetFileLoaded()) << e.Message();
            return e.Message();
        }
    }
    // Returns the message only if the error is an E or derived from it. A successful load or
    // another standard exception is recorded as a failure and gives "", so a caller that searches
    // the message for a fragment fails as well.
    template <class E>
    std::string LoadExpecting(const TFirmwareText& f)
    {
        const std::string path = WriteText("f.kfu", f.Xml());
        try {
            Updater.LoadFromFile(path);
        } catch (const E& e) {
            EXPECT_FALSE(Updater.GetFileLoaded());
            return e.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other error class: " << e.what();
            return "";
        }
        ADD_FAILURE() << "loaded";
        return "";
    }
    // A file of `length` payload bytes in a recognisable pattern, checksum fixed.
    static TFirmwareText WithPayload(TFirmwareText f, std::size_t length)
    {
        std::vector<std::uint8_t> bytes(length);
        // 7 is odd, so the pattern passes through all 256 byte values before it repeats, and a
        // payload shifted by fewer than 256 bytes is noticed.
        for (std::size_t i = 0; i < length; ++i)
            bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
        f.Payload = HexBytes(bytes);
        // Comes last: the sum includes the payload just set and the attributes the caller changed
        // before.
        FixChecksum(f, length);
        return f;
    }

    // Must stay declared before Updater. Members are constructed in order of declaration, and
    // Updater is given this document in its constructor.
    pugi::xml_document Document;
    TKivUpdater Updater{Document};
};

const std::string ChecksumMismatch = "Контрольная сумма не совпадает";

TEST_F(LoaderTest, WorkedExampleFillsTheDescription)
{
    ASSERT_EQ(Load(WorkedExample()), "");
    const TBootHeader& h = Updater.GetFileHeader();
    EXPECT_EQ(h.Processor, 2);
    EXPECT_EQ(h.DeviceID, 56);
    EXPECT_EQ(h.BootID, 3);
    EXPECT_EQ(h.BootVer, 5);
    EXPECT_EQ(h.VerSecF, 1);
    EXPECT_EQ(h.Name, "X1");
    EXPECT_EQ(h.Revision, 1);
    EXPECT_EQ(h.Modification, 0);
    EXPECT_EQ(h.KeyID, 0);
    EXPECT_EQ(h.AppDeviceID, 56);
    EXPECT_EQ(h.AppVersion, 20);
    EXPECT_EQ(h.AppConfigurator, 0);
    // ParAppBoot is optional, and -1 stands for a file without it.
    EXPECT_EQ(h.ParAppBoot, -1);
    EXPECT_EQ(h.MAC, 0);
    EXPECT_EQ(Updater.GetCountBytes(), 1);
    EXPECT_EQ(Updater.GetCountPages(), 1);
    EXPECT_EQ(Updater.GetCompareBlocks(), 1);
    EXPECT_EQ(Updater.GetChecksum(), 54);
    EXPECT_EQ(Updater.GetPageSize(), 128);
    // CountBytes stays 1, but the file holds whole pages, so one byte needs a payload of 128.
    EXPECT_EQ(Updater.GetPayloadLength(), 128);
    const TImage& image = Updater.GetImage();
    EXPECT_EQ(image[0], 0xAB);
    // Covers two kinds of bytes: 1 to 127 are $FF in the payload itself, and those from 128 on get
    // no payload byte and hold the fill value.
    EXPECT_TRUE(std::all_of(image.begin() + 1, image.end(), [](auto b) { return b == 0xFF; }));
}

// The stored value drops by whatever an attribute's text adds to the sum. ParAppBoot "7" adds the
// character code 55, and 54 - 55 = -1, whose low byte is 255. "abc" adds 38, which leaves 54 - 38
// = 16.
TEST_F(LoaderTest, ChecksumCases)
{
    struct Case {
        const char* Checksum;
        const char* ParAppBoot;  // nullptr: absent
        std::int32_t ExpectedParAppBoot;
        bool Loads;
    };
    const Case cases[] = {
        {"54", nullptr, -1, true},
        {"310", nullptr, -1, true},  // only the low 8 bits count
        {"55", nullptr, -1, false},
        {"255", "7", 7, true},
        {"54", "7", 7, false},
        // Not a number: -1, but the text still counts ('a'+'b'+'c' = 294, low byte 38).
        {"16", "abc", -1, true},
        {"54", "abc", -1, false},
    };
    for (const auto& c : cases) {
        TFirmwareText f = WorkedExample();
        f.Set("checksum", c.Checksum);
        if (c.ParAppBoot)
            f.Set("ParAppBoot", c.ParAppBoot);
        const std::string error = Load(f);
        EXPECT_EQ(error, c.Loads ? "" : ChecksumMismatch)
            << "checksum " << c.Checksum << " ParAppBoot " << (c.ParAppBoot ? c.ParAppBoot : "-");
        // Checked for refused files too: the header is filled in before the checksum is compared,
        // so after a mismatch it already describes the refused file.
        EXPECT_EQ(Updater.GetFileHeader().ParAppBoot, c.ExpectedParAppBoot) << c.Checksum;
    }
}

// The payload length L is CountBytes rounded up to whole pages. The page size comes from the
// processor unless the device kind overrides it: 300 bytes take 512 with 256-byte pages (processor
// 4), 384 with 128-byte pages and 1024 with one 1024-byte page.
TEST_F(LoaderTest, PayloadLengthFollowsProcessorAndDeviceKind)
{
    struct Case {
        const char* Processor;
        const char* DeviceID;
        const char* CountBytes;
        std::size_t Length;
    };
    const Case cases[] = {
        {"2", "56", "1", 128},     {"2", "113", "1", 1024},  // RM-17
        {"4", "56", "300", 512},   {"8", "56", "300", 2048},
        {"5", "56", "1024", 1024}, {"2", "101", "1", 1024},  // expander
        {"8", "115", "300", 1024},                            // Netvik overrides processor
        {"2", "91", "300", 384},                              // keypads get no override
        {"300", "56", "129", 256},                            // processor 300 is 44: 128
    };
    for (const auto& c : cases) {
        TFirmwareText f = WorkedExample();
        f.Set("processor", c.Processor);
        f.Set("deviceID", c.DeviceID);
        f.Set("CountBytes", c.CountBytes);
        f.Set("CountPages", "3");  // enough pages for every case
        const std::string where = std::string("processor ") + c.Processor + " deviceID " +
                                  c.DeviceID + " CountBytes " + c.CountBytes;
        EXPECT_EQ(Load(WithPayload(f, c.Length)), "") << where;
        EXPECT_EQ(Updater.GetPayloadLength(), static_cast<std::int64_t>(c.Length)) << where;
        // For these lengths the last pattern byte is 124 or 252, not $FF. Together with the $FF
        // expected right after it, this pins the end of the copied payload to exactly L.
        EXPECT_EQ(Updater.GetImage()[c.Length - 1], static_cast<std::uint8_t>((c.Length - 1) * 7 + 3))
            << where;
        EXPECT_EQ(Updater.GetImage()[c.Length], 0xFF) << where;
        // One pair fewer than L: the payload is too short.
        TFirmwareText shortFile = WithPayload(f, c.Length);
        // Two hex digits make one byte. The checksum is not corrected after the cut, so the
        // expected error also shows that the length is checked before the sum.
        shortFile.Payload.resize(shortFile.Payload.size() - 2);
        EXPECT_NE(LoadExpecting<EConvertError>(shortFile).find("короче"), std::string::npos)
            << where;
    }
}

// The header stores 300 - 256 = 44, but the checksum counts the attribute's text as written, not
// "44". The text "300" adds 97 more than "2" did, and 54 - 97 = -43, whose low byte is 213.
TEST_F(LoaderTest, ProcessorKeepsLowEightBits)
{
    TFirmwareText f = WorkedExample();
    f.Set("processor", "300");
    f.Set("checksum", "213");  // "300" counts 147 where "2" counted 50
    ASSERT_EQ(Load(f), "");
    EXPECT_EQ(Updater.GetFileHeader().Processor, 44);
    EXPECT_EQ(BootHeaderToList(Updater.GetFileHeader())[hfProcessor], "44");
}

// A compare block is 64 bytes, and a partly filled one counts as a whole: 64 bytes need one, 65
// need two. The number follows CountBytes and not the padded payload, which is 128 bytes in all
// three non-zero cases.
TEST_F(LoaderTest, CompareBlocksCoverCountBytes)
{
    const std::pair<const char*, std::int32_t> cases[] = {{"0", 0}, {"64", 1}, {"65", 2}, {"128", 2}};
    for (const auto& [count, blocks] : cases) {
        TFirmwareText f = WorkedExample();
        f.Set("CountBytes", count);
        const std::size_t length = std::string(count) == "0" ? 0 : 128;
        EXPECT_EQ(Load(WithPayload(f, length)), "") << count;
        EXPECT_EQ(Updater.GetCompareBlocks(), blocks) << count;
    }
    // CountBytes 0 reads no payload at all: an empty element loads and the image is all $FF.
    TFirmwareText empty = WorkedExample();
    empty.Set("CountBytes", "0");
    empty.Payload.clear();
    // With a payload length of 0, only the attributes are left to count.
    FixChecksum(empty, 0);
    ASSERT_EQ(Load(empty), "");
    const TImage& image = Updater.GetImage();
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](auto b) { return b == 0xFF; }));
}

// ParAppBoot is not in the list, because a file without it loads.
TEST_F(LoaderTest, MissingAttributeNamesTheFirstInReadingOrder)
{
    const char* required[] = {"processor",   "deviceID",   "bootID",          "bootVer",
                              "verSecF",     "name",       "revision",        "modification",
                              "keyID",       "AppDeviceID", "AppVersion",     "AppConfigurator",
                              "CountBytes",  "CountPages", "checksum"};
    for (const char* name : required) {
        TFirmwareText f = WorkedExample();
        f.Remove(name);
        EXPECT_EQ(LoadExpecting<EInvalidXMLException>(f), std::string("Отсутсвует атрибут ") + name);
    }
    // With two attributes gone, the one that is read first is reported. bootID is read before
    // name, although name was removed first.
    TFirmwareText f = WorkedExample();
    f.Remove("name");
    f.Remove("bootID");
    EXPECT_EQ(LoadExpecting<EInvalidXMLException>(f), "Отсутсвует атрибут bootID");
}

// None of these edits is followed by a new checksum, so the load also proves that the root's name,
// Offset and any text past L stay out of the sum. L is 128 bytes here, so decoding stops after 256
// digits, before the "ZZ".
TEST_F(LoaderTest, IgnoresRootNameOffsetAndTrailingPayload)
{
    TFirmwareText f = WorkedExample();
    f.Root = "image";
    f.Set("Offset", "12345");
    f.Payload += "ZZ not hex";
    EXPECT_EQ(Load(f), "");
    EXPECT_EQ(Updater.GetImage()[128], 0xFF);
}

TEST_F(LoaderTest, ChangedPayloadByteCountsOnlyInsideL)
{
    TFirmwareText inside = WorkedExample();
    // Digits 10 and 11 are byte 5. Going from FF to FE lowers the sum by one, which is enough for
    // a mismatch.
    inside.Payload.replace(10, 2, "FE");
    EXPECT_EQ(Load(inside), ChecksumMismatch);

    TFirmwareText beyond = WorkedExample();
    beyond.Payload += "1234";
    EXPECT_EQ(Load(beyond), "");
}

TEST_F(LoaderTest, NameChecksumCountsUtf16CodeUnits)
{
    // "X1" counted 137. "Кд": U+041A counts 26, U+0434 counts 52. U+1F600 is the pair
    // D83D DE00: 61 + 0.
    const std::pair<const char*, const char*> cases[] = {
        {"\u041a\u0434", "113"},
        {"\U0001F600", "130"},
    };
    // Each checksum is the worked example's 54 moved by the difference to "X1". The Cyrillic name
    // adds 26 + 52 = 78, so 54 + 137 - 78 = 113. The surrogate pair adds 61, so 54 + 137 - 61 =
    // 130.
    for (const auto& [name, checksum] : cases) {
        TFirmwareText f = WorkedExample();
        f.Set("name", name);
        f.Set("checksum", checksum);
        EXPECT_EQ(Load(f), "") << name;
        EXPECT_EQ(Updater.GetFileHeader().Name, name);
    }
    // Digits count as characters, '5' being 53 and '6' being 54, and not as the number 56.
    EXPECT_EQ(Utf16LowByteSum("56"), 53 + 54);
    EXPECT_EQ(Utf16LowByteSum(""), 0);
}

// The text in another encoding, made with the platform's converter (not the program's decoder).
std::string Encoded(const std::string& utf8, const char* encoding)
{
    return EncodeUtf8As(utf8, encoding);
}

std::string Utf16LeWithBom(const std::string& utf8)
{
    return "\xFF\xFE" + Encoded(utf8, "UTF-16LE");
}

// The file's text with the declaration naming `encoding`, in that encoding.
std::string Declared(const TFirmwareText& f, const char* encoding)
{
    // The declaration is replaced by length without a check, so Xml() has to begin with exactly
    // the plain text below. The replacement is made before the conversion, so that the declaration
    // ends up in the target encoding like the rest.
    std::string xml = f.Xml();
    const std::string plain = "<?xml version=\"1.0\"?>";
    xml.replace(0, plain.size(),
                std::string("<?xml version=\"1.0\" encoding=\"") + encoding + "\"?>");
    return Encoded(xml, encoding);
}

TEST_F(LoaderTest, EncodingsAndLayoutsLoadAlike)
{
    TFirmwareText f = WorkedExample();
    f.Set("name", "\u041a\u0434");
    f.Set("checksum", "113");
    ASSERT_EQ(Load(f), "");
    // A copy, because each later load in this test fills the updater's header again.
    const TBootHeader expected = Updater.GetFileHeader();

    TFirmwareText lower = f;
    for (auto& c : lower.Payload)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The UTF-32 LE mark FF FE 00 00 begins with the UTF-16 LE mark and must not be taken for it;
    // its length is passed because it contains zero bytes. The UTF-16 BE text has neither a mark
    // nor an encoding name, so its bytes alone must reveal it. Summing raw windows-1251 bytes, CA
    // and E4, would add 174 instead of 78 and fail the checksum.
    const std::pair<const char*, std::string> texts[] = {
        {"UTF-8 with BOM", "\xEF\xBB\xBF" + f.Xml()},
        {"UTF-16 LE with BOM", Utf16LeWithBom(f.Xml())},
        {"UTF-16 BE without BOM", Encoded(f.Xml(), "UTF-16BE")},
        {"UTF-32 LE with BOM", std::string("\xFF\xFE\0\0", 4) + Encoded(f.Xml(), "UTF-32LE")},
        // An 8-bit encoding named in the declaration is decoded before the name is summed.
        {"windows-1251", Declared(f, "windows-1251")},
        {"KOI8-R", Declared(f, "KOI8-R")},
        {"line breaks and indentation", f.Xml("\r\n\t  ")},
        {"lower-case hex", lower.Xml()},
    };
    for (const auto& [what, text] : texts) {
        EXPECT_EQ(LoadText(text), "") << what;
        EXPECT_EQ(Updater.GetFileHeader(), expected) << what;
        EXPECT_EQ(Updater.GetImage()[0], 0xAB) << what;
    }
}

TEST_F(LoaderTest, Latin1AndUnknownEncodings)
{
    TFirmwareText f = WorkedExample();
    f.Set("name", "\u00e9");  // counts 0xE9
    // U+00E9 adds 233 where "X1" added 137: 54 + 137 - 233 = -42, low byte 214.
    f.Set("checksum", "214");
    EXPECT_EQ(LoadText(Declared(f, "ISO-8859-1")), "");
    EXPECT_EQ(Updater.GetFileHeader().Name, "\u00e9");

    std::string unknown = WorkedExample().Xml();
    // The plain declaration is 21 characters long; the line break after it stays.
    unknown.replace(0, 21, "<?xml version=\"1.0\" encoding=\"x-no-such\"?>");
    const std::string path = WriteText("unknown.kfu", unknown);
    try {
        Updater.LoadFromFile(path);
        ADD_FAILURE() << "loaded";
    } catch (const EXmlParseError& e) {
        EXPECT_EQ(e.Message(), "Ошибка разбора XML в файле " + path +
                                   ": неизвестная кодировка \"x-no-such\"");
    }
    EXPECT_FALSE(Updater.GetFileLoaded());
}

// pugixml accepts each of these; XML does not, and neither does the loader. Each names what
// is wrong and where, in Russian.
TEST_F(LoaderTest, NotWellFormedXmlIsRefused)
{
    struct Case {
        const char* What;
        std::string From;  // replaced in the worked example's text...
        std::string To;    // ...by this
        std::string Reason;
    };
    const TFirmwareText f = WorkedExample();
    const std::string end = "</firmware>\n";
    const Case cases[] = {
        {"attribute given twice", "<firmware ", "<firmware name=\"Y\" ",
         "атрибут \"name\" указан дважды (строка 2, столбец 83)"},
        {"second root element", end, end + "<firmware/>\n",
         "второй корневой элемент <firmware> (строка 3, столбец 2)"},
        {"text after the root", end, end + "tail\n",
         "текст вне корневого элемента (строка 3, столбец 1)"},
        {"bare ampersand", "name=\"X1\"", "name=\"X & 1\"",
         "знак & не начинает ссылку на сущность (в тексте пишется &amp;)"},
        {"undeclared entity", "name=\"X1\"", "name=\"X&one;\"", "неизвестная сущность &one;"},
        {"'<' inside an attribute", "name=\"X1\"", "name=\"X<1\"",
         "знак < в значении атрибута \"name\""},
        {"character reference to no character", "name=\"X1\"", "name=\"X&#0;\"",
         "неверная ссылка на символ &#0;"},
        {"bad entity in the text", ">AB", ">&bad;AB", "неизвестная сущность &bad;"},
        {"broken start tag", "<firmware ", "<firmware <b/> ",
         "ошибка в открывающем теге (строка 2, столбец 11)"},
        {"unclosed root", end, "", "закрывающий тег не совпадает с открывающим"},
        {"no root at all", f.Xml().substr(22), "", "нет корневого элемента"},
        {"UTF-8 that is not", "X1", "X\xC0", "неверная последовательность байтов UTF-8"},
    };
    for (const Case& c : cases) {
        std::string text = f.Xml();
        // Only the first occurrence is edited. The assertion below stops the test if the pattern
        // is not in the text, since an unedited file would simply load.
        const auto at = text.find(c.From);
        ASSERT_NE(at, std::string::npos) << c.What;
        text.replace(at, c.From.size(), c.To);
        const std::string path = WriteText("bad.kfu", text);
        try {
            Updater.LoadFromFile(path);
            ADD_FAILURE() << c.What << ": loaded";
        } catch (const EXmlParseError& e) {
            const std::string prefix = "Ошибка разбора XML в файле " + path + ": ";
            // rfind with position 0 matches only at the start, so this tests that the message
            // begins with the prefix.
            EXPECT_EQ(e.Message().rfind(prefix, 0), 0u) << e.Message();
            EXPECT_NE(e.Message().find(c.Reason), std::string::npos) << c.What << ": " << e.Message();
        } catch (const std::exception& e) {
            ADD_FAILURE() << c.What << ": other error class: " << e.what();
        }
        EXPECT_FALSE(Updater.GetFileLoaded()) << c.What;
    }

    // Escapes that are well-formed still read as what they stand for.
    TFirmwareText escaped = WorkedExample();
    escaped.Set("name", "a&amp;b");  // "a&b" counts 233
    // The sum is taken over the decoded name, 97 + 38 + 98 = 233. Counting the raw text would add
    // the characters of "amp;" as well.
    escaped.Set("checksum", "214");
    EXPECT_EQ(Load(escaped), "");
    EXPECT_EQ(Updater.GetFileHeader().Name, "a&b");
}

TEST_F(LoaderTest, OnlyRegularFilesOfBoundedSizeAreRead)
{
    for (const std::string& path : NonRegularFiles(Utf8Of(Dir))) {
        try {
            Updater.LoadFromFile(path);
            ADD_FAILURE() << path << " loaded";
        } catch (const EFileIOError& e) {
            EXPECT_EQ(e.Message(), "Не удалось прочитать файл " + path + ": не является обычным файлом");
        }
    }

    // Larger than any firmware file: a fault of the file, refused before it is read.
    const std::string large = WriteText("large.kfu", WorkedExample().Xml());
    // Growing a file appends zero bytes, here up to 200 MiB. The refusal must come as
    // EInvalidXMLException and not as the EFileIOError used for paths that cannot be read.
    std::filesystem::resize_file(large, 200 * 1024 * 1024);
    try {
        Updater.LoadFromFile(large);
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidXMLException& e) {
        EXPECT_NE(e.Message().find("файл слишком большой"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(Updater.GetFileLoaded());
}

// The limits have to be checked before the image is cleared or written: after each refusal the
// byte $AB from the first load must still be there, although the file no longer counts as loaded.
TEST_F(LoaderTest, CountsThatDoNotFitTheImageAreRefused)
{
    ASSERT_EQ(Load(WorkedExample()), "");  // the image now starts with $AB
    struct Case {
        const char* CountBytes;
        const char* CountPages;
        const char* Fragment;
    };
    // 393217 bytes round up to 3073 pages of 128, or 393344 bytes, one page more than the image
    // holds. 2147483647 is the largest 32-bit value, and rounding it up or multiplying it by the
    // page size leaves that range, so these sizes need wider arithmetic to be refused properly.
    const Case cases[] = {
        {"393217", "1", "393344 байт больше объёма образа 393216"},
        {"2147483647", "1", "больше объёма образа"},
        {"1", "3073", "3073 страниц по 128 байт (393344 байт) больше объёма образа"},
        {"1", "2147483647", "больше объёма образа"},
        {"-1", "1", "CountBytes = -1"},
        {"1", "-1", "CountPages = -1"},
        // Pages that cannot hold CountBytes: bytes past them would be summed, never written.
        {"129", "1", "Страницы прошивки не вмещают её: 1 страниц по 128 байт (128 байт) "
                     "меньше CountBytes 129 байт"},
        {"1", "0", "0 страниц по 128 байт (0 байт) меньше CountBytes 1"},
    };
    for (const auto& c : cases) {
        TFirmwareText f = WorkedExample();
        f.Set("CountBytes", c.CountBytes);
        f.Set("CountPages", c.CountPages);
        // A correct checksum rules out a mismatch as the reason for the refusal.
        FixChecksum(f, 128);
        const std::string error = LoadExpecting<EInvalidXMLException>(f);
        EXPECT_NE(error.find(c.Fragment), std::string::npos) << error;
        EXPECT_EQ(Updater.GetImage()[0], 0xAB) << "image touched by " << c.CountBytes;
    }
}

// 3072 pages of 128 bytes are exactly 393216, so the size limit is inclusive. The last byte
// checked is 252, which differs from the $FF fill.
TEST_F(LoaderTest, FullImageFits)
{
    TFirmwareText f = WorkedExample();
    f.Set("CountBytes", std::to_string(ImageSize));
    f.Set("CountPages", std::to_string(ImageSize / 128));
    EXPECT_EQ(Load(WithPayload(f, ImageSize)), "");
    EXPECT_EQ(Updater.GetImage()[ImageSize - 1],
              static_cast<std::uint8_t>((ImageSize - 1) * 7 + 3));
}

TEST_F(LoaderTest, OtherFailuresHaveTheirOwnClassesAndSayWhere)
{
    // A good load comes first, so the flag has to go from true to false when the broken file is
    // refused.
    ASSERT_EQ(Load(WorkedExample()), "");

    const std::string broken = WriteText("broken.kfu", "<?xml version=\"1.0\"?>\n<firmware\n  a=\"1\" <b/>");
    try {
        Updater.LoadFromFile(broken);
        ADD_FAILURE() << "loaded";
    } catch (const EXmlParseError& e) {
        EXPECT_NE(e.Message().find(broken), std::string::npos) << e.Message();
        EXPECT_EQ(e.Message(), "Ошибка разбора XML в файле " + broken +
                                   ": ошибка в открывающем теге (строка 3, столбец 9)");
    }
    EXPECT_FALSE(Updater.GetFileLoaded());

    const std::string missing = PathOf("missing.kfu");
    try {
        Updater.LoadFromFile(missing);
        ADD_FAILURE() << "loaded";
    } catch (const EFileIOError& e) {
        EXPECT_NE(e.Message().find(missing), std::string::npos) << e.Message();
        EXPECT_EQ(e.Message(), "Не удалось прочитать файл " + missing + ": нет такого файла или папки");
    }

    // The edits from here on leave the checksum uncorrected, so the conversion errors must be
    // raised before the sums are compared.
    TFirmwareText notNumber = WorkedExample();
    notNumber.Set("deviceID", "5x");
    EXPECT_EQ(LoadExpecting<EConvertError>(notNumber),
              "Значение '5x' атрибута deviceID не является целым числом");

    TFirmwareText tooBig = WorkedExample();
    tooBig.Set("CountPages", "2147483648");
    EXPECT_NE(LoadExpecting<EConvertError>(tooBig).find("CountPages вне диапазона"),
              std::string::npos);

    TFirmwareText badHex = WorkedExample();
    // Digit 10 starts byte 10 / 2 = 5. The message has to give the bad pair, its digit positions
    // and the byte number.
    badHex.Payload.replace(10, 2, "G1");
    const std::string hexError = LoadExpecting<EConvertError>(badHex);
    EXPECT_NE(hexError.find("'G1'"), std::string::npos) << hexError;
    EXPECT_NE(hexError.find("10-11"), std::string::npos) << hexError;
    EXPECT_NE(hexError.find("байт 5"), std::string::npos) << hexError;
}

TEST(AttributeToInt, AcceptsSignedDecimalOnly)
{
    // The smallest value is written as a subtraction because 2147483648 by itself does not fit a
    // 32-bit int.
    const std::pair<const char*, std::int32_t> good[] = {
        {"0", 0}, {"+5", 5}, {"-5", -5}, {"007", 7},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1}};
    for (const auto& [text, value] : good)
        EXPECT_EQ(AttributeToInt(text, "a"), value) << text;
    // Spaces, hex prefixes, exponents and fractions are all refused, as is a sign without digits.
    // The last three are out of range: one past either 32-bit limit, and a number too large even
    // for 64 bits.
    const char* bad[] = {"", "+", "-", "+-5", "--5", " 5", "5 ", "0x10", "$10", "1e3", "5.0",
                         "2147483648", "-2147483649", "99999999999999999999"};
    for (const char* text : bad)
        EXPECT_THROW(AttributeToInt(text, "a"), EConvertError) << "'" << text << "'";
}

}  // namespace
