#include "StationTile.h"

#include "CliCommon.h"

#include <QFontMetrics>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <string_view>

namespace kiv::stationwin {
namespace {

constexpr int MaxNameCharacters = 22;
constexpr int MinStatePixels = 9;

struct TLook {
    const char* Background;
    const char* Text;
    const char* Border;
    bool operator==(const TLook& Other) const
    {
        return std::string_view(Background) == Other.Background && std::string_view(Text) == Other.Text &&
               std::string_view(Border) == Other.Border;
    }
};

// Colours for the style sheet in Refresh. The switch has no default, so a compiler can warn about
// a state added later; until it gets a case, such a state looks like Waiting.
TLook LookOf(cli::TPortState State)
{
    using cli::TPortState;
    switch (State) {
    case TPortState::Waiting: return {"#9e9e9e", "#ffffff", "#9e9e9e"};
    case TPortState::Identifying:
    case TPortState::Writing:
    case TPortState::Verifying: return {"#1565c0", "#ffffff", "#1565c0"};
    case TPortState::Done: return {"#2e7d32", "#ffffff", "#2e7d32"};
    case TPortState::AlreadyWritten: return {"#ffffff", "#1b5e20", "#2e7d32"};
    case TPortState::NotReady:
    case TPortState::Failed:
    case TPortState::HalfWritten: return {"#c62828", "#ffffff", "#c62828"};
    case TPortState::PortGone:
    case TPortState::LeftAlone: return {"#263238", "#eceff1", "#263238"};
    }
    return {"#9e9e9e", "#ffffff", "#9e9e9e"};
}

// Texts that come with a row (reason, device name, file) pass through cli::Printable here before
// they reach a label or the spoken name.
QString Text(const std::string& Value)
{
    return QString::fromStdString(cli::Printable(Value));
}

}  // namespace

QString ShortPortName(const QString& Port)
{
    QString name = Port.section(QLatin1Char('/'), -1);
    if (name.isEmpty())
        name = Port;
    // A by-id name's "usb-" and the first interface's "-if00-port0" are the same on every
    // adapter: the room goes to the model and the serial number that tell adapters apart.
    if (name.startsWith(QLatin1String("usb-")) && name.size() > 4)
        name.remove(0, 4);
    if (name.endsWith(QLatin1String("-if00-port0")) && name.size() > 11)
        name.chop(11);
    if (name.size() > MaxNameCharacters)
        name = QStringLiteral("…") + name.right(MaxNameCharacters - 1);
    return name;
}

QString NicknameOf(const QSettings& Settings, const QString& Port)
{
    // Trimmed, so a nickname of spaces counts as none and the caller falls back to the short name.
    return Settings.value(QStringLiteral("nicknames/") + Port).toString().trimmed();
}

TStationTile::TStationTile(const QString& Port, const QString& Name, QWidget* Parent)
    : QFrame(Parent), Port_(Port), Title_(Name), Name_(new QLabel(Name, this)), State_(new QLabel(this)),
      Reason_(new QLabel(this)), Bar_(new QProgressBar(this)), Device_(new QLabel(this)),
      Details_(new QLabel(this)), Retry_(new QPushButton(QStringLiteral("Повторить"), this))
{
    setObjectName(QStringLiteral("tile"));
    setAccessibleDescription(Port);
    setMinimumSize(120, 90);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(2);
    Name_->setToolTip(Port);
    State_->setAlignment(Qt::AlignCenter);
    State_->setWordWrap(true);
    Reason_->setWordWrap(true);
    Reason_->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    Bar_->setTextVisible(false);
    Bar_->setMaximumHeight(10);
    Device_->setWordWrap(true);
    Details_->setWordWrap(true);
    layout->addWidget(Name_);
    layout->addWidget(State_, 2);
    layout->addWidget(Reason_, 1);
    layout->addWidget(Bar_);
    layout->addWidget(Device_);
    layout->addWidget(Details_);
    layout->addWidget(Retry_);
    // The tile speaks for its parts: one object for a screen reader.
    for (QWidget* part : {static_cast<QWidget*>(Name_), static_cast<QWidget*>(State_),
                          static_cast<QWidget*>(Reason_), static_cast<QWidget*>(Bar_),
                          static_cast<QWidget*>(Device_), static_cast<QWidget*>(Details_)})
        part->setAccessibleName(QString());
    connect(Retry_, &QPushButton::clicked, this, [this] { emit RetryClicked(Port_); });
    Refresh();
}

void TStationTile::SetRow(const cli::TPortRow& Row)
{
    // Compared before Row_ is overwritten. StateChanged goes out last, so a receiver that reads
    // Row() or the tile's texts finds the new state.
    const bool changed = Row.State != Row_.State;
    Row_ = Row;
    Refresh();
    if (changed)
        emit StateChanged(Row.State);
}

void TStationTile::SetProgress(int Position, int Total)
{
    Row_.Position = Position;
    Row_.Total = Total;
    Refresh();
}

void TStationTile::Tick()
{
    // Only a running state counts its seconds from the clock; the others show a fixed figure.
    if (cli::IsRunning(Row_.State))
        Refresh();
}

void TStationTile::resizeEvent(QResizeEvent* Event)
{
    QFrame::resizeEvent(Event);
    // The state is read from a metre away: its letters grow with the tile.
    StatePixels_ = std::clamp(std::min(Event->size().height() / 7, Event->size().width() / 9), 12, 44);
    FitState();
    QFont name = Name_->font();
    name.setBold(true);
    name.setPixelSize(std::clamp(Event->size().height() / 12, 10, 22));
    Name_->setFont(name);
    // Cut on the left, where a by-id name's shared parts are; the tooltip has the whole port.
    Name_->setText(QFontMetrics(name).elidedText(Title_, Qt::ElideLeft, std::max(width() - 2 * (4 + 8), 0)));
}

void TStationTile::FitState()
{
    // A word cannot wrap: the letters shrink until the state's longest word fits the tile.
    const int room = width() - 2 * (4 + 8);  // inside the border and the margins
    QFont big = State_->font();
    big.setBold(true);
    int pixels = StatePixels_;
    const QStringList words = State_->text().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (; pixels > MinStatePixels; --pixels) {
        big.setPixelSize(pixels);
        const QFontMetrics metrics(big);
        const bool fits = std::all_of(words.begin(), words.end(),
                                      [&](const QString& Word) { return metrics.horizontalAdvance(Word) <= room; });
        if (fits)
            break;
    }
    // A new font costs a relayout: set only when the size changes.
    if (State_->font().pixelSize() != pixels || !State_->font().bold()) {
        big.setPixelSize(pixels);
        State_->setFont(big);
    }
}

void TStationTile::Refresh()
{
    using cli::TPortState;
    const cli::TPortRow& row = Row_;
    // A new style sheet costs the tile and its parts a polish: set only when the colours
    // change (not from "опознание" to "запись" to "проверка").
    const TLook look = LookOf(row.State);
    if (!Styled_ || !(look == LookOf(*Styled_))) {
        Styled_ = row.State;
        setStyleSheet(
            QStringLiteral("#tile { background: %1; border: 4px solid %3; border-radius: 6px; }"
                           "#tile QLabel { color: %2; background: transparent; }"
                           // Drawn alike on every platform: the native bars of some styles are a
                           // pale box on the tile's colour.
                           "#tile QProgressBar { background: rgba(255, 255, 255, 70); border: none;"
                           " border-radius: 3px; }"
                           "#tile QProgressBar::chunk { background: %2; border-radius: 3px; }")
                .arg(QLatin1String(look.Background), QLatin1String(look.Text), QLatin1String(look.Border)));
    }
    const bool running = cli::IsRunning(row.State);
    QString state = QString::fromStdString(cli::StateWord(row.State));
    if ((row.State == TPortState::Writing || row.State == TPortState::Verifying) && row.Total > 0)
        state += QStringLiteral(" %1/%2").arg(row.Position).arg(row.Total);
    if (State_->text() != state) {
        State_->setText(state);
        FitState();
    }
    Reason_->setText(Text(row.Reason));
    Reason_->setVisible(!row.Reason.empty());
    Bar_->setVisible(running);
    const int barTotal = std::max(row.Total, 1);
    const int barValue = row.Total > 0 ? std::min(row.Position, row.Total) : 0;
    if (Bar_->maximum() != barTotal || Bar_->value() != barValue) {
        // QProgressBar paints itself at once on a new value; held, the bar is painted with the
        // tile's other changes in the window's next paint.
        Bar_->setUpdatesEnabled(false);
        Bar_->setRange(0, barTotal);
        Bar_->setValue(barValue);
        Bar_->setUpdatesEnabled(true);
    }
    QString device;
    if (!row.DeviceName.empty())
        device = Text(row.DeviceName);
    else if (row.DeviceType)
        device = QStringLiteral("тип %1").arg(*row.DeviceType);
    Device_->setText(device);
    QStringList details;
    if (row.MAC)
        details << QStringLiteral("MAC ") + QString::fromStdString(cli::Hex8(static_cast<std::int32_t>(*row.MAC)));
    if (!row.File.empty())
        details << Text(row.File);
    const double seconds = running ? std::chrono::duration<double>(std::chrono::steady_clock::now() - row.Since).count()
                                   : row.Seconds;
    if (running || cli::IsResult(row.State))
        details << QStringLiteral("%1 с").arg(seconds, 0, 'f', 0);
    Details_->setText(details.join(QStringLiteral(" · ")));
    Retry_->setVisible(cli::IsFailure(row.State));

    QStringList spoken{Title_, QString::fromStdString(cli::StateWord(row.State))};
    if (row.MAC)
        spoken << QStringLiteral("MAC ") + QString::fromStdString(cli::Hex8(static_cast<std::int32_t>(*row.MAC)));
    if (!row.Reason.empty())
        spoken << Text(row.Reason);
    setAccessibleName(spoken.join(QStringLiteral(", ")));
}

}  // namespace kiv::stationwin
