#pragma once
// TOperationRunner: runs the main window's long device operations (a write with its
// verification, a comparison, a read of the device into an image file) inside the modal
// progress dialog, and shows what they bring. Run shows the dialog, whose worker starts the
// operation shortly after, and returns once the dialog has closed; Step moves the dialog's
// bar and status as the worker's steps reach the window's thread; the dialog hands each
// result to WriteFinished, CompareFinished or ImageRead. The runner owns the cancel request
// the worker reads after each page, the reference to the dialog while it exists (at most one:
// the dialog is modal), the device a write was asked for, the name of the image file being
// read and the image's XML document.
// Errors: Run and the result handlers let exceptions pass (a file that cannot be saved, a
// box's own failure); the operation's own errors reach the application's handler through
// the dialog. Threads: GUI thread, apart from the cancel request, which the worker reads.

#include "CancelRequestUnit.h"
#include "CommonTypesUnit.h"
#include "KivUpdaterUnit.h"
#include "WriteVerifyUnit.h"

#include <pugixml.hpp>

#include <QPointer>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

class TKivUpdater;
class TMainForm;
class TProgressForm;

class TOperationRunner {
public:
    explicit TOperationRunner(TMainForm& MainForm) : MainForm_(MainForm) {}

    // Shows the progress dialog for Operation (a TProgressForm operation code), with Status
    // above a bar of Maximum steps, until it closes. Clears the cancel request first. A write
    // goes to the device the updater knows now (its type and MAC), and no other; a read saves
    // the image into ImageFile.
    void Run(int Operation, const QString& Status, int Maximum, std::string ImageFile = {});
    // One step of the running operation: a Text that is not empty becomes the status, and the
    // bar stands at Position. A Total of 0 asks the dialog to close. Nothing without a dialog.
    void Step(std::int32_t Position, std::int32_t Total, const std::string& Text);
    // Asks an open dialog to close (it does when the running operation returns).
    void Close() { Step(0, 0, std::string()); }

    // The results, called in the window's thread while the dialog is still on screen.
    // A write's: after its verification the match ("Запись прошивки успешно завершена!") or
    // the differences; a verification stopped by Cancel, or a write cancelled before its first
    // page, is said so; a write cancelled between pages says nothing (the state memo warns).
    void WriteFinished(TKivUpdater& Sender, const TWriteVerifyResult& Result);
    // The match box, or the differences dialog (three texts a byte: address, file, device).
    void CompareFinished(TKivUpdater& Sender, const std::vector<std::string>& Differences);
    // Saves the image with the device's header values under the settings' field tags (the
    // window keeps those values for the full information dialog), then says where.
    void ImageRead(TKivUpdater& Sender, const TImage& Image);

    TProgressForm* Form() const;
    // Any thread: the operation's worker reads it after each page.
    TCancelRequest& Cancel() { return Cancel_; }
    bool CancelRequested() const { return Cancel_.Requested(); }
    // The device a write was asked for; none for the other operations.
    const std::optional<TDeviceIdentity>& WriteTarget() const { return WriteTarget_; }

private:
    TMainForm& MainForm_;
    TCancelRequest Cancel_;
    std::optional<TDeviceIdentity> WriteTarget_;
    QPointer<TProgressForm> Progress_;
    std::string ImageFileName_;
    pugi::xml_document ImageDocument_;
};

}  // namespace kiv
