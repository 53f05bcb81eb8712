/*
 * Overrides environment variables of this process, which UserDataFolder reads back at each call.
 */
#include "UiTestPlatform.h"

#include <cstdlib>

namespace kiv::test {

void IsolateUser(const std::filesystem::path& Private)
{
    ::setenv("XDG_CONFIG_HOME", Private.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (Private / "data").c_str(), 1);
}

// Nothing to undo: the changed environment ends with the process.
void RestoreUser() {}

std::string UserDataFolder()
{
    const char* folder = std::getenv("XDG_DATA_HOME");
    return folder != nullptr ? folder : "";
}

void SetUserDataFolder(const std::string& Folder) { ::setenv("XDG_DATA_HOME", Folder.c_str(), 1); }

}  // namespace kiv::test
