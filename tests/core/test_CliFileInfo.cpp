// End-to-end runs of the built kivupdater-cli binary.

#include "FirmwareTestFiles.h"
#include "NumberTextUnit.h"
#include "TestKit.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <sys/wait.h>

using namespace kiv::test;

namespace {

// Writes firmware texts into a temporary folder, runs the command-line program on them as a child
// process and judges it by exit code, standard output, standard error and the files left behind. A
// text starts as WorkedExample, takes a change, sometimes has its checksum recalculated, and
// becomes a file whose path goes on the command line. Exit code 2 stands for faults in a file's
// contents, 1 for reading or writing that fails, 64 for wrong usage. CliBadFile reuses the
// fixture's Run for a table of broken files.
class CliInspectTest : public TTempDirTest {
protected:
    TRun Run(const std::vector<std::string>& args, const std::string& program = KIV_CLI_PATH)
    {
        return RunProgram(program, args, PathOf("stderr.txt"), 30);
    }
};

TEST_F(CliInspectTest, ValidFileGivesJsonAndImage)
{
    const std::string file = WriteText("ok.kfu", WorkedExample().Xml());
    const std::string bin = PathOf("image.bin");
    const TRun run = Run({"inspect", file, "--json", "--image-out", bin});
    ASSERT_EQ(run.Code, 0) << run.Err;
    // Parsing takes the whole of standard output, so a stray line beside the JSON fails here. The
    // ordered type keeps keys as written, so the comparison below checks their order too.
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
    // WorkedExample has no ParAppBoot; the absent attribute is still reported, as -1.
    EXPECT_EQ(json["header"]["ParAppBoot"], -1);
    // The checksum brings the sum of everything counted to a multiple of 256. Text attributes give
    // 592, the five numbers 78 and the padded page 171 + 127 × 255 = 32556; together 33226, which
    // is 202 modulo 256, and 256 - 202 = 54.
    EXPECT_EQ(json["Checksum"], 54);
    // CountBytes is 1, but the payload length includes the padding to a whole 128-byte page, and
    // the image file has that length too.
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
    // With --json a refusal is still a parseable document on standard output. Its message is the
    // bare reason, without the prefix that standard error carries.
    const auto json = nlohmann::json::parse(sumJson.Out);
    EXPECT_EQ(json["valid"], false);
    EXPECT_EQ(json["error"]["class"], "EInvalidXMLException");
    EXPECT_EQ(json["error"]["message"], "Контрольная сумма не совпадает");

    const TRun number = Run({"inspect", badNumberFile, "--json"});
    EXPECT_EQ(number.Code, 2);
    EXPECT_EQ(nlohmann::json::parse(number.Out)["error"]["class"], "EConvertError");
    EXPECT_NE(number.Err.find("'three'"), std::string::npos) << number.Err;

    // A file that cannot be read at all is no fault of its contents.
    const TRun missing = Run({"inspect", PathOf("missing.kfu")});
    EXPECT_EQ(missing.Code, 1);
    EXPECT_EQ(missing.Err.find("Неверный формат файла"), std::string::npos) << missing.Err;
}

// ---------------------------------------------------------------------------------------
// Every fault in a file's contents is exit code 2 with "Неверный формат файла. " before the
// reason, whichever step of the loader finds it and whichever command loads the file.

struct TBadFileCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits or underscores.
    const char* Name;
    std::function<std::string()> Text;
};

void PrintTo(const TBadFileCase& c, std::ostream* os) { *os << c.Name; }

// Starts from a valid file, so the refusal comes from the change. The checksum stays 54 unless
// Change sets it, so altering a counted attribute can spoil the sum as well.
TFirmwareText Changed(const std::function<void(TFirmwareText&)>& Change)
{
    TFirmwareText f = WorkedExample();
    Change(f);
    return f;
}

// A change that keeps the checksum right, so a later check is the one that refuses.
TFirmwareText Consistent(const std::function<void(TFirmwareText&)>& Change)
{
    TFirmwareText f = Changed(Change);
    // Must follow the change, since it sums the changed values. Two hex digits make one byte, so
    // the 256-digit payload gives 128. A CountBytes of -1 counts as its low byte, 255 instead of
    // 1, which moves the checksum from 54 to 56.
    FixChecksum(f, std::min<std::size_t>(f.Payload.size() / 2, 128));
    return f;
}

std::function<std::string()> Xml(const std::function<void(TFirmwareText&)>& Change,
                                 bool KeepChecksum = false)
{
    // Captures by copy, because Change refers to a temporary that is gone before the returned
    // function runs.
    return [=] { return (KeepChecksum ? Consistent(Change) : Changed(Change)).Xml(); };
}

class CliBadFile : public CliInspectTest, public ::testing::WithParamInterface<TBadFileCase> {};

TEST_P(CliBadFile, IsExitTwoWithTheInvalidFileTextInEveryCommand)
{
    const std::string file = WriteText("bad.kfu", GetParam().Text());
    // The file is loaded before the port is opened, so no device is needed.
    const std::string port = PathOf("no-such-port");
    const std::vector<std::vector<std::string>> commands = {
        {"inspect", file},
        {"inspect", file, "--json"},
        {"check", "--port", port, "--file", file},
        {"write", "--port", port, "--file", file},
        {"write", "--port", port, "--port", port + "2", "--file", file},
        {"compare", "--port", port, "--file", file, "--json"},
    };
    for (const auto& command : commands) {
        const TRun run = Run(command);
        EXPECT_EQ(run.Code, 2) << command[0] << ' ' << command.back() << ": " << run.Err;
        EXPECT_EQ(run.Err.rfind("Неверный формат файла. ", 0), 0u) << command[0] << ": " << run.Err;
        // One line break means one message: two ports must not report the same file twice, and no
        // port error may follow.
        EXPECT_EQ(std::count(run.Err.begin(), run.Err.end(), '\n'), 1) << run.Err;
    }
}

// The table goes from text that is no complete XML document, through absent attributes, malformed
// numbers and damaged payloads, to a wrong checksum. The last four cases hold well-formed numbers
// out of range and keep the checksum right. 3072 pages of 128 bytes are 393216 bytes, and the two
// past-the-image values are each one more.
INSTANTIATE_TEST_SUITE_P(
    Shapes, CliBadFile,
    ::testing::Values(
        TBadFileCase{"NotXml", [] { return std::string("firmware 56, version 20\n"); }},
        TBadFileCase{"Empty", [] { return std::string(); }},
        TBadFileCase{"Truncated",
                     [] {
                         const std::string xml = WorkedExample().Xml();
                         // The text is 510 characters long, so the cut at 255 falls 13 digits into
                         // the payload: the attributes are whole, but the root element is never
                         // closed.
                         return xml.substr(0, xml.size() / 2);
                     }},
        TBadFileCase{"DeclarationOnly", [] { return std::string("<?xml version=\"1.0\"?>\n"); }},
        TBadFileCase{"MissingProcessor", Xml([](TFirmwareText& f) { f.Remove("processor"); })},
        TBadFileCase{"MissingName", Xml([](TFirmwareText& f) { f.Remove("name"); })},
        TBadFileCase{"MissingAppVersion", Xml([](TFirmwareText& f) { f.Remove("AppVersion"); })},
        TBadFileCase{"MissingCountBytes", Xml([](TFirmwareText& f) { f.Remove("CountBytes"); })},
        TBadFileCase{"MissingChecksum", Xml([](TFirmwareText& f) { f.Remove("checksum"); })},
        TBadFileCase{"WordForNumber", Xml([](TFirmwareText& f) { f.Set("bootID", "three"); })},
        TBadFileCase{"NumberWithBlank", Xml([](TFirmwareText& f) { f.Set("revision", "1 "); })},
        TBadFileCase{"HexNumber", Xml([](TFirmwareText& f) { f.Set("deviceID", "0x38"); })},
        TBadFileCase{"NumberOutOfRange",
                     Xml([](TFirmwareText& f) { f.Set("keyID", "99999999999"); })},
        TBadFileCase{"CountBytesNotANumber",
                     Xml([](TFirmwareText& f) { f.Set("CountBytes", "one"); })},
        TBadFileCase{"ChecksumNotANumber", Xml([](TFirmwareText& f) { f.Set("checksum", "x"); })},
        TBadFileCase{"PayloadNotHex", Xml([](TFirmwareText& f) { f.Payload.replace(10, 2, "ZZ"); })},
        TBadFileCase{"PayloadShort", Xml([](TFirmwareText& f) { f.Payload.resize(200); })},
        TBadFileCase{"PayloadMissing", Xml([](TFirmwareText& f) { f.Payload.clear(); })},
        TBadFileCase{"ChecksumMismatch", Xml([](TFirmwareText& f) { f.Set("checksum", "55"); })},
        TBadFileCase{"NegativeCountBytes",
                     Xml([](TFirmwareText& f) { f.Set("CountBytes", "-1"); }, true)},
        TBadFileCase{"NegativeCountPages",
                     Xml([](TFirmwareText& f) { f.Set("CountPages", "-1"); }, true)},
        TBadFileCase{"CountBytesPastTheImage",
                     Xml([](TFirmwareText& f) { f.Set("CountBytes", "393217"); }, true)},
        TBadFileCase{"CountPagesPastTheImage",
                     Xml([](TFirmwareText& f) { f.Set("CountPages", "3073"); }, true)}),
    [](const ::testing::TestParamInfo<TBadFileCase>& Info) { return std::string(Info.param.Name); });

TEST_F(CliInspectTest, ControlCharactersFromTheFileArePrintedEscapedAndCyrillicStays)
{
    // A name that would print a fake line and, on an 8-bit terminal, start a control
    // sequence (CSI, U+009B), then end with DEL.
    const std::string name = "a\nФайл прошивки OK\u009B2J\x7F";
    TFirmwareText f = WorkedExample();
    f.Set("name", "");
    FixChecksum(f, 128);
    // With an empty name the checksum is 191, which is 54 plus the 137 of "X1". A larger sum means
    // a smaller checksum, so the name's low bytes are subtracted. The arithmetic is unsigned and
    // 256 divides its range, so going below zero leaves the remainder right.
    const unsigned checksum = (std::stoul(f.Get("checksum")) + 256 - kiv::Utf16LowByteSum(name)) % 256;
    f.Set("checksum", std::to_string(checksum));
    // Character references are needed because a raw line break in an attribute would be read as a
    // blank. The checksum covers the decoded characters, not the references.
    f.Set("name", "a&#10;Файл прошивки OK&#155;2J&#127;");
    const std::string file = WriteText("name.kfu", f.Xml());

    const TRun human = Run({"inspect", file});
    ASSERT_EQ(human.Code, 0) << human.Err;
    const std::vector<std::string> lines = SplitLines(human.Out);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Файл прошивки OK"), 0) << human.Out;
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "name              a\\x0AФайл прошивки OK\\x9B2J\\x7F"),
              lines.end())
        << human.Out;

    // JSON keeps the text itself, escaped the JSON way.
    const TRun json = Run({"inspect", file, "--json"});
    ASSERT_EQ(json.Code, 0) << json.Err;
    EXPECT_EQ(nlohmann::json::parse(json.Out)["header"]["name"], name);
}

TEST_F(CliInspectTest, OutputThatCannotBeWrittenIsExitOne)
{
    const std::string file = WriteText("ok.kfu", WorkedExample().Xml());
    for (const char* json : {"", " --json"}) {
        // /dev/full can be opened but fails on writing as a full disk does. The redirection needs
        // a shell, so the paths are quoted and the JSON option brings its own leading blank.
        const TRun run = Run({"-c", ShellQuote(KIV_CLI_PATH) + " inspect " + ShellQuote(file) + json +
                                        " >/dev/full"},
                             "/bin/sh");
        EXPECT_EQ(run.Code, 1) << json << ": " << run.Err;
        EXPECT_NE(run.Err.find("Не удалось вывести результат"), std::string::npos) << run.Err;
    }
}

TEST_F(CliInspectTest, ImageOutputNeverReplacesTheInputAndWritesIntoAPipe)
{
    const std::string text = WorkedExample().Xml();
    const std::string file = WriteText("same.kfu", text);
    const TRun same = Run({"inspect", file, "--image-out", file});
    EXPECT_NE(same.Code, 0);
    EXPECT_NE(same.Err.find("это тот же файл"), std::string::npos) << same.Err;
    EXPECT_EQ(FileText(file), text);

    // Standard output is a pipe here: the payload goes into it, ahead of the report.
    const TRun piped = Run({"inspect", file, "--image-out", "/dev/stdout"});
    ASSERT_EQ(piped.Code, 0) << piped.Err;
    ASSERT_GT(piped.Out.size(), 128u);
    EXPECT_EQ(static_cast<unsigned char>(piped.Out[0]), 0xAB);
    EXPECT_EQ(piped.Out.substr(1, 127), std::string(127, '\xFF'));
}

TEST_F(CliInspectTest, UsageErrorsAndHelp)
{
    // No command, an unknown one, a missing file name and an unknown option. No test writes a.kfu,
    // so 64 instead of 1 shows that options are checked before the file is read.
    const std::vector<std::vector<std::string>> usage = {
        {}, {"nosuchcommand"}, {"inspect"}, {"inspect", "a.kfu", "--bogus"}};
    for (const auto& args : usage)
        EXPECT_EQ(Run(args).Code, 64) << (args.empty() ? "(none)" : args[0]);

    const TRun help = Run({"--help"});
    EXPECT_EQ(help.Code, 0);
    EXPECT_NE(help.Out.find("inspect"), std::string::npos);
    // The blanks keep one code from matching inside another: 6 is not found in 64.
    for (const char* code : {" 0 ", " 1 ", " 2 ", " 3 ", " 4 ", " 5 ", " 6 ", " 8 ", "64 "})
        EXPECT_NE(help.Out.find(code), std::string::npos) << code;
}

}  // namespace
