// kivmkpdf: Markdown in, A4 PDF out, with Cyrillic text in an embedded font, pictures taken
// from the Markdown's folder, page numbers, and no half-written output on failure.

#include "ProcessKit.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

namespace fs = std::filesystem;
using kiv::test::CollapseSpaces;
using kiv::test::ReadFile;
using kiv::test::RunProcess;
using kiv::test::TTempFolder;
using kiv::test::WriteFile;

namespace {

// Qt's offscreen platform draws without a display, so the converter can run on a machine that has
// no X or Wayland session.
const std::vector<std::string> Offscreen{"QT_QPA_PLATFORM=offscreen"};

// GoogleTest builds a new fixture object for each test, so each one works in its own Dir and
// cannot see another's output.
class MkPdfTest : public ::testing::Test {
protected:
    // Takes only the arguments after the program name: the list is copied by value so that the
    // converter's path can be put in front. A run gets 60 seconds.
    kiv::test::TProcessResult MkPdf(std::vector<std::string> Arguments)
    {
        Arguments.insert(Arguments.begin(), KIV_MKPDF_PATH);
        return RunProcess(Arguments, std::chrono::seconds(60), Offscreen);
    }

    // The final "-" sends pdftotext's result to standard output, where RunProcess captures it.
    // Spaces are collapsed so that a phrase is found even where the page layout splits or pads it.
    // A failed extraction is only recorded here, because ASSERT cannot be used in a function that
    // returns a value.
    std::string PdfText(const fs::path& Pdf)
    {
        const auto text = RunProcess({KIV_PDFTOTEXT, "-enc", "UTF-8", Pdf.string(), "-"});
        EXPECT_EQ(text.ExitCode, 0) << text.Output;
        return CollapseSpaces(text.Output);
    }

    // A picture next to the Markdown, to be found by its relative name.
    void PutPicture(const std::string& Name)
    {
        // copy_file without options throws when the target exists, so a test can use a given Name
        // only once.
        fs::copy_file(fs::path(KIV_SOURCE_DIR) / "docs/instruction/images/progress.png", Dir.Path() / Name);
    }

    TTempFolder Dir;
};

TEST_F(MkPdfTest, RendersCyrillicTablesPicturesAndNumberedPages)
{
    PutPicture("bar.png");
    std::string markdown =
        "# Проверка связи\n\nИндикатор «Есть связь» зелёный.\n\n"
        "| Индикатор | Значение |\n|---|---|\n| Есть связь | прибор отвечает |\n| Нет связи | прибор молчит |\n\n"
        "- первый пункт\n- второй пункт\n\n```\nkivupdater-cli probe --port /dev/ttyUSB0\n```\n\n"
        "![окно](bar.png)\n\n";
    // Enough paragraphs to run over several pages. The last one, number 149, is looked for below,
    // which shows that the tail was not cut off.
    for (int i = 0; i < 150; ++i)
        markdown += "Абзац номер " + std::to_string(i) + ": съешь же ещё этих мягких французских булок.\n\n";
    WriteFile(Dir.Path() / "guide.md", markdown);
    const fs::path pdf = Dir.Path() / "guide.pdf";

    const auto run = MkPdf({(Dir.Path() / "guide.md").string(), pdf.string(), "--title", "Руководство"});
    ASSERT_EQ(run.ExitCode, 0) << run.Output;

    const std::string text = PdfText(pdf);
    // "Нет связи прибор молчит" spans two cells of one table row, so it also checks that the cells
    // stay together in reading order.
    for (const char* expected : {"Проверка связи", "Индикатор «Есть связь» зелёный.", "Нет связи прибор молчит",
                                 "второй пункт", "kivupdater-cli probe --port /dev/ttyUSB0", "Абзац номер 149"})
        EXPECT_NE(text.find(expected), std::string::npos) << "missing: " << expected;
    // Every page carries "n / total" in its footer (text extraction may drop the spaces).
    std::smatch total;
    // Group 1 takes the total from the first page's footer: " 1 / 5 " gives 5. The leading space
    // keeps "11 / 12" from passing as page 1.
    ASSERT_TRUE(std::regex_search(text, total, std::regex(" 1 ?/ ?(\\d+) "))) << text.substr(0, 400);
    const int pages = std::stoi(total[1]);
    EXPECT_GE(pages, 3);
    const std::string last = std::to_string(pages);
    // On the last page both numbers are equal, as in "5 / 5". That footer may end the text, hence
    // the "$" alternative.
    EXPECT_TRUE(std::regex_search(text, std::regex(" " + last + " ?/ ?" + last + "( |$)")));

    const auto info = RunProcess({KIV_PDFINFO, pdf.string()});
    EXPECT_NE(info.Output.find("A4"), std::string::npos) << info.Output;
    EXPECT_NE(info.Output.find("Руководство"), std::string::npos) << info.Output;
    // pdfinfo pads its labels to a fixed column, so the run of spaces is part of the match.
    EXPECT_NE(info.Output.find("Pages:           " + std::to_string(pages)), std::string::npos) << info.Output;

    // The font travels inside the file: a viewer without DejaVu still shows Cyrillic.
    const auto fonts = RunProcess({KIV_PDFFONTS, pdf.string()});
    // The "yes" right after the encoding is pdffonts' embedded column. Requiring a space after the
    // name keeps DejaVuSans-Bold from matching in place of the regular face.
    EXPECT_TRUE(std::regex_search(fonts.Output, std::regex("DejaVuSans +CID TrueType +Identity-H +yes")))
        << fonts.Output;
    // A picture leaves nothing for pdftotext to find, so the file size stands in for it.
    EXPECT_GT(fs::file_size(pdf), 20000u) << "the picture is missing";
}

struct TFailure {
    const char* Name;
    std::vector<std::string> Arguments;  // "@" stands for the temporary folder
    // In the cases below, 1 goes with input that cannot be converted and 64 with a wrong command
    // line.
    int ExitCode;
    const char* Says;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in TFailure's namespace.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const TFailure& Failure, std::ostream* Out) { *Out << Failure.Name; }

class MkPdfFailureTest : public MkPdfTest, public ::testing::WithParamInterface<TFailure> {};

TEST_P(MkPdfFailureTest, FailsAndLeavesTheOldOutputAlone)
{
    WriteFile(Dir.Path() / "ok.md", "# Заголовок\n\nТекст.\n");
    WriteFile(Dir.Path() / "hole.md", "# Заголовок\n\n![нет](absent.png)\n");
    const fs::path output = Dir.Path() / "out.pdf";
    // Written before the run, so the final comparison shows any attempt to replace, truncate or
    // delete it.
    WriteFile(output, "previous contents");

    std::vector<std::string> arguments;
    for (std::string argument : GetParam().Arguments) {
        // Turns "@out.pdf" into the full path of out.pdf in Dir. front() needs at least one
        // character, so no argument in the table may be empty.
        if (argument.front() == '@')
            argument = (Dir.Path() / argument.substr(1)).string();
        arguments.push_back(argument);
    }
    const auto run = MkPdf(arguments);
    EXPECT_EQ(run.ExitCode, GetParam().ExitCode) << run.Output;
    EXPECT_NE(run.Output.find(GetParam().Says), std::string::npos) << run.Output;
    EXPECT_EQ(ReadFile(output), "previous contents");
}

// The lambda turns Name into the test's suffix, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, MkPdfFailureTest,
    ::testing::Values(
        TFailure{"MissingInput", {"@absent.md", "@out.pdf"}, 1, "absent.md"},
        TFailure{"MissingPicture", {"@hole.md", "@out.pdf"}, 1, "absent.png"},
        TFailure{"UnknownFont", {"@ok.md", "@out.pdf", "--font", "No Such Family 123"}, 1, "No Such Family 123"},
        TFailure{"OneArgument", {"@ok.md"}, 64, "input output"},
        TFailure{"UnknownOption", {"@ok.md", "@out.pdf", "--colour"}, 64, "colour"}),
    [](const auto& Info) { return std::string(Info.param.Name); });

}  // namespace
