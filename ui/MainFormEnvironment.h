#pragma once
// TMainFormEnvironment: what the main window takes from the world, so that tests can put
// fakes in: the boxes and file dialogs, the store of per-user values, the port list, the
// program file (settings.xml and error reports belong in its folder), the delay before an
// operation starts, and the settings document built into the program.
// Errors: none; a missing built-in document is an empty text. Threads: GUI thread.

#include "SettingsUpdaterUnit.h"
#include "UserDialogsUnit.h"

#include <memory>
#include <string>

namespace kiv {

// What the window takes from the world; tests put fakes in.
struct TMainFormEnvironment {
    std::shared_ptr<IUserDialogs> Dialogs;
    std::shared_ptr<IUserValueStore> Store;
    std::shared_ptr<IPortLister> Ports;
    // The program file: settings.xml and error reports belong in its folder. Empty: the
    // running program.
    std::string ProgramFile;
    // Where an image is proposed until one has been saved: the user's documents. Empty: the
    // home folder.
    std::string DocumentsFolder;
    // From showing the progress dialog to starting its operation.
    int ProgressDelayMs = 300;

    // Qt's boxes and file dialogs, the QSettings store, the serial ports with the
    // simulator's links, the running program, the user's documents folder.
    static TMainFormEnvironment Standard();
    // The settings document built into the program, the default that settings.xml beside
    // the program replaces; empty when the resource is missing, which the settings then
    // report as an unreadable document.
    static std::string DefaultSettingsDocument();
};

}  // namespace kiv
