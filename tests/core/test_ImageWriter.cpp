/*
 * Checks that TImageConverter turns an image and a list of header attributes into a firmware file
 * that TKivUpdater reads back, and that a failed save leaves the folder as it was. The converter
 * works in two steps: SetImage takes the image and its byte count and pads to 128-byte pages, then
 * SaveToFile pages the payload again for the processor and device kind, fills the XML document it
 * was given and writes the file. Results are read from the converter's getters, from that document
 * and from the saved file. SaveFile is also called directly, to check the permissions of a
 * replaced file.
 */
#include "FirmwareTestFiles.h"
#include "FileIOUnit.h"
#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "NumberTextUnit.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace kiv;
using namespace kiv::test;

namespace {

// The order matters to the callers: they drop ParAppBoot with pop_back and processor by erasing
// the first entry, so these two must stay last and first.
TAttributeList HeaderAttributes(int processor, int deviceID)
{
    return {{"processor", std::to_string(processor)},
            {"deviceID", std::to_string(deviceID)},
            {"bootID", "3"},
            {"bootVer", "5"},
            {"verSecF", "1"},
            {"name", "X1"},
            {"revision", "1"},
            {"modification", "0"},
            {"keyID", "0"},
            {"ParAppBoot", "65535"}};
}

// The image takes 393216 bytes, so it is kept on the heap and not on the stack. Its bytes begin 5,
// 18, 31 and repeat only after 256, since 13 is odd.
std::unique_ptr<TImage> Pattern()
{
    auto image = std::make_unique<TImage>();
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>(i * 13 + 5);
    return image;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class WriterTest : public TTempDirTest {
protected:
    pugi::xml_document Document;
};

TEST_F(WriterTest, PagingFollowsProcessorAndDeviceKind)
{
    struct Case {
        int Count, Processor, AppDeviceID;
        int PaddedAfterSetImage, PagesAfterSetImage;
        int PageSize, Padded, Pages;
    };
    // In each case SetImage rounds to 128-byte pages, whatever the device: 300 bytes become 384 in
    // 3 pages. SaveToFile then rounds the original count, not the 384, to the real page size: 512
    // in 2 pages for processor 4. A count of 0 stays at no pages at all.
    const Case cases[] = {
        {300, 4, 56, 384, 3, 256, 512, 2},
        {300, 8, 56, 384, 3, 2048, 2048, 1},
        {28672, 0, 101, 28672, 224, 1024, 28672, 28},  // expander
        {28672, 0, 91, 28672, 224, 128, 28672, 224},   // keypad: no override
        {28672, 2, 113, 28672, 224, 1024, 28672, 28},  // RM-17
        {300, 2, 115, 384, 3, 1024, 1024, 1},          // Netvik
        {0, 2, 56, 0, 0, 128, 0, 0},
    };
    const auto image = Pattern();
    for (const auto& c : cases) {
        const std::string where = "count " + std::to_string(c.Count) + " processor " +
                                  std::to_string(c.Processor) + " app " +
                                  std::to_string(c.AppDeviceID);
        TImageConverter converter(Document);
        EXPECT_EQ(converter.GetPageSize(), 0);
        converter.SetImage(*image, c.AppDeviceID, 20, 0, c.Count);
        EXPECT_EQ(converter.GetPaddedCount(), c.PaddedAfterSetImage) << where;
        EXPECT_EQ(converter.GetCountPages(), c.PagesAfterSetImage) << where;
        const std::string path = PathOf("paging.kfu");
        converter.SaveToFile(path, HeaderAttributes(c.Processor, c.AppDeviceID));
        EXPECT_EQ(converter.GetPageSize(), c.PageSize) << where;
        EXPECT_EQ(converter.GetPaddedCount(), c.Padded) << where;
        EXPECT_EQ(converter.GetCountPages(), c.Pages) << where;
        const pugi::xml_node root = Document.document_element();
        EXPECT_EQ(root.attribute("CountPages").as_int(), c.Pages) << where;
        // Two hex digits for each padded byte and nothing else, so the payload is written without
        // separators.
        EXPECT_EQ(std::string(root.text().get()).size(), static_cast<std::size_t>(c.Padded) * 2)
            << where;
    }
}

TEST_F(WriterTest, PayloadIsPaddedWithFF)
{
    TImageConverter converter(Document);
    converter.SetImage(*Pattern(), 56, 20, 0, 300);
    converter.SaveToFile(PathOf("p.kfu"), HeaderAttributes(4, 56));
    const std::string payload = Document.document_element().text().get();
    ASSERT_EQ(payload.size(), 1024u);
    EXPECT_EQ(payload.substr(0, 4), HexBytes({5, 18}));
    // The 300 image bytes take 600 digits, and 512 - 300 = 212 bytes of padding take 424. The
    // pattern goes on past byte 300 in the image, so the F's show that bytes beyond the count are
    // replaced and not copied. Byte 299 is $34, which makes the border visible in the next check.
    EXPECT_EQ(payload.substr(600), std::string(424, 'F'));  // the last 212 bytes
    EXPECT_NE(payload.substr(598, 2), "FF");
}

TEST_F(WriterTest, WorkedExampleFileAndTrace)
{
    auto image = std::make_unique<TImage>();
    // Zero, unlike the $FF expected in the payload after the first byte: with a count of 1 the
    // rest must come from padding, not from the image.
    image->fill(0);
    (*image)[0] = 0xAB;
    TAttributeList attributes = HeaderAttributes(2, 56);
    attributes.pop_back();  // no "ParAppBoot"
    const std::string path = PathOf("example.kfu");

    // Has to exist before the save, to catch both lines that SaveToFile traces.
    TTraceCapture trace;
    TImageConverter converter(Document);
    converter.SetImage(*image, 56, 20, 0, 1);
    converter.SaveToFile(path, attributes);
    EXPECT_EQ(trace.Lines(), (std::vector<std::string>{"Start save", "after save file" + path}));

    const std::string text = ReadText(path);
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\"?>", 0), 0u) << text.substr(0, 60);
    EXPECT_EQ(text.find("encoding"), std::string::npos);
    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_string(text.c_str()));
    const pugi::xml_node root = saved.document_element();
    EXPECT_STREQ(root.name(), "firmware");
    std::vector<std::string> names;
    for (const auto& a : root.attributes())
        names.emplace_back(a.name());
    // The caller's attributes come first, in the order of the list, followed by those the
    // converter adds.
    EXPECT_EQ(names, (std::vector<std::string>{"processor", "deviceID", "bootID", "bootVer",
                                               "verSecF", "name", "revision", "modification",
                                               "keyID", "CountBytes", "CountPages", "AppDeviceID",
                                               "AppVersion", "AppConfigurator", "checksum",
                                               "Offset"}));
    EXPECT_STREQ(root.attribute("checksum").value(), "54");
    EXPECT_STREQ(root.attribute("Offset").value(), "0");
    EXPECT_EQ(std::string(root.text().get()), "AB" + std::string(254, 'F'));

    // A separate document, so the loader sees only what is in the file and nothing the writer left
    // in the shared one.
    pugi::xml_document loaderDocument;
    TKivUpdater loader(loaderDocument);
    loader.LoadFromFile(path);
    EXPECT_TRUE(loader.GetFileLoaded());
    EXPECT_EQ(loader.GetChecksum(), 54);
}

TEST_F(WriterTest, SecondImageStartsFromAnEmptyDocument)
{
    const auto image = Pattern();
    TAttributeList first = HeaderAttributes(2, 56);
    // Only the first file gets this attribute, and the second list also lacks ParAppBoot. Either
    // one turning up in the second file would mean that the old root was reused.
    first.emplace_back("Extra", "1");
    TImageConverter one(Document);
    one.SetImage(*image, 56, 20, 0, 128);
    one.SaveToFile(PathOf("one.kfu"), first);

    TAttributeList second = HeaderAttributes(2, 56);
    second.pop_back();
    TImageConverter two(Document);
    two.SetImage(*image, 56, 20, 0, 128);
    two.SaveToFile(PathOf("two.kfu"), second);

    pugi::xml_document saved;
    ASSERT_TRUE(saved.load_file(PathOf("two.kfu").c_str()));
    const pugi::xml_node root = saved.document_element();
    EXPECT_FALSE(root.attribute("Extra"));
    EXPECT_FALSE(root.attribute("ParAppBoot"));
    // The shared document holds only the declaration and the second root.
    EXPECT_EQ(std::distance(Document.children().begin(), Document.children().end()), 2);
    EXPECT_FALSE(Document.document_element().attribute("Extra"));
}

TEST_F(WriterTest, EveryProcessorAndDeviceKindRoundTrips)
{
    const auto image = Pattern();
    const int kinds[] = {56, 101, 91, 113, 115};  // plain, expander, keypad, RM-17, Netvik
    // 28672 is a multiple of 128, 256, 1024 and 2048, so 5 bytes more always leave a nearly empty
    // last page. 57344 fills whole pages of each of these sizes, and 1 gives a single page that is
    // almost all padding.
    const int counts[] = {1, 300, 28672 + 5, 57344};
    for (int processor = 0; processor <= 8; ++processor)
        for (const int kind : kinds)
            for (const int count : counts) {
                const std::string where = "processor " + std::to_string(processor) + " kind " +
                                          std::to_string(kind) + " count " + std::to_string(count);
                const std::string path = PathOf("rt.kfu");
                TImageConverter converter(Document);
                converter.SetImage(*image, kind, 20, 7, count);
                converter.SaveToFile(path, HeaderAttributes(processor, kind));

                pugi::xml_document loaderDocument;
                TKivUpdater loader(loaderDocument);
                ASSERT_NO_THROW(loader.LoadFromFile(path)) << where;
                ASSERT_TRUE(loader.GetFileLoaded()) << where;
                EXPECT_EQ(loader.GetCountBytes(), count) << where;
                // A write sends exactly the payload the writer produced.
                EXPECT_EQ(loader.GetPageSize(), converter.GetPageSize()) << where;
                // Widened to 64 bits before the multiplication, so the product cannot overflow.
                EXPECT_EQ(std::int64_t{loader.GetCountPages()} * loader.GetPageSize(),
                          converter.GetPaddedCount())
                    << where;
                // Processor 8 with a 1024-byte kind pads to 2048 but the loader reads 1024:
                // the rest is $FF either way.
                EXPECT_LE(loader.GetPayloadLength(), converter.GetPaddedCount()) << where;
                const TBootHeader& h = loader.GetFileHeader();
                EXPECT_EQ(h.Processor, processor) << where;
                EXPECT_EQ(h.AppDeviceID, kind) << where;
                EXPECT_EQ(h.AppConfigurator, 7) << where;
                // 65535 must come back as it is; turned into a signed 16-bit value it would be -1,
                // the same as an absent attribute.
                EXPECT_EQ(h.ParAppBoot, 65535) << where;
                const TImage& loaded = loader.GetImage();
                ASSERT_TRUE(std::equal(loaded.begin(), loaded.begin() + count, image->begin()))
                    << where;
                // Starts at the count and not at the end of the payload, so it covers the padding
                // read from the file as well as the part of the image that no payload reaches.
                EXPECT_TRUE(std::all_of(loaded.begin() + count, loaded.end(),
                                        [](auto b) { return b == 0xFF; }))
                    << where;
            }
}

// SetImage succeeds without a processor, as it needs none; the error comes from SaveToFile. It
// must come before any file is created, so the folder stays empty, with no temporary file either.
TEST_F(WriterTest, MissingProcessorWritesNothing)
{
    TImageConverter converter(Document);
    converter.SetImage(*Pattern(), 56, 20, 0, 128);
    TAttributeList attributes = HeaderAttributes(2, 56);
    attributes.erase(attributes.begin());
    EXPECT_THROW(converter.SaveToFile(PathOf("none.kfu"), attributes), EConvertError);
    EXPECT_TRUE(Entries().empty());
}

// One byte too many and a negative count are refused at once, before there is anything to save.
TEST_F(WriterTest, SetImageRefusesCountsOutsideTheImage)
{
    TImageConverter converter(Document);
    EXPECT_THROW(converter.SetImage(*Pattern(), 56, 20, 0, ImageSize + 1), std::out_of_range);
    EXPECT_THROW(converter.SetImage(*Pattern(), 56, 20, 0, -1), std::out_of_range);
}

// A save that cannot complete must leave what the user is replacing as it was, and no
// temporary file behind.
class SaveFailureTest : public TTempDirTest {
protected:
    // Returns the message of the EFileIOError, which must name the target path. Another exception
    // type is not caught and fails the test. The 57344 bytes become 114688 hex digits, far more
    // than the 4096-byte limit that WriteFailureKeepsTheOldFile sets.
    std::string SaveExpectingFailure(const std::string& path)
    {
        pugi::xml_document document;
        TImageConverter converter(document);
        converter.SetImage(*Pattern(), 56, 20, 0, 57344);
        try {
            converter.SaveToFile(path, HeaderAttributes(2, 56));
        } catch (const EFileIOError& e) {
            EXPECT_NE(e.Message().find(path), std::string::npos) << e.Message();
            return e.Message();
        }
        ADD_FAILURE() << "saved " << path;
        return "";
    }
};

TEST_F(SaveFailureTest, TargetIsADirectoryOrUnderAFile)
{
    std::filesystem::create_directory(Dir / "taken");
    WriteText("plain", "x");
    // The listing is compared again after both attempts, so a temporary file left by either one
    // would show.
    const auto before = Entries();

    EXPECT_NE(SaveExpectingFailure(PathOf("taken")).find("это папка"),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::is_directory(Dir / "taken"));
    EXPECT_NE(SaveExpectingFailure(PathOf("plain") + "/f.kfu").find("часть пути не является папкой"),
              std::string::npos);
    EXPECT_EQ(Entries(), before);
    EXPECT_EQ(ReadText(PathOf("plain")), "x");
}

TEST_F(SaveFailureTest, WriteFailureKeepsTheOldFile)
{
    const std::string path = WriteText("old.kfu", "old content");
    const auto before = Entries();

    // A file size limit makes the write fail part way, as a full disk would.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Going over the limit raises SIGXFSZ, which by default ends the process. Ignored, it lets the
    // write fail with EFBIG, and that error gives the message checked below.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Only the soft limit is lowered. The hard limit stays, so the process may raise the soft one
    // again without privileges.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string error = SaveExpectingFailure(path);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // The limit is lifted before the signal handler returns, and both before the checks: they
    // apply to the whole process, so test output written to a file could hit them too.
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_NE(error.find("файл слишком большой"), std::string::npos) << error;
    EXPECT_EQ(ReadText(path), "old content");
    EXPECT_EQ(Entries(), before);
}

// A file put in place of another normally has its own mode, so the old one has to be carried over.
// 0640 is chosen by chmod, which the umask does not affect.
TEST_F(SaveFailureTest, ReplacingKeepsPermissions)
{
    const std::string path = WriteText("old.kfu", "old content");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    SaveFile(path, "new content");
    EXPECT_EQ(ReadText(path), "new content");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask removes the file type bits from st_mode and keeps the permission, set-ID and sticky
    // bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(Entries(), std::vector<std::string>{"old.kfu"});
}

}  // namespace
