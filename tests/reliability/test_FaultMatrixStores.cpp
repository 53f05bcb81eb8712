// Rows of the fault matrix in docs/RELIABILITY.md for what the window keeps outside the
// engine: the error report and the per-user store of the chosen port. A full disk is
// simulated with a file size limit (FileSizeLimit.h); main() points XDG_CONFIG_HOME at a
// private folder before Qt first looks at it, so the user's own settings are never touched.
#include "ErrorCatcherUnit.h"
#include "ErrorReportErrors.h"
#include "FileSizeLimit.h"
#include "QtSettingsStore.h"
#include "TestKit.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace {

using namespace kiv;
using namespace kiv::test;
namespace fs = std::filesystem;

fs::path ConfigHome;

class FaultMatrixStores : public TTempDirTest {};

TEST_F(FaultMatrixStores, ErrorReportOnAFullDiskKeepsTheEarlierReport)
{
    TErrorCatcher catcher;
    catcher.SetProgramFile(PathOf("KivUpdater"));
    // One second for both reports, so the second one has to take the first one's name.
    const auto now = std::chrono::system_clock::now();
    catcher.SetClock([now] { return now; });
    catcher.SetGenerateScreenshot(false);
    catcher.SetSaveTextReport(true);
    catcher.SetLogStackTrace(true);  // the window's settings: message, stack, system
    catcher.SetCollectSystemInfo(true);
    catcher.ProcessException(nullptr, std::runtime_error("первая ошибка"), "", "");
    const std::string report = catcher.ReportFileName();
    ASSERT_FALSE(report.empty());
    const std::string earlier = FileText(report);
    ASSERT_NE(earlier.find("первая ошибка"), std::string::npos) << earlier;

    std::string failure;
    {
        TFileSizeLimit full(8);
        try {
            catcher.ProcessException(nullptr, std::runtime_error(std::string(4096, 'x')), "", "");
        } catch (const EErrorCatcherException& e) {
            failure = e.Message();
        }
    }
    EXPECT_NE(failure.find(report), std::string::npos) << "the message names the file: " << failure;
    EXPECT_EQ(FileText(report), earlier);
    EXPECT_EQ(Entries(), std::vector<std::string>{fs::path(report).filename().string()})
        << "no half-written temporary file is left";
}

class FaultMatrixUserStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::error_code ec;
        fs::remove_all(ConfigHome / "Brennor", ec);
    }
    static std::string StoreFile() { return (ConfigHome / "Brennor" / "KivUpdater.conf").string(); }
};

TEST_F(FaultMatrixUserStore, FullDiskRaisesAndKeepsTheStoredValues)
{
    TQtUserValueStore store;
    ASSERT_TRUE(store.Open(true));
    store.WriteString("COM", "ttyUSB0");
    store.Close();
    const std::string stored = FileText(StoreFile());
    ASSERT_NE(stored.find("ttyUSB0"), std::string::npos) << stored;

    std::string failure = "(nothing raised)";
    {
        TFileSizeLimit full(8);
        ASSERT_TRUE(store.Open(true));
        store.WriteString("COM", "ttyUSB1");
        store.WriteString("ComputerWithMonitor", std::string(4096, 'x'));
        try {
            store.Close();
        } catch (const EUserValueStoreException& e) {
            failure = e.Message();
        }
    }
    EXPECT_EQ(failure, "Невозможно сохранить настройки в " + StoreFile());
    EXPECT_EQ(FileText(StoreFile()), stored);
}

// The store's folder cannot be made (a file stands in its place, which holds for root too):
// the store does not open for writing, so nothing is remembered and, as the settings
// contract has it, no error is raised.
TEST_F(FaultMatrixUserStore, StoreFolderThatCannotBeMadeIsNotOpenedForWriting)
{
    { std::ofstream(ConfigHome / "Brennor") << "not a folder"; }
    TQtUserValueStore store;
    EXPECT_FALSE(store.Open(true));
    EXPECT_EQ(FileText((ConfigHome / "Brennor").string()), "not a folder");
    fs::remove(ConfigHome / "Brennor");
}

}  // namespace

int main(int argc, char** argv)
{
    char pattern[] = "/tmp/kiv-store-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    ConfigHome = pattern;
    ::setenv("XDG_CONFIG_HOME", pattern, 1);
    QCoreApplication application(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    std::error_code ec;
    fs::remove_all(ConfigHome, ec);
    return result;
}
