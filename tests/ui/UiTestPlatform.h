#pragma once
// What the window tests do their platform's way: keep the user's own settings and data
// folder out of reach, and point the data folder (where an error report goes when the
// program's folder cannot be written) somewhere else.
// Linux: XDG_CONFIG_HOME and XDG_DATA_HOME. Windows: HKEY_CURRENT_USER redirected to a private
// key for the whole run, whose shell folder value "Local AppData" names the data folder.

#include <filesystem>
#include <string>

namespace kiv::test {

// Before the application object is made: settings and data folder under Private.
void IsolateUser(const std::filesystem::path& Private);
// After the run: the redirection undone (Windows).
void RestoreUser();

// The user's data folder of this run, UTF-8.
std::string UserDataFolder();
void SetUserDataFolder(const std::string& Folder);

}  // namespace kiv::test
