// The embedded default document byte by byte: UTF-16 LE with byte order mark, the
// declaration, CR LF line ends, one tab per nesting level, and captions whose letters
// are from the script they must be.
#include "SettingsUnit.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

using namespace kiv;

namespace {

// Returns the lines without their CR LF. After the loop start stands just behind the last CR LF,
// so it equals the size only when the text ends with one: "a\r\nb\r\n" gives two lines and start
// 6.
std::vector<std::string> SplitCrLfLines(const std::string& Text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t at; (at = Text.find("\r\n", start)) != std::string::npos; start = at + 2)
        lines.push_back(Text.substr(start, at - start));
    EXPECT_EQ(start, Text.size()) << "text after the last CR LF";
    return lines;
}

class DefaultDocumentBytes : public ::testing::Test {
protected:
    std::string_view Bytes = DefaultSettingsDocument();
    // Must stay below Bytes, since members are initialised in declaration order. The mark is cut
    // off before decoding; for fewer than two bytes substr(2) would throw, so Text stays empty and
    // the size check in the mark test reports it.
    std::string Text = Bytes.size() >= 2 ? kiv::test::Utf16LeToUtf8(Bytes.substr(2)) : std::string();
};

TEST_F(DefaultDocumentBytes, EmbeddedCopyIsTheCommittedFile)
{
    // Compares the mark and every byte after it, so a change to the XML file that did not reach
    // the embedded copy, or the reverse, fails here.
    EXPECT_EQ(kiv::test::ReadWholeFile(KIV_SETTINGS_XML_PATH), std::string(Bytes));
}

TEST_F(DefaultDocumentBytes, ByteOrderMarkDeclarationAndLineEnds)
{
    ASSERT_GE(Bytes.size(), 2u);
    EXPECT_EQ(static_cast<unsigned char>(Bytes[0]), 0xFF);
    EXPECT_EQ(static_cast<unsigned char>(Bytes[1]), 0xFE);
    // rfind with position 0 can match only at the very start, so this is a prefix test.
    EXPECT_EQ(Text.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n<settings>\r\n", 0), 0u);
    // Every LF is preceded by CR and every CR followed by LF.
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (Text[i] == '\n') {
            EXPECT_TRUE(i > 0 && Text[i - 1] == '\r') << "bare LF at " << i;
        }
        if (Text[i] == '\r') {
            EXPECT_TRUE(i + 1 < Text.size() && Text[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // 13 is the 11 characters of the end tag plus CR LF, so nothing may follow the root element.
    EXPECT_EQ(Text.substr(Text.size() - 13), "</settings>\r\n");
}

TEST_F(DefaultDocumentBytes, OneTabPerNestingLevel)
{
    const std::vector<std::string> lines = SplitCrLfLines(Text);
    ASSERT_GT(lines.size(), 2u);
    int depth = 0;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::size_t tabs = line.find_first_not_of('\t');
        ASSERT_NE(tabs, std::string::npos) << "blank line " << i;
        const std::string body = line.substr(tabs);
        const bool closing = body.rfind("</", 0) == 0;
        // An element that begins and ends on one line, such as a name with its text, or one closed
        // with "/>", leaves the depth alone.
        const bool opensBlock = !closing && body.find("</") == std::string::npos &&
                                body.find("/>") == std::string::npos;
        if (closing) --depth;
        EXPECT_EQ(tabs, static_cast<std::size_t>(depth)) << "line " << i << ": " << line;
        EXPECT_EQ(body.find('\t'), std::string::npos) << "line " << i;
        EXPECT_NE(body[0], ' ') << "line " << i;
        if (opensBlock) ++depth;
    }
    EXPECT_EQ(depth, 0);
}

TEST_F(DefaultDocumentBytes, RootChildrenAndCaptionsWithTheirScripts)
{
    // The leading CR LF and single tab tie each match to a direct child of the root at the start
    // of its line. Rising positions then prove the order. The slash after the two path tags
    // requires their text to begin with one.
    const char* elements[] = {"\r\n\t<fieldslist>", "\r\n\t<processors fieldname=\"processor\">",
                              "\r\n\t<devices fieldname=\"deviceID\">", "\r\n\t<names fieldname=\"name\">",
                              "\r\n\t<PathHexFile>/", "\r\n\t<PathOutputFile>/"};
    std::size_t previous = 0;
    for (const char* element : elements) {
        const std::size_t at = Text.find(element);
        ASSERT_NE(at, std::string::npos) << element;
        EXPECT_GT(at, previous) << element << " out of order";
        previous = at;
    }
    EXPECT_NE(Text.find(".hex</PathHexFile>"), std::string::npos);
    EXPECT_NE(Text.find(".kfu</PathOutputFile>"), std::string::npos);

    // Written with escapes where Latin and Cyrillic letters look alike.
    const char* exact[] = {
        "<device value=\"56\">\u041a\u0438\u0432-9\u0420 охранно-пожарный</device>",
        "<device value=\"53\">Кив-9\u0420 пожарный (UA)</device>",
        "<device value=\"62\">Кив-9\u0421</device>",
        "<device value=\"87\">Кив-9T M72 4-\u0445 проводный</device>",
        "<device value=\"96\">Кив-9T SIM900 2-\u0445 проводный</device>",
        "<device value=\"97\">Кив-9T M72 2-\u0445 проводный</device>",
        "<device value=\"83\">Кив-9\u0420 M72 пожарный mod1</device>",
        "<device value=\"93\">Кив-9\u0420 M72 пожарный mod2</device>",
        "<device value=\"101\">Расширитель Кив-11\u041d</device>",
        "<device value=\"103\">Расширитель Кив-11\u0415</device>",
        "<name>Kiv-9</name>",
        "<processor>Тип процессора</processor>",
        "<modification>Вариант монтажа (mod)</modification>",
    };
    for (const char* item : exact) EXPECT_NE(Text.find(item), std::string::npos) << item;
    // The only Latin capital T, P and C after "Кив-9" are the three Кив-9T captions.
    EXPECT_EQ(Text.find("Кив-9P"), std::string::npos);
    EXPECT_EQ(Text.find("Кив-9C"), std::string::npos);
    EXPECT_EQ(Text.find("Кив-9\u0422"), std::string::npos);  // Cyrillic Т
}

}  // namespace
