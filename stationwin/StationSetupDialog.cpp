/*
 * Lets the operator edit the station's start options in a form and keeps them in QSettings between
 * runs. The constructor fills the widgets from the settings; Options reads the widgets back, and
 * accept stores the result only when it is complete. Kept builds options straight from the
 * settings without showing a dialog. Both routes end in ToOptions, so one rule decides whether a
 * set-up is complete.
 */
#include "StationSetupDialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace kiv::stationwin {
namespace {

// The constructor, accept and Kept share these keys: after a rename, a choice stored under the old
// key is no longer found.
const QString FilesKey = QStringLiteral("setup/files");
const QString PortsKey = QStringLiteral("setup/ports");
const QString AutoPortsKey = QStringLiteral("setup/autoPorts");
const QString JournalKey = QStringLiteral("setup/journal");

// Turns plain lists, from the widgets or from the settings, into start options. Fields other than
// Files, Ports, AutoPorts and Journal.Location stay as the caller had them.
bool ToOptions(const QStringList& Files, const QStringList& Ports, bool AutoPorts, const QString& Journal,
               cli::TStationOptions& Options)
{
    // Checked before anything is written, so a false return leaves Options untouched. One file and
    // no ports passes only with AutoPorts set.
    if (Files.isEmpty() || (Ports.isEmpty() && !AutoPorts))
        return false;
    Options.Files.clear();
    for (const QString& file : Files)
        Options.Files.push_back(file.toStdString());
    Options.Ports.clear();
    Options.AutoPorts = AutoPorts;
    // With AutoPorts the list stays empty, even when the caller passed ports.
    if (!AutoPorts)
        for (const QString& port : Ports)
            Options.Ports.push_back(port.toStdString());
    // An empty Journal leaves Location at the value it came with.
    if (!Journal.isEmpty())
        Options.Journal.Location = Journal.toStdString();
    return true;
}

}  // namespace

// Settings is held by reference and must outlive the dialog. The widgets start without a parent;
// the layouts hand them to the dialog, which then owns and deletes them.
TStationSetupDialog::TStationSetupDialog(QSettings& Settings, QWidget* Parent)
    : QDialog(Parent), Settings_(Settings), Files_(new QListWidget), Ports_(new QPlainTextEdit),
      AutoPorts_(new QCheckBox(QStringLiteral("все USB-адаптеры, в том числе подключённые позже"))),
      Journal_(new QLineEdit)
{
    setWindowTitle(QStringLiteral("Настройка станции"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    auto* files = new QVBoxLayout;
    files->addWidget(Files_);
    auto* fileButtons = new QHBoxLayout;
    auto* add = new QPushButton(QStringLiteral("Добавить файл…"));
    auto* remove = new QPushButton(QStringLiteral("Убрать"));
    fileButtons->addWidget(add);
    fileButtons->addWidget(remove);
    fileButtons->addStretch(1);
    files->addLayout(fileButtons);
    form->addRow(QStringLiteral("Файлы прошивки:"), files);
    Ports_->setPlaceholderText(QStringLiteral("по порту на строку"));
    form->addRow(QStringLiteral("Порты:"), Ports_);
    form->addRow(QString(), AutoPorts_);
    Journal_->setPlaceholderText(QStringLiteral("по умолчанию — журнал этого компьютера"));
    form->addRow(QStringLiteral("Журнал:"), Journal_);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);

    Files_->addItems(Settings_.value(FilesKey).toStringList());
    Ports_->setPlainText(Settings_.value(PortsKey).toStringList().join(QLatin1Char('\n')));
    AutoPorts_->setChecked(Settings_.value(AutoPortsKey, false).toBool());
    // Set by hand, because toggled is not connected yet when the stored tick is restored above.
    Ports_->setEnabled(!AutoPorts_->isChecked());
    Journal_->setText(Settings_.value(JournalKey).toString());

    connect(add, &QPushButton::clicked, this, [this] {
        const QStringList chosen = QFileDialog::getOpenFileNames(
            this, QStringLiteral("Файлы прошивки"), QString(), QStringLiteral("Прошивки (*.kfu)"));
        // A cancelled file dialog gives an empty list and adds nothing. A file already listed is
        // passed over, so choosing it twice keeps one entry.
        for (const QString& file : chosen)
            if (Files_->findItems(file, Qt::MatchExactly).isEmpty())
                Files_->addItem(file);
    });
    // Deleting an item also takes it out of the list. With no current item the pointer is null and
    // delete does nothing.
    connect(remove, &QPushButton::clicked, this, [this] { delete Files_->currentItem(); });
    connect(AutoPorts_, &QCheckBox::toggled, Ports_, [this](bool On) { Ports_->setEnabled(!On); });
    connect(buttons, &QDialogButtonBox::accepted, this, &TStationSetupDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &TStationSetupDialog::reject);
}

bool TStationSetupDialog::Options(cli::TStationOptions& Options) const
{
    QStringList files;
    for (int i = 0; i < Files_->count(); ++i)
        files << Files_->item(i)->text();
    const QStringList ports = Ports_->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Skipping empty parts still lets through lines made of spaces, hence the second test: " COM3
    // ", "", "  ", "COM4" become "COM3" and "COM4".
    QStringList trimmed;
    for (const QString& port : ports)
        if (!port.trimmed().isEmpty())
            trimmed << port.trimmed();
    return ToOptions(files, trimmed, AutoPorts_->isChecked(), Journal_->text().trimmed(), Options);
}

void TStationSetupDialog::accept()
{
    cli::TStationOptions options;
    // Returning without QDialog::accept keeps the dialog open with its entries, and the stored
    // set-up stays as it was.
    if (!Options(options)) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Укажите хотя бы один файл и хотя бы один порт."));
        return;
    }
    QStringList files;
    for (const std::string& file : options.Files)
        files << QString::fromStdString(file);
    QStringList ports;
    for (const std::string& port : options.Ports)
        ports << QString::fromStdString(port);
    Settings_.setValue(FilesKey, files);
    Settings_.setValue(PortsKey, ports);
    Settings_.setValue(AutoPortsKey, options.AutoPorts);
    // Taken from the field, not from options, so that a journal left empty is stored as empty and
    // not as whatever Location holds by default.
    Settings_.setValue(JournalKey, Journal_->text().trimmed());
    QDialog::accept();
}

// On a first start the keys are absent, the lists come back empty and AutoPorts is false, so
// ToOptions returns false.
bool TStationSetupDialog::Kept(QSettings& Settings, cli::TStationOptions& Options)
{
    return ToOptions(Settings.value(FilesKey).toStringList(), Settings.value(PortsKey).toStringList(),
                     Settings.value(AutoPortsKey, false).toBool(), Settings.value(JournalKey).toString(),
                     Options);
}

}  // namespace kiv::stationwin
