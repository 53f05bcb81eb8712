/*
 * Reads the linked device's newest journal row in another thread and puts it into the main
 * window's label, and opens the journal dialog preset to the same device. Both paths name the
 * device through LinkedMac, which gives nothing until a full block was read and its MAC names one
 * device. Readings are numbered by Asked_: hiding the line or asking again raises the number, so
 * an answer still on its way no longer matches and is dropped.
 */
#include "JournalPanel.h"

#include "JournalDialog.h"
#include "JournalReader.h"
#include "JournalRows.h"
#include "JournalWords.h"
#include "KivApplicationUnit.h"
#include "LinkPresenter.h"
#include "MainFormUnit.h"
#include "OffThread.h"
#include "Trace.h"
#include "UiCommonUnit.h"

#include <QPushButton>
#include <QStandardPaths>

#include <optional>

namespace kiv {
namespace {

// The MAC that names the linked device, when its block was read and the MAC was ever set.
std::optional<std::uint32_t> LinkedMac(TKivUpdater& Updater)
{
    if (!Updater.GetConnected() || Updater.GetDeviceHeaderSource() != TBootHeaderSource::FullBlock)
        return std::nullopt;
    const auto mac = static_cast<std::uint32_t>(Updater.GetDeviceHeader().MAC);
    return MacNamesOneDevice(mac) ? std::optional(mac) : std::nullopt;
}

// Runs outside the window's thread, so it works on plain values only. No row for MAC and a failed
// reading both come back as nullopt, and the caller hides the line for either.
std::optional<TJournalEntry> LastRowOf(const std::string& File, std::uint32_t MAC)
{
    try {
        TJournalReader reader(File);
        TJournalFilter filter;
        filter.MAC = MAC;
        filter.NewestFirst = true;
        std::optional<TJournalEntry> last;
        // Newest first, the first row is the answer; returning false stops there, as a further row
        // would overwrite it with an older one.
        reader.Each(filter, [&last](const TJournalEntry& Row) {
            last = Row;
            return false;
        });
        return last;
    } catch (const std::exception& e) {
        Trace(std::string("Журнал: последняя операция прибора не прочитана: ") + e.what());
        return std::nullopt;
    }
}

}  // namespace

TJournalPanel::TJournalPanel(TMainForm& Window) : QObject(&Window), Window_(Window)
{
    QLabel* line = Window_.lastOperationValue;
    // A long file name is cut by the window's edge rather than widening the window.
    line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    QPalette palette = line->palette();
    palette.setColor(QPalette::WindowText, Qt::darkGray);
    line->setPalette(palette);
    connect(Window_.journalButton, &QPushButton::clicked, this,
            [this] { RunGuarded(&Window_, [this] { OpenJournal(); }); });
}

void TJournalPanel::HideLastOperation()
{
    // Without a new number, a reading already under way would show the line again after this hide.
    ++Asked_;
    Window_.lastOperationValue->hide();
}

void TJournalPanel::ShowLastOperation()
{
    // Taken before the checks below, so an early return also outdates earlier readings: with
    // reading 5 under way, this call makes Asked_ 6 and answer 5 is dropped.
    const std::uint64_t asked = ++Asked_;
    const auto service = Window_.Journal().Service();
    const std::optional<std::uint32_t> mac = LinkedMac(Window_.Updater());
    if (!mac || !service || !service->Enabled()) {
        Window_.lastOperationValue->hide();
        return;
    }
    RunOffThread<std::optional<TJournalEntry>>(
        this, [file = service->Location().File, mac = *mac] { return LastRowOf(file, mac); },
        [this, asked, mac](std::optional<TJournalEntry> Last) {
            // The MAC is compared again because the link can change without a new reading being
            // asked for. An empty optional differs from any MAC, so a lost link drops the answer
            // too.
            if (asked != Asked_ || LinkedMac(Window_.Updater()) != mac)
                return;
            Window_.lastOperationValue->setText(Last ? LastOperationWords(*Last) : QString());
            Window_.lastOperationValue->setToolTip(Last ? Q(Last->Message) : QString());
            Window_.lastOperationValue->setVisible(Last.has_value());
            emit LastOperationRead();
        });
}

void TJournalPanel::OpenJournal()
{
    Window_.Journal().Open(Window_.Settings().Journal());
    const auto service = Window_.Journal().Service();
    if (!service || !service->Enabled()) {
        Window_.Dialogs().Information(&Window_, QStringLiteral("Журнал"),
                                      QStringLiteral("Журнал не ведётся: в настройке Journal (или KIV_JOURNAL) указано none."));
        return;
    }
    TJournalDialogSource source;
    source.File = service->Location().File;
    source.Service = service;
    source.DeviceMAC = LinkedMac(Window_.Updater());
    if (source.DeviceMAC) {
        const TBootHeader& header = Window_.Updater().GetDeviceHeader();
        // The MAC is formatted apart, so that toUpper leaves the device's name alone: 0x1a2b
        // becomes 00001A2B.
        source.DeviceText = QStringLiteral("%1, MAC %2")
                                .arg(DeviceTypeName(Window_.Settings(), header.AppDeviceID),
                                     QStringLiteral("%1").arg(*source.DeviceMAC, 8, 16, QLatin1Char('0')).toUpper());
    }
    source.ExportFolder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    TJournalDialog dialog(std::move(source), Window_.Dialogs(), &Window_);
    Window_.Dialogs().Exec(dialog);
}

}  // namespace kiv
