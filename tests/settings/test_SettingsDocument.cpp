/*
 * Exercises TSettings from XML text to field list, value tables and the two paths, and back
 * through Save. With a stream, Load reads the stream and Save changes only the document in memory;
 * with a null stream, both work on the named file. The pugi document belongs to the test and is
 * passed in by reference, so a test can inspect the tree after Load or Save. Failure tests first
 * load a good document, then check that a failing Load left the earlier state in place.
 */
#include "SettingsUnit.h"
#include "SystemReasons.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kiv;
using namespace kiv::test;

namespace {

// Loads the embedded default through a stream, as the program start does.
class DefaultDocument : public ::testing::Test {
protected:
    // Document and Stream stand before Settings because its initialiser takes them; they are also
    // destroyed after it.
    pugi::xml_document Document;
    std::istringstream Stream{std::string(DefaultSettingsDocument())};
    TSettings Settings{"/nonexistent/settings.xml", Document, &Stream};
    void SetUp() override { Settings.Load(); }
};

// The position in Fields() has to equal the index in HeaderFieldNames, because other code, such as
// the tests below with hfDeviceID, indexes the list directly. A table size of 0 marks a field for
// which the document supplies no values.
TEST_F(DefaultDocument, TenFieldsInHeaderIndexOrderWithTheirCaptionsAndTableSizes)
{
    struct Row {
        const char* Caption;
        std::size_t TableSize;
    };
    const Row rows[] = {
        {"Тип процессора", 5},
        {"Тип прибора (DevID)", 15},
        {"Идентификатор загрузчика (BootID)", 0},
        {"Версия загрузчика (BootVer)", 0},
        {"Версия файла SecF.a", 0},
        {"Идентификатор печатной платы", 1},
        {"Ревизия печатной платы", 0},
        {"Вариант монтажа (mod)", 0},
        {"Идентификатор ключа шифрования", 0},
        {"Параметр совместимости", 0},
    };
    // Stops the test here on a wrong count, since the loop below indexes ten entries.
    ASSERT_EQ(Settings.Fields().size(), 10u);
    for (std::size_t i = 0; i < 10; ++i) {
        const TField& field = Settings.Fields()[i];
        EXPECT_EQ(field.Name, HeaderFieldNames[i]) << i;
        EXPECT_EQ(field.Caption, rows[i].Caption) << i;
        EXPECT_EQ(field.Values.size(), rows[i].TableSize) << i;
    }
    // Text() joins the element name and the caption with "=".
    EXPECT_EQ(Settings.Fields()[1].Text(), "deviceID=Тип прибора (DevID)");
}

// The display text is the caption followed by the value in brackets: value 62 gives a text ending
// in " (62)". Entries 91 and 92 have the same caption, so the bracketed value is what tells them
// apart.
TEST_F(DefaultDocument, DeviceTableKeepsDocumentOrderAndScripts)
{
    // \u0420 Р, \u0421 С, \u041d Н, \u0415 Е are Cyrillic; the T of Кив-9T is Latin.
    const std::pair<const char*, const char*> expected[] = {
        {"56", "Кив-9\u0420 охранно-пожарный (56)"},
        {"53", "Кив-9\u0420 пожарный (UA) (53)"},
        {"62", "Кив-9\u0421 (62)"},
        {"68", "Сирта (68)"},
        {"87", "Кив-9T M72 4-х проводный (87)"},
        {"96", "Кив-9T SIM900 2-х проводный (96)"},
        {"97", "Кив-9T M72 2-х проводный (97)"},
        {"83", "Кив-9\u0420 M72 пожарный mod1 (83)"},
        {"93", "Кив-9\u0420 M72 пожарный mod2 (93)"},
        {"101", "Расширитель Кив-11\u041d (101)"},
        {"103", "Расширитель Кив-11\u0415 (103)"},
        {"91", "Клавиатура Кив-11 (91)"},
        {"92", "Клавиатура Кив-11 (92)"},
        {"113", "RM-17 (113)"},
        {"115", "Netvik-14 (115)"},
    };
    const TValueTable& devices = Settings.Fields()[hfDeviceID].Values;
    ASSERT_EQ(devices.size(), std::size(expected));
    for (std::size_t i = 0; i < devices.size(); ++i) {
        // Comparing with a filled optional makes a null value fail, even against an empty text.
        EXPECT_EQ(devices[i].Value.Value, std::optional<std::string>(expected[i].first)) << i;
        EXPECT_EQ(devices[i].Text, expected[i].second) << i;
    }
}

TEST_F(DefaultDocument, ProcessorsNameEntryAndPaths)
{
    const TValueTable& processors = Settings.Fields()[hfProcessor].Values;
    ASSERT_EQ(processors.size(), 5u);
    EXPECT_EQ(processors[0].Text, "Mega164P (2)");
    EXPECT_EQ(processors[4].Text, "STM32F107xC (6)");

    const TValueTable& names = Settings.Fields()[hfName].Values;
    ASSERT_EQ(names.size(), 1u);
    // An entry without a value attribute shows its bare caption, with no brackets, and holds null.
    EXPECT_EQ(names[0].Text, "Kiv-9");
    EXPECT_EQ(names[0].Value.Value, std::nullopt);

    EXPECT_EQ(Settings.PathHexFile(), "/home/build/kiv/firmware.hex");
    EXPECT_EQ(Settings.PathOutputFile(), "/home/build/kiv/firmware.kfu");
}

// FindValue has three outcomes: the value of the matching entry, null when that entry has no
// value, and an empty text when nothing matches. An index outside the list, such as -1 or 10,
// counts as no match. Case is ignored for Cyrillic too, but the whole display text has to match,
// bracketed value included.
TEST_F(DefaultDocument, FindValueMatchesDisplayTextIgnoringCase)
{
    struct Case {
        const char* Text;
        int Field;
        std::optional<std::string> Expected;
    };
    const Case cases[] = {
        {"Mega164P (2)", 0, "2"},
        {"MEGA164p (2)", 0, "2"},
        {"кив-9\u0440 охранно-пожарный (56)", 1, "56"},  // Cyrillic lower case
        {"КИВ-9\u0420 ОХРАННО-ПОЖАРНЫЙ (56)", 1, "56"},
        {"Клавиатура Кив-11 (92)", 1, "92"},
        {"Кив-9P охранно-пожарный (56)", 1, ""},  // Latin P is another letter
        {"Кив-9\u0420 охранно-пожарный", 1, ""},   // caption without its value text
        {"Kiv-9", 5, std::nullopt},                // entry without value
        {"KIV-9", 5, std::nullopt},
        {"Kiv-9", 2, ""},                          // empty table
        {"Mega164P (2)", 10, ""},                  // no such field
        {"Mega164P (2)", -1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Settings.FindValue(c.Text, c.Field), c.Expected) << c.Text << " / " << c.Field;
}

// SetUp has already read the stream to its end, so this Load must go back to the beginning. The
// counts stay 10 and 15, which shows that the lists are replaced and not added to.
TEST_F(DefaultDocument, LoadingAgainRereadsTheStream)
{
    Settings.Load();
    EXPECT_EQ(Settings.Fields().size(), 10u);
    EXPECT_EQ(Settings.Fields()[1].Values.size(), 15u);
}

// Documents given as text through a stream; FileName points into a private folder so a
// test can see that nothing is written there.
class StreamDocument : public ::testing::Test {
protected:
    // The order of the members matters: FileName is built from Dir, and Settings takes the three
    // members before it.
    TTempDir Dir;
    std::string FileName = Dir.File("settings.xml");
    pugi::xml_document Document;
    std::istringstream Stream;
    TSettings Settings{FileName, Document, &Stream};

    void Load(const std::string& Xml)
    {
        // str() swaps the text, and clear() drops the end-of-file state an earlier Load may have
        // left, which would make the next read fail. This lets one Settings object load several
        // documents in turn.
        Stream.str(Xml);
        Stream.clear();
        Settings.Load();
    }
};

// The processor field has no table and deviceID has one with a single entry. Also serves as the
// good state that failing loads must preserve.
constexpr const char* TwoFields = R"(<settings>
  <fieldslist><processor>Процессор</processor><deviceID>Тип</deviceID></fieldslist>
  <devices fieldname="deviceID"><device value="56">Первый</device></devices>
</settings>)";

TEST_F(StreamDocument, FieldWithoutValueTableGetsAnEmptyTable)
{
    Load(TwoFields);
    ASSERT_EQ(Settings.Fields().size(), 2u);
    EXPECT_TRUE(Settings.Fields()[0].Values.empty());
    // The caption of a field is not an entry of its table, so looking it up finds nothing and
    // gives an empty text.
    EXPECT_EQ(Settings.FindValue("Процессор", 0), std::optional<std::string>(""));
    EXPECT_EQ(Settings.FindValue("Первый (56)", 1), std::optional<std::string>("56"));
}

// The table for "DeviceID" is passed over because of its capital D, and the second "deviceID"
// table is ignored, not merged. That leaves the two entries of the middle table.
TEST_F(StreamDocument, FirstTableWithTheFieldNameWinsAndNamesMatchExactly)
{
    Load(R"(<s>
      <f><deviceID>Тип</deviceID></f>
      <t fieldname="DeviceID"><e value="1">Другой регистр</e></t>
      <t fieldname="deviceID"><e value="56">Первый</e><e>Без значения</e></t>
      <t fieldname="deviceID"><e value="62">Второй</e></t>
    </s>)");
    const TValueTable& table = Settings.Fields()[0].Values;
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0].Text, "Первый (56)");
    EXPECT_EQ(table[1].Text, "Без значения");
    EXPECT_EQ(table[1].Value.Value, std::nullopt);
}

// The field list is chosen by position among the elements, not by name. Here the processors
// element comes first, so its child becomes a field named processor with the caption Mega164P. Its
// fieldname does not make it a value table as well, hence the empty table.
TEST_F(StreamDocument, ElementAtPositionZeroIsTheFieldListEvenWhenItLooksLikeATable)
{
    Load(R"(<s>
      <!-- comments and processing instructions take no position -->
      <processors fieldname="processor"><processor value="2">Mega164P</processor></processors>
      <fieldslist><processor>Тип процессора</processor></fieldslist>
    </s>)");
    ASSERT_EQ(Settings.Fields().size(), 1u);
    EXPECT_EQ(Settings.Fields()[0].Text(), "processor=Mega164P");
    EXPECT_TRUE(Settings.Fields()[0].Values.empty());
}

// value="" differs from a missing attribute: the optional is filled with an empty text. The
// display text still gets no brackets, so it reads "Kiv-9" and not "Kiv-9 ()".
TEST_F(StreamDocument, EmptyValueAttributeIsAnEmptyTextNotNull)
{
    Load(R"(<s><f><name>Плата</name></f><t fieldname="name"><e value="">Kiv-9</e></t></s>)");
    const TValueEntry& entry = Settings.Fields()[0].Values.at(0);
    EXPECT_EQ(entry.Text, "Kiv-9");
    EXPECT_EQ(entry.Value.Value, std::optional<std::string>(""));
}

TEST_F(StreamDocument, MissingPathElementsKeepThePropertiesAndSaveAppendsThemInMemoryOnly)
{
    // Known content makes any write to the file visible.
    WriteWholeFile(FileName, "original");
    // Set before Load on purpose: the document has no PathHexFile element, so Load must leave this
    // value alone.
    Settings.SetPathHexFile("/opt/kiv/a.hex");
    Load(TwoFields);
    EXPECT_EQ(Settings.PathHexFile(), "/opt/kiv/a.hex");
    EXPECT_EQ(Settings.PathOutputFile(), "");

    Settings.SetPathOutputFile("/opt/kiv/a.kfu");
    Settings.Save();
    EXPECT_EQ(kiv::test::ReadWholeFile(FileName), "original");
    // One entry in the folder, the file written above, means that Save left nothing beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(Dir.Path()), {}), 1);

    // Read from the end backwards: the output path is last, the hex path before it, and the old
    // last child, devices, before that. New elements thus go behind the existing ones, in this
    // order.
    const pugi::xml_node root = Document.document_element();
    const pugi::xml_node last = root.last_child();
    EXPECT_STREQ(last.name(), "PathOutputFile");
    EXPECT_STREQ(last.child_value(), "/opt/kiv/a.kfu");
    EXPECT_STREQ(last.previous_sibling().name(), "PathHexFile");
    EXPECT_STREQ(last.previous_sibling().child_value(), "/opt/kiv/a.hex");
    EXPECT_STREQ(last.previous_sibling().previous_sibling().name(), "devices");
}

TEST_F(StreamDocument, SaveWithAStreamCreatesNoFile)
{
    Load(TwoFields);
    Settings.Save();
    EXPECT_FALSE(std::filesystem::exists(FileName));
    EXPECT_TRUE(std::filesystem::is_empty(Dir.Path()));
}

// What reached the settings before a failing Load, to check it is still there after.
void ExpectTwoFieldState(const TSettings& Settings, const pugi::xml_document& Document)
{
    // ASSERT_EQ leaves only this helper, so the calling loop still goes on to its next case.
    ASSERT_EQ(Settings.Fields().size(), 2u);
    EXPECT_EQ(Settings.Fields()[1].Text(), "deviceID=Тип");
    // The tree is checked besides the fields, because a failed parse must not clear the document
    // the caller passed in.
    EXPECT_STREQ(Document.document_element().name(), "settings");
    EXPECT_TRUE(Document.document_element().child("devices"));
}

TEST_F(StreamDocument, UnreadableDocumentsNameThePlaceAndLeaveEverythingAsItWas)
{
    struct Case {
        const char* Name;
        std::string Xml;
        std::string Fragment;
    };
    const std::string utf16 = "\xFF\xFE" + kiv::test::Utf8ToUtf16Le("<s>\r\n<f>\r\n<a>x</b>\r\n</f>\r\n</s>");
    const Case cases[] = {
        {"mismatched end tag", "<s>\n<f>\n<a>x</b>\n</f>\n</s>",
         "Документ настроек (поток): строка 3, позиция 7: Start-end tags mismatch"},
        {"mismatch in UTF-16 with CR LF", utf16, "строка 3, позиция 7: Start-end tags mismatch"},
        {"Cyrillic before the fault counts as characters", "<s><f><a>Тип</b></f></s>",
         "строка 1, позиция 15"},
        {"empty", "", "No document element found"},
        {"unclosed root", "<s><f><a>x</a></f>", "строка 1"},
        {"root without children", "<settings/>", "корневой элемент settings не содержит элементов"},
        {"root with text only", "<settings>текст</settings>", "не содержит элементов"},
        {"unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such\"?><s/>",
         "кодировка \"x-no-such\" не поддерживается"},
    };
    // Loaded once, not before each case, so state spoiled by one failure cannot be repaired by a
    // reload.
    Load(TwoFields);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        try {
            Load(c.Xml);
            // ADD_FAILURE does not return, so the state check after the handler still runs.
            ADD_FAILURE() << "no error";
        } catch (const ESettingsDocumentError& e) {
            EXPECT_NE(e.Message().find(c.Fragment), std::string::npos) << e.Message();
        }
        ExpectTwoFieldState(Settings, Document);
    }
}

// These documents are well-formed, so parsing succeeds and the error arises while captions and
// entries are read. In the second one the field itself is good and its table entry is at fault.
// Only the field list is compared afterwards, not the document.
TEST_F(StreamDocument, ElementsInsteadOfTextFailWithTheParserMessage)
{
    const char* cases[] = {
        "<s><f><processor>Тип<b/></processor></f></s>",
        "<s><f><processor>Тип</processor></f><t fieldname=\"processor\"><e value=\"2\"><i/></e></t></s>",
    };
    Load(TwoFields);
    for (const char* xml : cases) {
        SCOPED_TRACE(xml);
        try {
            Load(xml);
            ADD_FAILURE() << "no error";
        } catch (const ESettingsDocumentError& e) {
            EXPECT_EQ(e.Message(), "Element does not contain a single text node");
        }
        // The list is built aside: a bad entry leaves the previous list whole.
        ASSERT_EQ(Settings.Fields().size(), 2u);
        EXPECT_EQ(Settings.Fields()[1].Text(), "deviceID=Тип");
    }
    // A path element is held to the same rule as captions and entries: a child element in place of
    // text raises.
    EXPECT_THROW(Load("<s><f/><PathHexFile><b/></PathHexFile></s>"), ESettingsDocumentError);
}

TEST(SettingsDocumentFile, MissingFileNamesFileAndReason)
{
    TTempDir dir;
    pugi::xml_document document;
    // The null stream selects the file. The Cyrillic name also checks that it reaches the message
    // unchanged.
    TSettings settings(dir.File("нет.xml"), document, nullptr);
    EXPECT_FALSE(settings.UseSourceStream());
    try {
        settings.Load();
        FAIL() << "no error";
    } catch (const ESettingsDocumentError& e) {
        EXPECT_NE(e.Message().find(dir.File("нет.xml")), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find(kiv::test::MissingFileReason()), std::string::npos) << e.Message();
    }
    EXPECT_TRUE(settings.Fields().empty());
}

// TwoFields has neither path element, so Save must add both. The hex path was set and is stored;
// the output path was not, and is stored as an empty element. A second settings object then has to
// read the same fields and path from the file.
TEST(SettingsDocumentFile, SaveAppendsMissingPathsAndRoundTripsThroughTheFile)
{
    TTempDir dir;
    const std::string fileName = dir.File("settings.xml");
    WriteWholeFile(fileName, std::string("<?xml version=\"1.0\"?>\n") + TwoFields);
    pugi::xml_document document;
    TSettings settings(fileName, document, nullptr);
    settings.Load();
    settings.SetPathHexFile("/opt/прошивки/a.hex");
    settings.Save();

    // Replaced in one step: no temporary file left beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
    pugi::xml_document saved;
    // Parsed by pugi directly, so the saved layout is judged without relying on TSettings::Load.
    ASSERT_TRUE(saved.load_file(fileName.c_str()));
    const pugi::xml_node root = saved.document_element();
    EXPECT_STREQ(root.last_child().name(), "PathOutputFile");
    EXPECT_STREQ(root.last_child().child_value(), "");
    EXPECT_STREQ(root.last_child().previous_sibling().child_value(), "/opt/прошивки/a.hex");

    pugi::xml_document again;
    TSettings reread(fileName, again, nullptr);
    reread.Load();
    EXPECT_EQ(reread.Fields().size(), 2u);
    EXPECT_EQ(reread.FindValue("первый (56)", 1), std::optional<std::string>("56"));
    EXPECT_EQ(reread.PathHexFile(), "/opt/прошивки/a.hex");
}

// A file read as UTF-16 LE must be written back with its mark, its encoding and a matching
// declaration, here around a path that was changed. The reload at the end shows that the whole
// default document survives this, tables included.
TEST(SettingsDocumentFile, SaveKeepsTheEncodingTheFileWasReadIn)
{
    TTempDir dir;
    const std::string fileName = dir.File("settings.xml");
    WriteWholeFile(fileName, std::string(DefaultSettingsDocument()));
    pugi::xml_document document;
    TSettings settings(fileName, document, nullptr);
    settings.Load();
    settings.SetPathHexFile("/новый/путь.hex");
    settings.Save();

    const std::string bytes = kiv::test::ReadWholeFile(fileName);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    // The mark was checked above and is cut off here, as the decoder would turn it into a
    // character in front of the declaration.
    const std::string text = kiv::test::Utf16LeToUtf8(std::string_view(bytes).substr(2));
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-16\"?>", 0), 0u) << text.substr(0, 60);
    EXPECT_NE(text.find("<PathHexFile>/новый/путь.hex</PathHexFile>"), std::string::npos);

    pugi::xml_document again;
    TSettings reread(fileName, again, nullptr);
    reread.Load();
    EXPECT_EQ(reread.Fields().size(), 10u);
    EXPECT_EQ(reread.Fields()[1].Values.size(), 15u);
    EXPECT_EQ(reread.PathHexFile(), "/новый/путь.hex");
}

// The bytes D2 E8 EF have to be decoded by the declared encoding to give the caption. Unlike
// UTF-16, this encoding is not kept on Save: the text and the declaration must both change to
// UTF-8, since an old declaration over new bytes would garble the next read.
TEST(SettingsDocumentFile, DeclaredLegacyEncodingIsDecodedAndSavedAsUtf8)
{
    TTempDir dir;
    const std::string fileName = dir.File("settings.xml");
    // "Тип" in windows-1251.
    WriteWholeFile(fileName, "<?xml version=\"1.0\" encoding=\"windows-1251\"?>"
                             "<s><f><processor>\xD2\xE8\xEF</processor></f></s>");
    pugi::xml_document document;
    TSettings settings(fileName, document, nullptr);
    settings.Load();
    ASSERT_EQ(settings.Fields().size(), 1u);
    EXPECT_EQ(settings.Fields()[0].Caption, "Тип");

    settings.Save();
    const std::string bytes = kiv::test::ReadWholeFile(fileName);
    EXPECT_NE(bytes.find("encoding=\"UTF-8\""), std::string::npos) << bytes;
    EXPECT_NE(bytes.find("<processor>Тип</processor>"), std::string::npos) << bytes;
}

TEST(SettingsDocumentFile, FailingSaveRaisesAndLeavesNoFile)
{
    TTempDir dir;
    // The parent folder does not exist, so the file cannot be created there.
    const std::string fileName = dir.File("missing/settings.xml");
    pugi::xml_document document;
    // Filled directly instead of through Load, so there is a root element to save and the error
    // can only come from writing.
    ASSERT_TRUE(document.load_string("<s><f/></s>"));
    TSettings settings(fileName, document, nullptr);
    try {
        settings.Save();
        FAIL() << "no error";
    } catch (const ESettingsDocumentError& e) {
        EXPECT_NE(e.Message().find(fileName), std::string::npos) << e.Message();
    }
    // Save must neither create the missing folder nor leave a temporary file behind.
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));

    // Here the folder exists but the document has no root element, which has to raise as well.
    pugi::xml_document empty;
    TSettings unloaded(dir.File("settings.xml"), empty, nullptr);
    EXPECT_THROW(unloaded.Save(), ESettingsDocumentError);
}

}  // namespace
