/*
 * Checks which folder holds the simulator's port links and which of its entries are listed. The
 * folder cases change XDG_RUNTIME_DIR through a scoped guard, while the listing case builds a real
 * folder of links in a temporary directory and asks for the list under changing conditions.
 */
#include "SimulatorPorts.h"
#include "SettingsTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

using namespace kiv;

namespace {

// Sets or clears an environment variable for one scope.
class TScopedEnv {
public:
    TScopedEnv(const char* Name, const char* Value) : Name_(Name)
    {
        // Copied into a string first, because setenv may invalidate the pointer getenv returned.
        if (const char* old = std::getenv(Name)) Old_ = old;
        if (Value) ::setenv(Name, Value, 1);
        else ::unsetenv(Name);
    }
    ~TScopedEnv()
    {
        // A variable that was unset before is unset again, not left as an empty text.
        if (Old_) ::setenv(Name_, Old_->c_str(), 1);
        else ::unsetenv(Name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the guard; a literal does.
    const char* Name_;
    std::optional<std::string> Old_;
};

TEST(SimulatorPortFolder, RuntimeFolderOrPerUserTmpFolder)
{
    const std::string fallback = "/tmp/kivsim-" + std::to_string(::getuid());
    const std::pair<const char*, std::string> cases[] = {
        {"/run/user/1000", "/run/user/1000/kivsim"},
        {"/run/user/1000/", "/run/user/1000/kivsim"},
        {"relative/dir", fallback},
        {"", fallback},
        {nullptr, fallback},
    };
    for (const auto& [runtime, expected] : cases) {
        TScopedEnv env("XDG_RUNTIME_DIR", runtime);
        EXPECT_EQ(SimulatorPortFolder(), expected) << (runtime ? runtime : "(unset)");
    }
}

TEST(SimulatorPorts, LiveLinksSortedByNameDeadOnesAndOtherFilesLeftOut)
{
    kiv::test::TTempDir dir;
    const std::string target = dir.File("pty");
    kiv::test::WriteWholeFile(target, "");
    const std::string folder = dir.File("kivsim");
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/kivsim-20").c_str()), 0);
    ASSERT_EQ(::symlink(target.c_str(), (folder + "/kivsim-100").c_str()), 0);
    ASSERT_EQ(::symlink(dir.File("gone").c_str(), (folder + "/kivsim-dead").c_str()), 0);
    kiv::test::WriteWholeFile(folder + "/notes.txt", "");

    // The order is by text: "kivsim-100" precedes "kivsim-20" because '1' sorts before '2'.
    EXPECT_EQ(ListSimulatorPorts(folder),
              (std::vector<std::string>{folder + "/kivsim-100", folder + "/kivsim-20"}));
    EXPECT_TRUE(ListSimulatorPorts(dir.File("missing")).empty());

    // A folder others may write to could hold links planted by anyone.
    ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
    // The same two links were listed under mode 0700, so the mode alone empties the list.
    EXPECT_TRUE(ListSimulatorPorts(folder).empty());
}

}  // namespace
