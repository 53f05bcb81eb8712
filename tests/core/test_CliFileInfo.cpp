// End-to-end runs of the built kivupdater-cli binary.

#include "FirmwareTestFiles.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <sys/wait.h>

using namespace kiv::test;

namespace {

class CliInspectTest : public TTempDirTest {
protected:
    TRun Run(const std::vector<std::string>& args)
    {
        return RunProgram(KIV_CLI_PATH, args, PathOf("stderr.txt"), 30);
    }
};

TEST_F(CliInspectTest, ValidFileGivesJsonAndImage)
{
    const std::string file = WriteText("ok.kfu", WorkedExample().Xml());
    const std::string bin = PathOf("image.bin");
    const TRun run = Run({"inspect", file, "--json", "--image-out", bin});
    ASSERT_EQ(run.Code, 0) << run.Err;
    const auto json = nlohmann::ordered_json::parse(run.Out);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items())
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"valid", "header", "CountBytes", "CountPages",
                                              "CompareBlocks", "Checksum", "PageSize",
                                              "PayloadLength"}));
    EXPECT_EQ(json["valid"], true);
    EXPECT_EQ(json["header"].size(), 14u);
    EXPECT_EQ(json["header"]["deviceID"], 56);
    EXPECT_EQ(json["header"]["name"], "X1");
    EXPECT_EQ(json["header"]["ParAppBoot"], -1);
    EXPECT_EQ(json["Checksum"], 54);
    EXPECT_EQ(json["PayloadLength"], 128);

    std::ifstream in(bin, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(in)), {});
    ASSERT_EQ(image.size(), 128u);
    EXPECT_EQ(static_cast<unsigned char>(image[0]), 0xAB);

    const TRun human = Run({"inspect", file});
    EXPECT_EQ(human.Code, 0);
    EXPECT_NE(human.Out.find("AppVersion"), std::string::npos) << human.Out;
}

TEST_F(CliInspectTest, FailuresMapToExitCodes)
{
    TFirmwareText badSum = WorkedExample();
    badSum.Set("checksum", "55");
    TFirmwareText badNumber = WorkedExample();
    badNumber.Set("bootID", "three");
    const std::string badSumFile = WriteText("sum.kfu", badSum.Xml());
    const std::string badNumberFile = WriteText("num.kfu", badNumber.Xml());
    const std::string bin = PathOf("never.bin");

    const TRun sum = Run({"inspect", badSumFile, "--image-out", bin});
    EXPECT_EQ(sum.Code, 2);
    EXPECT_EQ(sum.Err, "Неверный формат файла. Контрольная сумма не совпадает\n");
    EXPECT_FALSE(std::filesystem::exists(bin));

    const TRun sumJson = Run({"inspect", badSumFile, "--json"});
    EXPECT_EQ(sumJson.Code, 2);
    const auto json = nlohmann::json::parse(sumJson.Out);
    EXPECT_EQ(json["valid"], false);
    EXPECT_EQ(json["error"]["class"], "EInvalidXMLException");
    EXPECT_EQ(json["error"]["message"], "Контрольная сумма не совпадает");

    const TRun number = Run({"inspect", badNumberFile, "--json"});
    EXPECT_EQ(number.Code, 1);
    EXPECT_EQ(nlohmann::json::parse(number.Out)["error"]["class"], "EConvertError");
    EXPECT_NE(number.Err.find("'three'"), std::string::npos) << number.Err;
}

TEST_F(CliInspectTest, UsageErrorsAndHelp)
{
    const std::vector<std::vector<std::string>> usage = {
        {}, {"nosuchcommand"}, {"inspect"}, {"inspect", "a.kfu", "--bogus"}};
    for (const auto& args : usage)
        EXPECT_EQ(Run(args).Code, 64) << (args.empty() ? "(none)" : args[0]);

    const TRun help = Run({"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("inspect"), std::string::npos);
    for (const char* code : {" 0 ", " 1 ", " 2 ", " 3 ", " 4 ", " 5 ", " 6 ", " 8 ", "64 "})
        EXPECT_NE(help.Out.find(code), std::string::npos) << code;
}

}  // namespace
