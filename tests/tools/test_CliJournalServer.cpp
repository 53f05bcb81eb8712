// kivupdater-cli with a PostgreSQL journal (a real server, tests/journal/pg-test-server):
// devices flashed while the server is down are delivered once it is back, each row once; a
// wrong password stops a write before the port is opened, and is never shown.

#include "ImageConverterUnit.h"
#include "PgTestServer.h"
#include "SimDeviceUnit.h"
#include "SimTestKit.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

namespace {

using namespace kiv;
using namespace kiv::sim;
using namespace kiv::test;

bool Contains(const std::string& Text, const std::string& Part) { return Text.find(Part) != std::string::npos; }

class CliJournalServer : public TTempDirTest {
protected:
    void SetUp() override
    {
        TTempDirTest::SetUp();
        ::setenv("XDG_DATA_HOME", PathOf("data").c_str(), 1);
        ::unsetenv("KIV_JOURNAL");
        Server = std::make_unique<TPgTestServer>(PathOf("pg"));
        auto image = std::make_unique<TImage>();
        for (std::size_t i = 0; i < image->size(); ++i)
            (*image)[i] = static_cast<std::uint8_t>(i * 5 + 1);
        pugi::xml_document document;
        TImageConverter converter(document);
        converter.SetImage(*image, 56, 20, 0, 600);
        File = PathOf("fw.kfu");
        converter.SaveToFile(File, {{"processor", "2"}, {"deviceID", "56"}, {"bootID", "1"}, {"bootVer", "1"},
                                    {"verSecF", "1"}, {"name", "Kiv-9"}, {"revision", "1"}, {"modification", "0"},
                                    {"keyID", "0"}, {"ParAppBoot", "1"}});
    }
    void TearDown() override
    {
        Server.reset();
        TTempDirTest::TearDown();
    }
    TRun Run(const std::vector<std::string>& Args) { return RunProgram(KIV_CLI_PATH, Args, PathOf("stderr.txt")); }

    std::unique_ptr<TPgTestServer> Server;
    std::string File;
};

TEST_F(CliJournalServer, FiveDevicesFlashedWhileTheServerIsDownArriveOnceWhenItIsBack)
{
    std::vector<std::unique_ptr<TSim>> sims;
    std::vector<std::string> args{"write", "--file", File, "--journal", Server->Url()};
    for (int i = 0; i < 5; ++i) {
        TSimOptions options;
        options.DeviceType = 56;
        options.Processor = 2;
        options.ParAppBoot = 1;
        options.MAC = 0x1000u + static_cast<std::uint32_t>(i);
        sims.push_back(std::make_unique<TSim>(options));
        args.insert(args.end(), {"--port", sims.back()->Port()});
    }
    const TRun first = Run(args);
    ASSERT_EQ(first.Code, 0) << first.Err;
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal"), 5u);

    Server->Stop();
    const TRun meanwhile = Run(args);
    EXPECT_EQ(meanwhile.Code, 0) << meanwhile.Err;  // flashing goes on
    EXPECT_TRUE(Contains(meanwhile.Err, "журнал: 5 строк ждут отправки")) << meanwhile.Err;
    EXPECT_FALSE(Contains(meanwhile.Err, TPgTestServer::Password)) << meanwhile.Err;
    const TRun unsent = Run({"journal", "--sync", "--journal", Server->Url()});
    EXPECT_EQ(unsent.Code, 1);
    EXPECT_TRUE(Contains(unsent.Err, "недоступен")) << unsent.Err;

    Server->Restart();
    const TRun sync = Run({"journal", "--sync", "--journal", Server->Url()});
    EXPECT_EQ(sync.Code, 0) << sync.Err;
    EXPECT_TRUE(Contains(sync.Out, "Отправлено строк: 5")) << sync.Out;
    EXPECT_FALSE(Contains(sync.Out + sync.Err, TPgTestServer::Password));
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal"), 10u);
    EXPECT_EQ(Server->Count("SELECT count(DISTINCT id) FROM kiv_journal"), 10u);
    EXPECT_EQ(Server->Count("SELECT count(*) FROM kiv_journal WHERE result = 'ok' AND complete"), 10u);
    const TRun again = Run({"journal", "--sync", "--journal", Server->Url()});
    EXPECT_TRUE(Contains(again.Out, "Отправлено строк: 0")) << again.Out;
}

TEST_F(CliJournalServer, AWrongPasswordStopsTheWriteBeforeThePortIsOpened)
{
    TSimOptions options;
    options.DeviceType = 56;
    options.Processor = 2;
    options.ParAppBoot = 1;
    TSim sim(options);
    ::setenv("KIV_JOURNAL", Server->Url("kiv", "Wrong-Pass-99").c_str(), 1);
    const TRun run = Run({"write", "--port", sim.Port(), "--file", File, "--trace"});
    ::unsetenv("KIV_JOURNAL");
    EXPECT_EQ(run.Code, 1);
    EXPECT_TRUE(Contains(run.Err, "Запись не начата. Журнал postgresql://station@/kiv?host=")) << run.Err;
    EXPECT_TRUE(Contains(run.Err, "неверный пароль пользователя station")) << run.Err;
    EXPECT_FALSE(Contains(run.Out + run.Err, "Wrong-Pass-99")) << run.Err;
    EXPECT_EQ(sim.Device.ReceivedBytes(), 0u);
}

}  // namespace
