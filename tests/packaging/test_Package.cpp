// The Debian package, made by cpack from the built tree (no rebuild: with Ninja cpack only
// runs the install rules), unpacked into a scratch root and looked at there.

#include "ProcessKit.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using kiv::test::ReadFile;
using kiv::test::RunProcess;
using kiv::test::TTempFolder;

namespace {

// One package build serves every check: making it is the slow part.
struct TPackage {
    // Deb and Root point into this folder, so they are of use only while the TPackage lives.
    TTempFolder Scratch;
    // Collects the output of cpack and then of dpkg-deb, to be shown if no package can be
    // examined.
    std::string Log;
    fs::path Deb;
    // Stays empty unless both building and unpacking succeeded, so it doubles as the success flag.
    fs::path Root;

    // Does not report failure itself, since ASSERT cannot be used in a constructor. It stops at
    // the first step that fails and leaves Root empty for the test to check.
    TPackage()
    {
        const fs::path out = Scratch.Path() / "out";
        // -B puts the package into the scratch folder instead of the build tree, so a .deb left
        // from an earlier build cannot be picked up by mistake.
        const auto cpack = RunProcess({KIV_CPACK, "-G", "DEB", "--config", std::string(KIV_BUILD_DIR) + "/CPackConfig.cmake",
                                       "-B", out.string()},
                                      std::chrono::seconds(240));
        Log = cpack.Output;
        if (cpack.ExitCode != 0)
            return;
        for (const auto& entry : fs::directory_iterator(out))
            if (entry.path().extension() == ".deb")
                Deb = entry.path();
        if (Deb.empty())
            return;
        // -x only extracts the files: it needs no root rights, runs no maintainer scripts and
        // leaves the system's package database alone.
        const auto unpack = RunProcess({KIV_DPKG_DEB, "-x", Deb.string(), (Scratch.Path() / "root").string()});
        Log += unpack.Output;
        if (unpack.ExitCode == 0)
            Root = Scratch.Path() / "root";
    }

    // Reads one control field from the .deb itself, because -x does not extract control data into
    // Root. The trailing newline is cut so that values can be compared exactly: "kivupdater\n"
    // becomes "kivupdater".
    std::string Field(const std::string& Name) const
    {
        const auto field = RunProcess({KIV_DPKG_DEB, "-f", Deb.string(), Name});
        EXPECT_EQ(field.ExitCode, 0) << field.Output;
        std::string value = field.Output;
        while (!value.empty() && value.back() == '\n')
            value.pop_back();
        return value;
    }
};

// Asks for the execute bit of other users, since an installed program must start for everyone and
// not just for its owner. A missing path gives false.
bool IsExecutableFile(const fs::path& Path)
{
    struct stat info {};
    return ::stat(Path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXOTH);
}

// Splits each line at its first "=", so later ones stay in the value. Lines without one, such as
// group headings, are skipped, groups are not told apart, and a repeated key keeps its last value.
std::map<std::string, std::string> DesktopEntry(const std::string& Text)
{
    std::map<std::string, std::string> keys;
    std::istringstream lines(Text);
    for (std::string line; std::getline(lines, line);)
        if (const auto equals = line.find('='); equals != std::string::npos)
            keys[line.substr(0, equals)] = line.substr(equals + 1);
    return keys;
}

void ProgramsAreWhereThePathFindsThem(const TPackage& Package)
{
    const fs::path& Root = Package.Root;
    std::vector<std::string> programs{"kivupdater-cli", "kivsim", "kivmkfw"};
    // An ordinary if on a build setting: both branches are compiled in every configuration.
    if (KIV_WITH_WINDOW) {
        programs.push_back("KivUpdater");
        programs.push_back("KivStation");
    }
    for (const std::string& program : programs)
        EXPECT_TRUE(IsExecutableFile(Root / "usr/bin" / program)) << program;
    if (KIV_WITH_WINDOW) {
        // The station's window has a menu entry of its own.
        const fs::path station = Root / "usr/share/applications/kivstation.desktop";
        // A failed ASSERT leaves only this function, so the test goes on with its other sections.
        ASSERT_TRUE(fs::is_regular_file(station));
        EXPECT_EQ(DesktopEntry(ReadFile(station))["Exec"], "KivStation");
    }
}

void DesktopEntryStartsTheWindowBesideItsInstructionWithItsIcon(const TPackage& Package)
{
    const fs::path& Root = Package.Root;
    const fs::path entryFile = Root / "usr/share/applications/kivupdater.desktop";
    ASSERT_TRUE(fs::is_regular_file(entryFile));
    // Not const, because operator[] inserts missing keys. An absent key reads as an empty string
    // and fails its comparison.
    auto keys = DesktopEntry(ReadFile(entryFile));
    EXPECT_EQ(keys["Type"], "Application");
    EXPECT_EQ(keys["Exec"], "KivUpdater");
    EXPECT_TRUE(IsExecutableFile(Root / "usr/bin" / keys["Exec"]));
    // Items in a desktop entry's list end with a semicolon, so it is matched as part of the name.
    EXPECT_NE(keys["Categories"].find("Utility;"), std::string::npos);
    EXPECT_NE(keys["Categories"].find("Electronics;"), std::string::npos);

    // Help opens instr_KIV_Updater.pdf from the working folder the entry starts the window in.
    ASSERT_EQ(keys["Path"], "/usr/share/kivupdater");
    // The leading slash has to go: joining Root with an absolute path would discard Root and read
    // the host's own /usr/share/kivupdater.
    const std::string pdf = ReadFile(Root / keys["Path"].substr(1) / "instr_KIV_Updater.pdf");
    EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
    // Byte for byte the instruction from the build, not just some PDF of that name.
    EXPECT_EQ(pdf, ReadFile(KIV_INSTRUCTION_PDF));

    // Icon holds a theme name without folder or extension, so the file is found by adding ".svg"
    // to it.
    const std::string icon = ReadFile(Root / "usr/share/icons/hicolor/scalable/apps" / (keys["Icon"] + ".svg"));
    EXPECT_NE(icon.find("<svg"), std::string::npos) << "icon " << keys["Icon"];
}

void ControlNamesThePackageAndItsDependencies(const TPackage& Package)
{
    EXPECT_EQ(Package.Field("Package"), "kivupdater");
    EXPECT_EQ(Package.Field("Version"), KIV_PROJECT_VERSION);
    const std::string depends = Package.Field("Depends");
    // From dpkg-shlibdeps: the libraries the programs are linked with.
    for (const char* library : {"libc6", "libstdc++6", "libpugixml1v5"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    if (KIV_WITH_WINDOW) {
        EXPECT_NE(depends.find("libqt6widgets6"), std::string::npos) << depends;
        // Loaded at run time, so declared by hand: without it the window cannot start.
        EXPECT_NE(depends.find("qt6-qpa-plugins"), std::string::npos) << depends;
        // Qt's Russian texts for its standard dialogs.
        EXPECT_NE(depends.find("qt6-translations-l10n"), std::string::npos) << depends;
    }
}

void InstalledCommandLineToolsWork(const TPackage& Package)
{
    // The programs run straight from the unpacked tree, with shared libraries taken from the host.
    const fs::path bin = Package.Root / "usr/bin";
    const auto help = RunProcess({(bin / "kivupdater-cli").string(), "--help"});
    EXPECT_EQ(help.ExitCode, 0) << help.Output;
    for (const char* command : {"inspect", "probe", "check", "write", "compare", "read"})
        EXPECT_NE(help.Output.find(command), std::string::npos) << command;

    // The packaged writer and reader agree on a firmware file.
    const fs::path firmware = Package.Scratch.Path() / "sample.kfu";
    const auto made = RunProcess({(bin / "kivmkfw").string(), "--out", firmware.string(), "--processor", "2",
                                  "--deviceID", "56", "--ParAppBoot", "65535", "--count", "1024"});
    // Without the file there is nothing to inspect, so this one is fatal.
    ASSERT_EQ(made.ExitCode, 0) << made.Output;
    const auto inspected = RunProcess({(bin / "kivupdater-cli").string(), "inspect", firmware.string()});
    EXPECT_EQ(inspected.ExitCode, 0) << inspected.Output;

    // Asking for help is enough to show that the simulator starts, and it ends by itself.
    const auto simulator = RunProcess({(bin / "kivsim").string(), "--help"});
    EXPECT_EQ(simulator.ExitCode, 0) << simulator.Output;
}

TEST(Package, DebInstallsProgramsInstructionAndDesktopEntry)
{
    const TPackage package;
    // Must come first: with an empty Root the checks would look at paths relative to the current
    // folder.
    ASSERT_FALSE(package.Root.empty()) << "no package made or unpacked:\n" << package.Log;
    {
        // Adds the section's name to failures reported inside the helper. The braces end the trace
        // before the next section.
        SCOPED_TRACE("programs");
        ProgramsAreWhereThePathFindsThem(package);
    }
    if (KIV_WITH_WINDOW) {
        SCOPED_TRACE("desktop entry");
        DesktopEntryStartsTheWindowBesideItsInstructionWithItsIcon(package);
    }
    {
        SCOPED_TRACE("control");
        ControlNamesThePackageAndItsDependencies(package);
    }
    {
        SCOPED_TRACE("installed tools");
        InstalledCommandLineToolsWork(package);
    }
}

}  // namespace
