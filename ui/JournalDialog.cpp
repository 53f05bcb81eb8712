/*
 * Shows the rows of a journal file in a table, exports them to CSV and, when a server is set,
 * shows how many rows wait to be sent and sends them on demand. A filter change leads to Reload,
 * which reads the file off the thread and hands the rows to Model_; Generation_ lets only the
 * latest read in. Reading, exporting and sending each pass their outcome to a lambda that updates
 * the controls, and Loading_, Saving_ and Sending_ decide which buttons are enabled. BuildControls
 * must run before Reload, which uses the controls.
 */
#include "JournalDialog.h"

#include "JournalCsv.h"
#include "JournalReader.h"
#include "JournalWords.h"
#include "OffThread.h"
#include "Trace.h"
#include "UiCommonUnit.h"
#include "UserDialogsUnit.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDate>
#include <QDateEdit>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <sstream>
#include <utility>

namespace kiv {
namespace {

// The outcome of one read: after an exception Rows is null and Error holds its text.
struct TLoaded {
    TJournalRows Rows;
    QString Error;
};

// A read gives all its rows or none: when the reader throws midway, the rows gathered so far are
// dropped. The rows keep the order the reader gives them, which the filter's NewestFirst sets.
TLoaded ReadRows(const std::string& File, const TJournalFilter& Filter)
{
    try {
        TJournalReader reader(File);
        auto rows = std::make_shared<std::deque<TJournalEntry>>();
        reader.Each(Filter, [&rows](TJournalEntry& Row) {
            rows->push_back(std::move(Row));
            return true;
        });
        return {std::move(rows), {}};
    } catch (const std::exception& e) {
        return {nullptr, Q(e.what())};
    }
}

// Empty when saved; else why not.
QString WriteCsv(const TJournalRows& Rows, const QString& Path)
{
    // Written beside and put in place at the end: a failed export never leaves half a file
    // over an earlier one.
    QSaveFile file(Path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    std::ostringstream out;
    TJournalCsvWriter writer(out);
    std::size_t buffered = 0;
    // Moves the text gathered in the stream to the file and empties the stream, so the whole
    // export is not held in memory as text. False when the file took fewer bytes than offered.
    const auto flush = [&] {
        const std::string bytes = out.str();
        out.str({});
        buffered = 0;
        return file.write(bytes.data(), static_cast<qint64>(bytes.size())) == static_cast<qint64>(bytes.size());
    };
    // Oldest first, as the command line lists them.
    for (auto row = Rows->rbegin(); row != Rows->rend(); ++row) {
        writer.Row(*row);
        // 2500 rows are flushed after row 1000 and row 2000; the last 500 go out with the flush
        // after the loop.
        if (++buffered == 1000 && !flush())
            return file.errorString();
    }
    // The commit comes last, and only after a full write: it is what puts the new file in place of
    // the old one.
    if (!flush() || !file.commit())
        return file.errorString();
    return {};
}

// Midnight is taken in the computer's local time zone: at UTC+3, 18.12.2026 starts at 21:00 UTC on
// the 17th.
std::chrono::system_clock::time_point StartOfDay(const QDate& Day)
{
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(QDateTime(Day, QTime(0, 0)).toMSecsSinceEpoch()));
}

QString RowsText(std::size_t Count) { return QStringLiteral("Строк: %1").arg(Count); }

}  // namespace

TJournalDialog::TJournalDialog(TJournalDialogSource Source, IUserDialogs& Dialogs, QWidget* Parent)
    : QDialog(Parent), Source_(std::move(Source)), Dialogs_(Dialogs)
{
    BuildControls();
    Reload();
    if (Source_.Service && Source_.Service->HasServer()) {
        // The count the sender keeps is cheap to ask; the file is counted once, off this thread.
        auto* poll = new QTimer(this);
        // The count can change while the dialog is open, so the label is refreshed every second.
        // The timer is a child of the dialog and ends with it.
        connect(poll, &QTimer::timeout, this, &TJournalDialog::ShowPending);
        poll->start(1000);
        // Captured on its own, not through this, so the work off the thread does not touch the
        // dialog's members.
        auto service = Source_.Service;
        RunOffThread<bool>(
            this,
            [service] {
                // A failed count goes to the trace only. The result is true either way, and
                // ShowPending runs after it.
                try {
                    service->CountPending();
                } catch (const std::exception& e) {
                    Trace(std::string("Журнал: строки, ждущие отправки, не сосчитаны: ") + e.what());
                }
                return true;
            },
            [this](bool) { ShowPending(); });
    }
}

// Model_ is still alive in this body: as a child of the dialog it is deleted later, by the base
// class destructor.
TJournalDialog::~TJournalDialog()
{
    // A hundred thousand rows take a while to free: not on the window's thread.
    ReleaseOffThread(Model_->TakeRows());
}

void TJournalDialog::BuildControls()
{
    setObjectName(QStringLiteral("JournalDialog"));
    setWindowTitle(QStringLiteral("Журнал"));
    setFont(ProgramFont(13));
    resize(1180, 560);
    auto* layout = new QVBoxLayout(this);

    auto* deviceRow = new QHBoxLayout();
    auto* deviceLabel = new QLabel(Source_.DeviceMAC ? QStringLiteral("Прибор на линии: ") + Source_.DeviceText
                                                     : QStringLiteral("Прибор на линии не опознан"),
                                   this);
    deviceLabel->setObjectName(QStringLiteral("lbDevice"));
    allDevicesCheck = new QCheckBox(QStringLiteral("Все приборы"), this);
    allDevicesCheck->setObjectName(QStringLiteral("cbAllDevices"));
    // Without a device to show, every row is shown.
    allDevicesCheck->setChecked(!Source_.DeviceMAC);
    // Checked and disabled together: with no device there is no MAC to narrow the rows to.
    allDevicesCheck->setEnabled(Source_.DeviceMAC.has_value());
    deviceRow->addWidget(deviceLabel, 1);
    deviceRow->addWidget(allDevicesCheck);
    layout->addLayout(deviceRow);

    auto* filterRow = new QHBoxLayout();
    periodCheck = new QCheckBox(QStringLiteral("Период с"), this);
    periodCheck->setObjectName(QStringLiteral("cbPeriod"));
    const QDate today = QDate::currentDate();
    sinceEdit = new QDateEdit(today.addDays(-30), this);
    sinceEdit->setObjectName(QStringLiteral("deSince"));
    untilEdit = new QDateEdit(today, this);
    untilEdit->setObjectName(QStringLiteral("deUntil"));
    for (QDateEdit* edit : {sinceEdit, untilEdit}) {
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("dd.MM.yyyy"));
        // The dates start as the last 30 days but do not filter until the period box is checked,
        // which also enables them.
        edit->setEnabled(false);
    }
    resultCombo = new QComboBox(this);
    resultCombo->setObjectName(QStringLiteral("cbResult"));
    // This item carries no data, which Filter() reads as no restriction. The others show words but
    // carry the journal's own result name, which is what the filter needs.
    resultCombo->addItem(QStringLiteral("Все результаты"));
    for (const std::string& name : JournalResultNames())
        resultCombo->addItem(ResultWords(name), Q(name));
    filterRow->addWidget(periodCheck);
    filterRow->addWidget(sinceEdit);
    filterRow->addWidget(new QLabel(QStringLiteral("по"), this));
    filterRow->addWidget(untilEdit);
    filterRow->addStretch(1);
    filterRow->addWidget(new QLabel(QStringLiteral("Результат:"), this));
    filterRow->addWidget(resultCombo);
    layout->addLayout(filterRow);

    Model_ = new TJournalTableModel(this);
    table = new QTableView(this);
    table->setObjectName(QStringLiteral("tvJournal"));
    table->setModel(Model_);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    // Fixed heights and widths: nothing measures every row of a long journal.
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    table->verticalHeader()->hide();
    // One width per model column, in the model's order. If ColumnCount grows and no width is added
    // here, the new column gets 0 and cannot be seen.
    const int widths[TJournalTableModel::ColumnCount] = {160, 100, 130, 140, 80, 90, 90, 130, 300};
    for (int column = 0; column < TJournalTableModel::ColumnCount; ++column)
        table->setColumnWidth(column, widths[column]);
    table->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(table, 1);

    auto* serverRow = new QHBoxLayout();
    pendingLabel = new QLabel(this);
    pendingLabel->setObjectName(QStringLiteral("lbPending"));
    sendNowButton = new QPushButton(QStringLiteral("Отправить сейчас"), this);
    sendNowButton->setObjectName(QStringLiteral("bSendNow"));
    serverRow->addWidget(pendingLabel, 1);
    serverRow->addWidget(sendNowButton);
    layout->addLayout(serverRow);
    const bool server = Source_.Service && Source_.Service->HasServer();
    // Without a server both stay hidden, so SendNow cannot be reached from its button and may use
    // the service without a check.
    pendingLabel->setVisible(server);
    sendNowButton->setVisible(server);

    auto* bottomRow = new QHBoxLayout();
    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("lbStatus"));
    statusLabel->setWordWrap(true);
    saveCsvButton = new QPushButton(QStringLiteral("Сохранить в CSV"), this);
    saveCsvButton->setObjectName(QStringLiteral("bSaveCsv"));
    auto* closeButton = new QPushButton(QStringLiteral("Закрыть"), this);
    closeButton->setObjectName(QStringLiteral("bClose"));
    bottomRow->addWidget(statusLabel, 1);
    bottomRow->addWidget(saveCsvButton);
    bottomRow->addWidget(closeButton);
    layout->addLayout(bottomRow);

    // Connected last, so that setting the initial states above does not start a read before the
    // model and the labels exist.
    connect(allDevicesCheck, &QCheckBox::toggled, this, &TJournalDialog::Reload);
    connect(periodCheck, &QCheckBox::toggled, this, [this](bool On) {
        sinceEdit->setEnabled(On);
        untilEdit->setEnabled(On);
        Reload();
    });
    connect(sinceEdit, &QDateEdit::dateChanged, this, [this] {
        if (periodCheck->isChecked())
            Reload();
    });
    connect(untilEdit, &QDateEdit::dateChanged, this, [this] {
        if (periodCheck->isChecked())
            Reload();
    });
    connect(resultCombo, &QComboBox::currentIndexChanged, this, &TJournalDialog::Reload);
    connect(saveCsvButton, &QPushButton::clicked, this, &TJournalDialog::SaveCsv);
    connect(sendNowButton, &QPushButton::clicked, this, &TJournalDialog::SendNow);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::reject);
}

TJournalFilter TJournalDialog::Filter() const
{
    TJournalFilter filter;
    filter.NewestFirst = true;
    if (!allDevicesCheck->isChecked())
        filter.MAC = Source_.DeviceMAC;
    if (periodCheck->isChecked()) {
        // With both dates at 18.12.2026, Since is 00:00 on the 18th and Until is 00:00 on the
        // 19th.
        filter.Since = StartOfDay(sinceEdit->date());
        filter.Until = StartOfDay(untilEdit->date().addDays(1));  // the last day included
    }
    if (const QString result = resultCombo->currentData().toString(); !result.isEmpty())
        filter.Result = S(result);
    return filter;
}

void TJournalDialog::Reload()
{
    // Each call takes a new number. If reads 5 and 6 are both under way, the result of 5 is
    // dropped whether it arrives before or after that of 6, and Loading_ stays set until 6 is in.
    const std::uint64_t generation = ++Generation_;
    Loading_ = true;
    statusLabel->setText(QStringLiteral("Журнал читается…"));
    UpdateButtons();
    // The file name and the filter are copied here, before the work starts, so the reading thread
    // never touches a control.
    RunOffThread<TLoaded>(
        this, [file = Source_.File, filter = Filter()] { return ReadRows(file, filter); },
        [this, generation](TLoaded Read) {
            if (generation != Generation_)
                return;  // the filter changed meanwhile: its own rows are on the way
            Loading_ = false;
            // The old rows are taken out first, so that freeing them does not hold up the window
            // when the new ones are set.
            ReleaseOffThread(Model_->TakeRows());
            Model_->SetRows(Read.Rows);
            // The size is asked only when there is no error, because a failed read hands over null
            // rows.
            statusLabel->setText(Read.Error.isEmpty() ? RowsText(Model_->Rows()->size()) : Read.Error);
            UpdateButtons();
            // Emitted after a failed read as well, but not for a read that a later one replaced.
            emit Loaded();
        });
}

void TJournalDialog::UpdateButtons()
{
    // While a read is under way the model may still hold the rows of the former filter, so they
    // are not offered for export.
    saveCsvButton->setEnabled(!Loading_ && !Saving_);
    sendNowButton->setEnabled(!Sending_);
}

void TJournalDialog::SaveCsv()
{
    QString folder = Source_.ExportFolder.isEmpty() ? QDir::homePath() : Source_.ExportFolder;
    const QString proposed = QDir(folder).absoluteFilePath(
        QStringLiteral("журнал_%1.csv").arg(QDate::currentDate().toString(QStringLiteral("yyyyMMdd"))));
    const QString path = QDir::toNativeSeparators(
        Dialogs_.SaveFile(this, QStringLiteral("Файлы CSV (*.csv)"), QStringLiteral("csv"), proposed));
    if (path.isEmpty())
        return;
    // Kept in the dialog's own Source_, so the next export from this dialog proposes the same
    // folder.
    Source_.ExportFolder = QFileInfo(path).absolutePath();
    Saving_ = true;
    UpdateButtons();
    // Shares ownership of the rows: a filter change during the export can replace those in the
    // model, while the writer goes on with the set it began with.
    const TJournalRows rows = Model_->Rows();
    statusLabel->setText(QStringLiteral("Сохраняется в CSV…"));
    RunOffThread<QString>(
        this, [rows, path] { return WriteCsv(rows, path); },
        [this, path, count = rows->size()](QString Error) {
            Saving_ = false;
            UpdateButtons();
            statusLabel->setText(Error.isEmpty()
                                     ? QStringLiteral("Сохранено строк: %1 в %2").arg(count).arg(path)
                                     : QStringLiteral("Файл %1 не записан: %2").arg(path, Error));
        });
}

void TJournalDialog::SendNow()
{
    // Set before the label's text: the poll calls ShowPending every second, and this flag stops it
    // from overwriting the message while the rows are being sent.
    Sending_ = true;
    UpdateButtons();
    pendingLabel->setText(QStringLiteral("Строки отправляются на сервер %1…").arg(Q(Source_.Service->ServerName())));
    auto service = Source_.Service;
    RunOffThread<QString>(
        this,
        [service] {
            // Success and failure both come back as one line of text, so the lambda below only has
            // to show it.
            try {
                return QStringLiteral("Отправлено строк: %1").arg(service->Sync());
            } catch (const std::exception& e) {
                return QStringLiteral("Строки не отправлены: ") + Q(e.what());
            }
        },
        [this](QString Outcome) {
            // Cleared before ShowPending, which otherwise returns at once and leaves the sending
            // message in place.
            Sending_ = false;
            UpdateButtons();
            ShowPending();
            statusLabel->setText(Outcome);
        });
}

// Runs on each poll, after the first count and after a send. It reads only the count the service
// keeps, so it is cheap enough for the window's thread.
void TJournalDialog::ShowPending()
{
    if (Sending_ || !Source_.Service)
        return;
    const std::size_t pending = Source_.Service->PendingCount();
    const QString server = Q(Source_.Service->ServerName());
    pendingLabel->setText(pending == 0 ? QStringLiteral("Все строки отправлены на сервер %1").arg(server)
                                       : QStringLiteral("На сервер %1: %2 отправки")
                                             .arg(server, Q(RowsWaitingText(pending))));
}

}  // namespace kiv
