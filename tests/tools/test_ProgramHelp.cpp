// Every program's --help and usage errors speak Russian, as the rest of the program does.
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kiv::test;

// Runs the programs as child processes and checks what a user sees: exit code, standard output and
// standard error. One table, built by Programs(), lists the help invocations, which must end with
// 0 and print Russian on standard output. A second table, local to the usage test, pairs wrong
// command lines with the message expected on standard error and code 64. Both tests loop over
// their table through RunProgram, and expectations don't stop the loop, so one run can report
// several programs.
struct TProgram {
    const char* Name;
    std::string Path;
    std::vector<std::string> Help;
};

std::vector<TProgram> Programs()
{
    std::vector<TProgram> programs = {
        {"kivupdater-cli", KIV_CLI_PATH, {"--help"}},
        {"kivupdater-cli write", KIV_CLI_PATH, {"write", "--help"}},
        {"kivsim", KIVSIM_PATH, {"--help"}},
        {"kivmkfw", KIVMKFW_PATH, {"--help"}},
    };
#ifdef KIVMKPDF_PATH
    // Only a build that defines KIVMKPDF_PATH has this row, so the tests still compile and cover
    // the others without it.
    programs.push_back({"kivmkpdf", KIVMKPDF_PATH, {"--help"}});
#endif
    return programs;
}

class ProgramHelp : public TTempDirTest {};

TEST_F(ProgramHelp, IsRussianInEveryProgram)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);  // kivmkpdf starts a GUI application
    for (const TProgram& program : Programs()) {
        const TRun run = RunProgram(program.Path, program.Help, PathOf("err.txt"), 30);
        EXPECT_EQ(run.Code, 0) << program.Name << ": " << run.Err;
        EXPECT_NE(run.Out.find("Использование: "), std::string::npos) << program.Name << run.Out;
        EXPECT_NE(run.Out.find("показать эту справку и выйти"), std::string::npos) << program.Name;
        // The spaces in " TEXT" and " INT " matter: a bare INT would also match inside a longer
        // word such as PRINT.
        for (const char* english : {"Usage", "Options", "OPTIONS", "Print this help", "Displays",
                                    "Subcommands", "REQUIRED", " TEXT", " INT "})
            EXPECT_EQ(run.Out.find(english), std::string::npos) << program.Name << ": " << english;
    }
}

TEST_F(ProgramHelp, UsageErrorsAreRussian)
{
    // Message is a fragment looked up with find, so the wording around it may change. The test
    // creates none of the named files: each row expects a complaint about the arguments
    // themselves.
    const struct {
        std::string Path;
        std::vector<std::string> Args;
        std::string Message;
    } cases[] = {
        {KIV_CLI_PATH, {"write", "--file", "a.kfu"}, "не указан обязательный параметр --port"},
        {KIV_CLI_PATH, {}, "не указана команда"},
        {KIV_CLI_PATH, {"inspect", "a.kfu", "b.kfu"}, "лишние аргументы: b.kfu"},
        {KIV_CLI_PATH, {"probe", "--port", "a", "--port", "b"},
         "параметр --port можно указать только один раз"},
        // One port in two spellings would share one line between two writers.
        {KIV_CLI_PATH, {"write", "--file", "a.kfu", "--port", "ttyUSB0", "--port", "/dev/ttyUSB0"},
         "порт /dev/ttyUSB0 указан дважды"},
        {KIV_CLI_PATH, {"write", "--file", "", "--port", "ttyUSB0"}, "--file: пустое имя файла"},
        {KIV_CLI_PATH, {"read", "--port", "ttyUSB0", "--out", ""}, "--out: пустое имя файла"},
        {KIVSIM_PATH, {"--version"}, "у параметра --version нет значения"},
        {KIVMKFW_PATH, {"--out", "x.kfu", "--processor", "два", "--deviceID", "56"},
         "неверное значение: --processor"},
    };
    for (const auto& c : cases) {
        const TRun run = RunProgram(c.Path, c.Args, PathOf("err.txt"), 30);
        EXPECT_EQ(run.Code, 64) << c.Message << ": " << run.Err;
        EXPECT_NE(run.Err.find(c.Message), std::string::npos) << run.Err;
        EXPECT_NE(run.Err.find("Справка: --help"), std::string::npos) << run.Err;
        EXPECT_EQ(run.Err.find("Run with"), std::string::npos) << run.Err;
    }
}

}  // namespace
