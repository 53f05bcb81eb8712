#include "StationWindow.h"

#include "JournalService.h"
#include "StationTile.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kiv::stationwin {
namespace {

// Columns for Count tiles on a screen about 16:9 (1366 × 768 less the bars): 1 → 1,
// 8 → 4 × 2, 32 → 8 × 4.
int ColumnsFor(std::size_t Count)
{
    // ArrangeTiles divides by the result, so it must not be 0 even without tiles.
    if (Count == 0)
        return 1;
    // For 8 tiles sqrt(12.8) is about 3.6, so 4 columns; for 32, sqrt(51.2) is about 7.2, so 8. A
    // single tile would get 2 columns, which the min below brings back to 1.
    const auto columns = static_cast<std::size_t>(std::ceil(std::sqrt(static_cast<double>(Count) * 1.6)));
    return static_cast<int>(std::min(Count, columns));
}

QString Fixed0(double Value)
{
    return QString::number(Value, 'f', 0);
}

}  // namespace

// The message boxes have No as the default button, so an Enter pressed by habit, or sent by a
// scanner, does not stop the station.
TStationWindow::TQuestions TStationWindow::StandardQuestions()
{
    TQuestions questions;
    questions.ConfirmClose = [](QWidget* Parent, const QStringList& Ports) {
        return QMessageBox::question(
                   Parent, QStringLiteral("Станция"),
                   QStringLiteral("Идёт запись на портах: %1.\nЗакрыть станцию? Запись остановится после "
                                  "текущей страницы, эти приборы останутся записанными не полностью.")
                       .arg(Ports.join(QStringLiteral(", "))),
                   QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    questions.ConfirmSetupChange = [](QWidget* Parent) {
        return QMessageBox::question(Parent, QStringLiteral("Станция"),
                                     QStringLiteral("Изменить настройку станции? Работа станции будет "
                                                    "остановлена после текущих страниц."),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };
    // Gives no set-up, so ChangeSetup ends without a change unless the caller puts a chooser of
    // its own here.
    questions.ChooseSetup = [](QWidget*, cli::TStationOptions&) { return false; };
    return questions;
}

// StartEngine comes last because the handlers it connects use the widgets, the layout and the
// counters prepared before it.
TStationWindow::TStationWindow(cli::TStationOptions Options, std::function<QString(const QString&)> Nickname,
                               TQuestions Questions, QWidget* Parent)
    : QMainWindow(Parent), Options_(std::move(Options)), Nickname_(std::move(Nickname)),
      Questions_(std::move(Questions)), Started_(std::chrono::steady_clock::now()),
      Operator_(new QLineEdit), Setup_(new QPushButton(QStringLiteral("Изменить настройку"))),
      Grid_(new QWidget), GridLayout_(new QGridLayout(Grid_)), Counters_(new QLabel), Message_(new QLabel),
      Clock_(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Kiv — станция прошивки"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* top = new QHBoxLayout;
    auto* operatorCaption = new QLabel(QStringLiteral("Оператор:"));
    operatorCaption->setBuddy(Operator_);
    Operator_->setAccessibleName(QStringLiteral("Оператор"));
    Operator_->setPlaceholderText(QStringLiteral("отсканируйте пропуск или введите имя и нажмите Enter"));
    Operator_->setText(QString::fromStdString(Options_.Journal.Operator));
    top->addWidget(operatorCaption);
    top->addWidget(Operator_, 1);
    top->addWidget(Setup_);
    layout->addLayout(top);
    GridLayout_->setContentsMargins(0, 0, 0, 0);
    GridLayout_->setSpacing(6);
    layout->addWidget(Grid_, 1);
    QFont countersFont = Counters_->font();
    countersFont.setPixelSize(18);
    countersFont.setBold(true);
    Counters_->setFont(countersFont);
    Counters_->setAccessibleName(QStringLiteral("Итоги"));
    layout->addWidget(Counters_);
    Message_->setWordWrap(true);
    layout->addWidget(Message_);
    setCentralWidget(central);
    resize(1366, 768);

    connect(Operator_, &QLineEdit::returnPressed, this, [this] { ApplyOperator(Operator_->text()); });
    connect(Setup_, &QPushButton::clicked, this, &TStationWindow::ChangeSetup);
    // Once a second the running tiles renew their seconds. The counters are renewed too, because
    // the hourly rate depends on the time passed even when no row changes.
    connect(Clock_, &QTimer::timeout, this, [this] {
        for (TStationTile* tile : Tiles_)
            tile->Tick();
        RefreshCounters();
    });
    Clock_->start(1000);
    // Installed on the application, not the window, so that keys are seen before the focused
    // widget gets them. The destructor removes it again.
    qApp->installEventFilter(this);
    RefreshCounters();
    StartEngine();
}

TStationWindow::~TStationWindow()
{
    qApp->removeEventFilter(this);
    // The engine's last signals must not reach a window half gone.
    if (Bridge_)
        Bridge_->disconnect(this);
    // Destroying the bridge waits for the engine to end its current pages, so this can block for a
    // while. It is done here, while the window's members still exist.
    Bridge_.reset();
}

void TStationWindow::StartEngine()
{
    Bridge_ = std::make_unique<TStationBridge>();
    // closeEvent takes true as leave to close at once, so after a restart the flag must be false
    // again for the new engine.
    EngineStopped_ = false;
    // Every connection is made before Start, since a signal sent with no receiver connected is
    // lost, and a missed PortAdded would leave all later indexes without a tile.
    connect(Bridge_.get(), &TStationBridge::PortAdded, this,
            [this](int Index, const QString& Port, const QString&) { OnPortAdded(Index, Port); });
    connect(Bridge_.get(), &TStationBridge::RowChanged, this, &TStationWindow::OnRowChanged);
    connect(Bridge_.get(), &TStationBridge::ProgressChanged, this, [this](int Index, int Position, int Total) {
        // Progress for a port that has no tile is dropped: with three tiles only the indexes 0 to
        // 2 pass.
        if (Index >= 0 && static_cast<std::size_t>(Index) < Tiles_.size())
            Tiles_[static_cast<std::size_t>(Index)]->SetProgress(Position, Total);
    });
    connect(Bridge_.get(), &TStationBridge::MessageTold, this, [this](const QString& Text, const QString& Port) {
        Message_->setText(Port.isEmpty() ? Text : ShortPortName(Port) + QStringLiteral(": ") + Text);
    });
    connect(Bridge_.get(), &TStationBridge::PendingChanged, this, [this](qlonglong Pending) {
        // A negative figure means that the journal sends nothing, and CountersText then leaves
        // that part out. Zero is a real figure and is kept.
        Pending_ = Pending >= 0 ? std::optional<qlonglong>(Pending) : std::nullopt;
        RefreshCounters();
    });
    connect(Bridge_.get(), &TStationBridge::Stopped, this, &TStationWindow::OnStopped);
    // Given to the bridge before Start, so the operator is known from the first device on, also
    // after a restart.
    if (!Operator_->text().isEmpty())
        Bridge_->SetOperator(Operator_->text());
    Bridge_->Start(Options_);
}

TStationTile* TStationWindow::Tile(const QString& Port) const
{
    // A linear search by the full path; null when no tile has that port.
    for (TStationTile* tile : Tiles_)
        if (tile->Port() == Port)
            return tile;
    return nullptr;
}

QString TStationWindow::Operator() const
{
    return Operator_->text();
}

void TStationWindow::OnPortAdded(int Index, const QString& Port)
{
    if (Index < 0 || static_cast<std::size_t>(Index) != Tiles_.size())
        return;  // a port the window has already
    QString name = Nickname_ ? Nickname_(Port) : QString();
    if (name.isEmpty())
        name = ShortPortName(Port);
    auto* tile = new TStationTile(Port, name, Grid_);
    connect(tile, &TStationTile::RetryClicked, this, [this](const QString& RetryPort) {
        if (Bridge_)
            Bridge_->Retry(RetryPort);
    });
    Tiles_.push_back(tile);
    // Ports found together (a hub of adapters switched on) are laid out once.
    if (!ArrangePending_) {
        ArrangePending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                ArrangePending_ = false;
                ArrangeTiles();
            },
            Qt::QueuedConnection);
    }
}

// Lays out the grid anew for each added tile, because the number of columns can change and move
// the tiles already there. They keep their order, row by row from the left.
void TStationWindow::ArrangeTiles()
{
    const int columns = ColumnsFor(Tiles_.size());
    for (TStationTile* tile : Tiles_)
        GridLayout_->removeWidget(tile);
    for (std::size_t i = 0; i < Tiles_.size(); ++i) {
        // With 5 tiles there are 3 columns, so the last tile, i = 4, goes to row 1, column 1.
        GridLayout_->addWidget(Tiles_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        Tiles_[i]->show();
    }
    // Division rounded up: 5 tiles in 3 columns give (5 + 2) / 3 = 2 rows. Equal stretch then
    // shares the space evenly among them.
    const int rows = (static_cast<int>(Tiles_.size()) + columns - 1) / columns;
    for (int c = 0; c < columns; ++c)
        GridLayout_->setColumnStretch(c, 1);
    for (int r = 0; r < rows; ++r)
        GridLayout_->setRowStretch(r, 1);
}

void TStationWindow::OnRowChanged(int Index, const cli::TPortRow& Row)
{
    if (Index < 0 || static_cast<std::size_t>(Index) >= Tiles_.size())
        return;
    TStationTile* tile = Tiles_[static_cast<std::size_t>(Index)];
    // A copy, not a reference: SetRow overwrites the tile's row, and the old state is still needed
    // for the beep below.
    const cli::TPortRow previous = tile->Row();
    // The counter gets both the old and the new row, so it must be called before the tile takes
    // the new one.
    Counter_.Count(static_cast<std::size_t>(Index), previous, Row);
    tile->SetRow(Row);
    // A failure cannot be missed: heard as well as seen.
    if (cli::IsFailure(Row.State) && previous.State != Row.State)
        QApplication::beep();
    RefreshCounters();
}

void TStationWindow::RefreshCounters()
{
    Counters_->setText(CountersText());
}

QString TStationWindow::CountersText() const
{
    // A copy, so that the seconds can be filled in without changing the counter. They run from the
    // window's construction and go on across a change of set-up, as the counts do.
    cli::TStationTotals totals = Counter_.Totals();
    totals.Seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - Started_).count();
    QString text = QStringLiteral("Записано: %1   ошибок: %2   пропущено: %3   приборов в час: %4")
                       .arg(totals.Written)
                       .arg(totals.Failed)
                       .arg(totals.Skipped)
                       .arg(Fixed0(totals.PerHour()));
    // The yield is optional; without a value its part of the line is left out.
    if (const auto yield = totals.FirstPassYield())
        text += QStringLiteral("   с первого раза: %1 % (%2 из %3)")
                    .arg(Fixed0(*yield))
                    .arg(totals.FirstPass)
                    .arg(totals.Devices);
    if (Pending_)
        text += QStringLiteral("   журнал: %1 отправки")
                    .arg(QString::fromStdString(RowsWaitingText(static_cast<std::size_t>(*Pending_))));
    return text;
}

void TStationWindow::ApplyOperator(const QString& Name)
{
    const QString name = Name.trimmed();
    // An empty name changes nothing: the operator set before stays in force.
    if (name.isEmpty())
        return;
    Operator_->setText(name);
    // Kept in the options as well as sent to the bridge: Escape in eventFilter restores the field
    // from here, and ChangeSetup carries the name over.
    Options_.Journal.Operator = name.toStdString();
    if (Bridge_)
        Bridge_->SetOperator(name);
    Message_->setText(QStringLiteral("Оператор: %1").arg(name));
}

bool TStationWindow::eventFilter(QObject* Watched, QEvent* Event)
{
    // A scanner types like a keyboard and ends with Enter: the keys go to the operator
    // wherever the focus is, unless a field of its own takes them (a dialog's, the operator's).
    if (Event->type() != QEvent::KeyPress || QApplication::activeModalWidget())
        return QMainWindow::eventFilter(Watched, Event);
    auto* widget = qobject_cast<QWidget*>(Watched);
    // Qt delivers a key to the native window object first and then to the widget. The first is no
    // QWidget and passes on here, so one key is not collected twice. Line edits handle their own
    // typing, the operator's through returnPressed.
    if (!widget || widget->window() != this || qobject_cast<QLineEdit*>(widget))
        return QMainWindow::eventFilter(Watched, Event);
    const auto* key = static_cast<QKeyEvent*>(Event);
    if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
        // With nothing collected, Enter keeps its usual meaning for the focused widget.
        if (TypedOperator_.isEmpty())
            return QMainWindow::eventFilter(Watched, Event);
        ApplyOperator(TypedOperator_);
        TypedOperator_.clear();
        return true;
    }
    // Drops a half-typed name and shows the operator in force again.
    if (key->key() == Qt::Key_Escape && !TypedOperator_.isEmpty()) {
        TypedOperator_.clear();
        Operator_->setText(QString::fromStdString(Options_.Journal.Operator));
        return true;
    }
    const QString text = key->text();
    // Keys without printable text, such as arrows and Tab, and shortcuts with Ctrl or Alt go on to
    // the widget. A space is printable, so it joins the name and does not press a focused button.
    if (text.isEmpty() || !text.at(0).isPrint() || (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
        return QMainWindow::eventFilter(Watched, Event);
    TypedOperator_ += text;
    Operator_->setText(TypedOperator_);
    // Returning true ends the event here; otherwise the focused widget would act on the key too.
    return true;
}

void TStationWindow::ChangeSetup()
{
    if (Questions_.ConfirmSetupChange && !Questions_.ConfirmSetupChange(this))
        return;
    // The chooser works on a copy, so a refusal at either question leaves Options_ and the running
    // engine as they were.
    cli::TStationOptions options = Options_;
    if (!Questions_.ChooseSetup || !Questions_.ChooseSetup(this, options))
        return;
    // The set-up does not choose the operator, so whatever the chooser left there is replaced by
    // the present name.
    options.Journal.Operator = Options_.Journal.Operator;
    Options_ = std::move(options);
    // Only marks the restart; the new engine starts in OnStopped, once the old one has ended.
    Restarting_ = true;
    Message_->setText(QStringLiteral("Станция останавливается для новой настройки…"));
    if (Bridge_)
        Bridge_->Stop();
}

void TStationWindow::closeEvent(QCloseEvent* Event)
{
    // Nothing is left to wait for: the engine ended, or could not start. The close() from
    // OnStopped also arrives here and passes.
    if (!Bridge_ || EngineStopped_) {
        Event->accept();
        return;
    }
    // Asked and stopped once: a further close while the engine is ending skips this block and is
    // merely ignored. Without a busy port no question is put, but the engine is still waited for.
    if (!Closing_) {
        QStringList busy;
        for (TStationTile* tile : Tiles_)
            if (cli::IsRunning(tile->Row().State))
                busy << ShortPortName(tile->Port());
        if (!busy.isEmpty() && Questions_.ConfirmClose && !Questions_.ConfirmClose(this, busy)) {
            Event->ignore();
            return;
        }
        Closing_ = true;
        // Keeps the operator from asking for a new set-up while the station is closing.
        Setup_->setEnabled(false);
        Message_->setText(QStringLiteral("Станция останавливается после текущих страниц…"));
        Bridge_->Stop();
    }
    // Closed for good once the engine has stopped and its last rows are in sight.
    Event->ignore();
}

void TStationWindow::OnStopped(const QString& Error)
{
    // Set before close() below, because closeEvent lets the window go only when it finds this
    // true.
    EngineStopped_ = true;
    if (!Error.isEmpty()) {
        StartError_ = Error;
        Message_->setText(QStringLiteral("Станция не запущена: %1").arg(Error));
        Message_->setStyleSheet(QStringLiteral("color: #c62828; font-weight: bold;"));
    }
    // Closing comes before restarting, so a window that is to close does not start another engine.
    if (Closing_) {
        close();
        return;
    }
    if (Restarting_) {
        Restarting_ = false;
        // The old engine's thread has ended: its bridge goes, the counters stay.
        Bridge_->disconnect(this);
        Bridge_.reset();
        // The old tiles go before the new engine starts: OnPortAdded accepts index 0 only when
        // Tiles_ is empty. Deleting a tile also takes it out of the grid.
        for (TStationTile* tile : Tiles_)
            delete tile;
        Tiles_.clear();
        StartEngine();
    }
}

}  // namespace kiv::stationwin
