/*
 * Runs the updater settings against an in-memory user store, a fixed list of ports and the default
 * settings document, so neither a registry nor real ports are needed. Make builds a settings
 * object over the fixture's shared document, stream and store; a test prepares Store and Ports,
 * calls Make, then Load, and later Save. The recording store notes how it is opened and closed and
 * fails on request. After each test the fixture checks that the store was left closed, with as
 * many closes as successful opens.
 */
#include "SettingsUpdaterUnit.h"
#include "Trace.h"

#include <gtest/gtest.h>

#include <sstream>

using namespace kiv;

namespace {

// A memory store that records how it is used and can be told to fail.
class TRecordingStore : public TMemoryUserValueStore {
public:
    bool CannotCreate = false;     // Open(true) fails: key cannot be opened or created
    std::string NonTextValue;      // reading this value fails like a wrong registry type
    bool FailClose = false;        // written values cannot be stored
    int OpenCount = 0;
    int CloseCount = 0;
    bool IsOpen = false;
    std::vector<bool> OpenRequests;  // CanCreate of every Open

    bool Open(bool CanCreate) override
    {
        EXPECT_FALSE(IsOpen) << "opened twice";
        OpenRequests.push_back(CanCreate);
        // The request is recorded before the refusal, but IsOpen and OpenCount stay as they were,
        // so a refused open calls for no Close.
        if (CanCreate && CannotCreate) return false;
        IsOpen = TMemoryUserValueStore::Open(CanCreate);
        // Only successful opens count, which is what lets TearDown compare this number with
        // CloseCount.
        OpenCount += IsOpen ? 1 : 0;
        return IsOpen;
    }
    bool ValueExists(std::string_view Name) override
    {
        EXPECT_TRUE(IsOpen);
        return TMemoryUserValueStore::ValueExists(Name);
    }
    std::string ReadString(std::string_view Name) override
    {
        EXPECT_TRUE(IsOpen);
        if (Name == NonTextValue) throw EUserValueStoreException("неверный тип значения");
        return TMemoryUserValueStore::ReadString(Name);
    }
    void WriteString(std::string_view Name, std::string_view Value) override
    {
        EXPECT_TRUE(IsOpen);
        TMemoryUserValueStore::WriteString(Name, Value);
    }
    void Close() override
    {
        EXPECT_TRUE(IsOpen) << "closed without open";
        // The state is updated before the possible throw, so a Close that fails still counts as
        // closed and TearDown's balance holds.
        IsOpen = false;
        ++CloseCount;
        if (FailClose) throw EUserValueStoreException("запись не удалась");
    }
};

class UpdaterSettings : public ::testing::Test {
protected:
    pugi::xml_document Document;
    std::istringstream Stream{std::string(DefaultSettingsDocument())};
    std::shared_ptr<TRecordingStore> Store = std::make_shared<TRecordingStore>();
    // Text order, with COM10 before COM2; the first entry is the port a first run should take.
    std::vector<std::string> Ports = {"COM1", "COM10", "COM2"};

    // Store and Ports are read at this call, so a test must replace or change them before it.
    // Objects made in one test share the store, which is how a later one sees what an earlier one
    // saved.
    std::unique_ptr<TUpdaterSettings> Make()
    {
        // An earlier read may have left failbit set, and seekg does not move a stream in that
        // state, so clear has to come first.
        Stream.clear();
        Stream.seekg(0);  // a settings object reads from where the stream stands
        return std::make_unique<TUpdaterSettings>("/nonexistent/settings.xml", Document, &Stream,
                                                  Store, std::make_shared<TFixedPortLister>(Ports));
    }
    void TearDown() override
    {
        EXPECT_FALSE(Store->IsOpen) << "store left open";
        EXPECT_EQ(Store->OpenCount, Store->CloseCount);
    }
};

TEST_F(UpdaterSettings, DeviceNamesKeyDisplayTextsByTypeNumber)
{
    auto settings = Make();
    EXPECT_TRUE(settings->DeviceNames().Entries().empty());
    settings->Load();
    const TNameValueList& names = settings->DeviceNames();
    ASSERT_EQ(names.Count(), 15u);
    // An entry's text is the key and the display text joined by "=". The escape stands for the
    // Cyrillic Р, which looks just like a Latin P.
    EXPECT_EQ(names.Text(0), "56=Кив-9\u0420 охранно-пожарный (56)");
    EXPECT_EQ(names.Entries()[14].first, "115");

    // Types 91 and 92 differ only in the number at the end of the text, so a lookup by the wrong
    // key shows. An unknown type gives an empty text, not an error.
    const std::pair<const char*, const char*> lookups[] = {
        {"91", "Клавиатура Кив-11 (91)"},
        {"92", "Клавиатура Кив-11 (92)"},
        {"103", "Расширитель Кив-11\u0415 (103)"},
        {"57", ""},
        {"", ""},
    };
    for (const auto& [type, text] : lookups) EXPECT_EQ(names.Value(type), text) << type;
}

TEST_F(UpdaterSettings, ValueTextFindsEntriesByExactValue)
{
    auto settings = Make();
    settings->Load();
    struct Case {
        int Field;
        const char* Value;
        const char* Expected;
    };
    // Field is a zero-based index. The document has 10 fields, so 10 is one past the last and -1
    // is before the first; both give an empty text.
    const Case cases[] = {
        {1, "56", "Кив-9\u0420 охранно-пожарный (56)"},
        {1, "92", "Клавиатура Кив-11 (92)"},
        {0, "2", "Mega164P (2)"},
        {1, "056", ""},     // exact text, not a number
        {5, "Kiv-9", ""},   // an entry without value never matches
        {5, "", ""},
        {2, "0", ""},       // empty table under the default
        {2, "56", ""},
        {10, "56", ""},     // no such field
        {-1, "2", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(settings->ValueText(c.Field, c.Value), c.Expected) << c.Field << " / " << c.Value;
}

TEST_F(UpdaterSettings, FirstRunTakesTheFirstPortAndStoresNothingUntilSave)
{
    auto settings = Make();
    settings->Load();
    EXPECT_EQ(settings->ComPort(), "COM1");
    EXPECT_EQ(settings->ComputerWithMonitor(), "");
    EXPECT_FALSE(Store->KeyExists);
    EXPECT_TRUE(Store->Values.empty());
    // One open without the right to create: Load alone must not bring the key into being.
    EXPECT_EQ(Store->OpenRequests, std::vector<bool>{false});

    settings->Save();
    EXPECT_TRUE(Store->KeyExists);
    // The vectors compare in order, so COM has to be written before ComputerWithMonitor.
    // FirmwareFolder is absent because no folder was chosen.
    const std::vector<std::pair<std::string, std::string>> stored = {{"COM", "COM1"},
                                                                     {"ComputerWithMonitor", ""}};
    EXPECT_EQ(Store->Values, stored);
    EXPECT_EQ(Store->OpenRequests, (std::vector<bool>{false, true}));
}

TEST_F(UpdaterSettings, StoredValuesWinAndMissingComIsAFirstRunForThePort)
{
    struct Case {
        const char* Name;
        std::vector<std::pair<std::string, std::string>> Values;
        const char* Port;
        const char* Computer;
    };
    // A missing COM and an empty one both lead to COM1, the first of Ports. COM99 is not in Ports
    // and is still kept: a stored name is not checked against the ports present.
    const Case cases[] = {
        {"both", {{"COM", "COM7"}, {"ComputerWithMonitor", "пульт-1"}}, "COM7", "пульт-1"},
        {"no COM", {{"ComputerWithMonitor", "пульт-1"}}, "COM1", "пульт-1"},
        {"empty COM", {{"COM", ""}}, "COM1", ""},
        {"port that is gone", {{"COM", "COM99"}}, "COM99", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new store for each case keeps values from leaking into the next; TearDown then looks
        // at the last one only.
        Store = std::make_shared<TRecordingStore>();
        Store->KeyExists = true;
        Store->Values = c.Values;
        auto settings = Make();
        settings->Load();
        EXPECT_EQ(settings->ComPort(), c.Port);
        EXPECT_EQ(settings->ComputerWithMonitor(), c.Computer);
        EXPECT_EQ(Store->Values, c.Values) << "Load wrote to the store";
    }
}

TEST_F(UpdaterSettings, SaveWritesEmptyTextsAsEmptyValuesAndPortsKeepTheirOrder)
{
    Store->KeyExists = true;
    Store->Values = {{"COM", "COM3"}, {"ComputerWithMonitor", "сервер"}};
    auto settings = Make();
    settings->Load();
    // A numeric sort would give COM1, COM2, COM10 and fail here.
    EXPECT_EQ(settings->ComPorts(), (std::vector<std::string>{"COM1", "COM10", "COM2"}));
    settings->SetComputerWithMonitor("");
    settings->SetComPort("COM10");
    settings->Save();
    const std::vector<std::pair<std::string, std::string>> stored = {{"COM", "COM10"},
                                                                     {"ComputerWithMonitor", ""}};
    EXPECT_EQ(Store->Values, stored);
}

TEST_F(UpdaterSettings, FirmwareFolderIsStoredOnceChosenAndStaysClearedWhenCleared)
{
    Store->KeyExists = true;
    Store->Values = {{"COM", "COM3"}, {"ComputerWithMonitor", ""}};
    auto settings = Make();
    settings->Load();
    EXPECT_EQ(settings->FirmwareFolder(), "");
    settings->Save();
    // The qualified call goes past the recording override, which would report a failure because
    // the store is closed at this point.
    EXPECT_FALSE(Store->TMemoryUserValueStore::ValueExists("FirmwareFolder"))
        << "a folder never chosen adds no value";

    settings->SetFirmwareFolder("D:\\Прошивки\\Кив");
    settings->Save();
    // A second object on the same store stands for the next start of the program.
    auto again = Make();
    again->Load();
    EXPECT_EQ(again->FirmwareFolder(), "D:\\Прошивки\\Кив");

    again->SetFirmwareFolder("");
    again->Save();
    auto cleared = Make();
    cleared->Load();
    // Only what is read back matters here; the test does not fix whether clearing removes the
    // value or stores an empty one.
    EXPECT_EQ(cleared->FirmwareFolder(), "");
}

TEST_F(UpdaterSettings, NoStoredPortAndNoPortPresentFailsBeforeDeviceNames)
{
    // Must come before Make, which hands the list to the port lister.
    Ports.clear();
    Store->KeyExists = true;
    Store->Values = {{"ComputerWithMonitor", "пульт"}};
    auto settings = Make();
    try {
        settings->Load();
        FAIL() << "no error";
    } catch (const ESettingsException& e) {
        EXPECT_EQ(e.Message(), "На компьютере отсутствуют COM порты");
        EXPECT_STREQ(e.ClassName(), "ESettingsException");
    }
    // These checks pin the order inside Load: the document's fields and the computer name are
    // already in place when the missing port throws, and the device names are not yet filled.
    // TearDown adds that the store was closed despite the exception.
    EXPECT_EQ(settings->ComPort(), "");
    EXPECT_EQ(settings->ComputerWithMonitor(), "пульт");
    EXPECT_EQ(settings->DeviceNames().Count(), 0u);
    EXPECT_EQ(settings->Fields().size(), 10u);  // the document part was read
}

TEST_F(UpdaterSettings, StoreFailures)
{
    // A value that cannot be read is left out with a trace line; the other is read, and a
    // bad port falls back to the first present, so the program still starts.
    Store->KeyExists = true;
    Store->Values = {{"COM", "COM3"}, {"ComputerWithMonitor", "x"}};
    auto settings = Make();
    // The order matters for the checks after the loop. The last pass makes COM unreadable, so the
    // port falls back to COM1 while the computer name reads as "x" again.
    for (const char* bad : {"ComputerWithMonitor", "COM"}) {
        Store->NonTextValue = bad;
        // Lives for one pass, so each pass counts only its own trace line.
        TTraceCapture trace;
        EXPECT_NO_THROW(settings->Load()) << bad;
        ASSERT_EQ(trace.Lines().size(), 1u) << bad;
        EXPECT_EQ(trace.Lines()[0], std::string("Значение ") + bad + " пропущено: неверный тип значения");
    }
    EXPECT_EQ(settings->ComPort(), "COM1");
    EXPECT_EQ(settings->ComputerWithMonitor(), "x");

    // A key that cannot be opened or created is passed over silently.
    Store->NonTextValue.clear();
    // Loads once more with both values readable, which brings COM3 back in place of the fallback.
    settings->Load();
    Store->CannotCreate = true;
    settings->SetComPort("COM5");
    EXPECT_NO_THROW(settings->Save());
    // COM5 was set in the object, but the refused open kept it from the store.
    EXPECT_EQ(Store->Values.at(0).second, "COM3");

    // A failing write leaves Save.
    Store->CannotCreate = false;
    // The key opens again now, so the exception comes from Close.
    Store->FailClose = true;
    EXPECT_THROW(settings->Save(), EUserValueStoreException);
}

TEST(MemoryUserValueStore, OpenWithoutCreateNeedsAnExistingKey)
{
    TMemoryUserValueStore store;
    EXPECT_FALSE(store.Open(false));
    EXPECT_TRUE(store.Open(true));
    store.WriteString("COM", "COM1");
    store.WriteString("COM", "COM2");
    store.Close();
    EXPECT_TRUE(store.Open(false));
    EXPECT_EQ(store.ReadString("COM"), "COM2");
    // The second write to COM replaced the first instead of adding an entry.
    EXPECT_EQ(store.Values.size(), 1u);
    EXPECT_FALSE(store.ValueExists("ComputerWithMonitor"));
    // A missing value reads as an empty text, so ValueExists is what tells it from a stored empty
    // one.
    EXPECT_EQ(store.ReadString("ComputerWithMonitor"), "");
}

}  // namespace
