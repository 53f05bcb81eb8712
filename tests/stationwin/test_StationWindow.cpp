// The station's window against simulated devices behind links, as a production line's
// adapters are, on Qt's offscreen platform: the tiles through their states, devices written
// once and journaled with the operator a scanner typed, a device of another type with its
// reason, a failure's "Повторить", 32 ports on a 1366 × 768 screen, a close during a write;
// the tiles' names and the set-up kept for the next start.
#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "SimDeviceUnit.h"
#include "SimTestKit.h"
#include "StationSetupDialog.h"
#include "StationTile.h"
#include "StationWindow.h"
#include "TestKit.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSettings>
#include <QTest>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace kiv;
using namespace kiv::sim;
using namespace kiv::test;
using namespace std::chrono_literals;
using kiv::cli::TPortState;
using kiv::stationwin::TStationTile;
using kiv::stationwin::TStationWindow;
using Clock = std::chrono::steady_clock;

constexpr std::uint8_t Processor = 2;  // with these types: 128-byte pages

TSimOptions Device(std::int32_t Type, std::uint32_t MAC)
{
    TSimOptions o;
    o.DeviceType = Type;
    o.Processor = Processor;
    o.ParAppBoot = 1;
    o.MAC = MAC;
    return o;
}

// Runs the window's events until Done holds or Within has passed.
bool WaitFor(const std::function<bool()>& Done, std::chrono::milliseconds Within = 30s)
{
    const auto deadline = Clock::now() + Within;
    while (!Done()) {
        if (Clock::now() >= deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QTest::qWait(5);
    }
    return true;
}

class StationWindowTest : public TTempDirTest {
protected:
    std::string MakeFirmware(const std::string& Name, std::int32_t Type, std::int32_t Bytes)
    {
        auto image = std::make_unique<TImage>();
        for (std::size_t i = 0; i < image->size(); ++i)
            (*image)[i] = static_cast<std::uint8_t>(i * 13 + 1 + (i >> 8));
        pugi::xml_document document;
        TImageConverter converter(document);
        converter.SetImage(*image, Type, 20, 0, Bytes);
        const std::string path = PathOf(Name);
        converter.SaveToFile(path, {{"processor", std::to_string(Processor)},
                                    {"deviceID", std::to_string(Type)},
                                    {"bootID", "1"}, {"bootVer", "1"}, {"verSecF", "1"},
                                    {"name", "Kiv-9"}, {"revision", "1"},
                                    {"modification", "0"}, {"keyID", "0"},
                                    {"ParAppBoot", "1"}});
        return path;
    }
    // A device plugged in behind Link (as udev's by-id link leads to an adapter).
    void Plug(const std::string& Link, const TSimOptions& Options)
    {
        Sims[Link] = std::make_unique<TSim>(Options);
        std::filesystem::create_symlink(Sims[Link]->Port(), Link);
    }
    void Unplug(const std::string& Link)
    {
        Sims.erase(Link);
        std::filesystem::remove(Link);
    }

    cli::TStationOptions Options(const std::vector<std::string>& Files, const std::vector<std::string>& Ports)
    {
        cli::TStationOptions options;
        options.Files = Files;
        options.Ports = Ports;
        options.Journal.Location = "sqlite:" + PathOf("journal.sqlite");
        options.Journal.Station = "Линия-1";
        return options;
    }
    // The window, its questions answered by the test.
    std::unique_ptr<TStationWindow> Open(const cli::TStationOptions& Options)
    {
        TStationWindow::TQuestions questions;
        questions.ConfirmClose = [this](QWidget*, const QStringList& Ports) {
            CloseAskedFor = Ports;
            return true;
        };
        questions.ConfirmSetupChange = [](QWidget*) { return false; };
        questions.ChooseSetup = [](QWidget*, cli::TStationOptions&) { return false; };
        auto window = std::make_unique<TStationWindow>(Options, nullptr, questions);
        window->show();
        return window;
    }
    // Closes the window as its close button does and waits for the engine to stop.
    void CloseAndWait(TStationWindow& Window)
    {
        Window.close();
        ASSERT_TRUE(WaitFor([&] { return Window.EngineStopped() && !Window.isVisible(); }));
    }
    // `journal --json`: its rows, oldest first.
    nlohmann::json Rows()
    {
        const TRun run = RunProgram(KIV_CLI_PATH, {"journal", "--json", "--journal", "sqlite:" + PathOf("journal.sqlite")},
                                    PathOf("journal.err"));
        EXPECT_EQ(run.Code, 0) << run.Err;
        return nlohmann::json::parse(run.Out.empty() ? "[]" : run.Out);
    }

    std::map<std::string, std::unique_ptr<TSim>> Sims;
    QStringList CloseAskedFor;
};

// Text typed as a scanner types it, key by key into whatever has the focus, then Enter.
void Scan(QWidget* Window, const QString& Text)
{
    for (const QChar c : Text) {
        QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : Window;
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : Window, Qt::Key_Return);
}

bool Shows(const TStationTile* Tile, TPortState State)
{
    return Tile && Tile->Row().State == State;
}

// ---------------------------------------------------------------------------------------

// Three devices plugged one after another behind three ports: each tile goes through its
// states and each device is written once, its journal row naming the operator a scanner
// typed (ending with Enter, the focus elsewhere). A new operator keeps the counters.
TEST_F(StationWindowTest, DevicesPluggedOneAfterAnotherAreWrittenOnceAndJournaledWithTheOperator)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 700);  // 6 pages
    const std::vector<std::string> ports{PathOf("adapterA"), PathOf("adapterB"), PathOf("adapterC")};
    auto window = Open(Options({file}, ports));
    ASSERT_TRUE(WaitFor([&] { return window->Tiles().size() == 3; }));
    std::vector<TPortState> seen;
    QObject::connect(window->Tiles()[0], &TStationTile::StateChanged, [&](TPortState State) { seen.push_back(State); });
    ASSERT_TRUE(WaitFor([&] { return Shows(window->Tiles()[0], TPortState::PortGone); }));

    seen.clear();
    window->activateWindow();
    window->setFocus();
    Scan(window.get(), QStringLiteral("Иванов"));
    EXPECT_EQ(window->Operator(), QStringLiteral("Иванов"));

    for (std::size_t i = 0; i < ports.size(); ++i) {
        if (i == 2) {
            Scan(window.get(), QStringLiteral("Петров"));
        }
        Plug(ports[i], Device(56, 0xA1u + static_cast<std::uint32_t>(i)));
        ASSERT_TRUE(WaitFor([&] { return Shows(window->Tiles()[i], TPortState::Done); })) << i;
    }
    // Left plugged in through more link cycles: not written again.
    QTest::qWait(3000);
    for (const std::string& port : ports)
        EXPECT_EQ(Sims.at(port)->Device.PagesWritten(), 6u) << port;

    EXPECT_EQ(seen, (std::vector<TPortState>{TPortState::Waiting, TPortState::Identifying, TPortState::Writing,
                                              TPortState::Verifying, TPortState::Done}));
    const TStationTile* first = window->Tiles()[0];
    EXPECT_EQ(first->accessibleName(), QStringLiteral("adapterA, готово, MAC 000000A1"));
    EXPECT_TRUE(window->CountersText().startsWith(
        QStringLiteral("Записано: 3   ошибок: 0   пропущено: 0   приборов в час: ")))
        << window->CountersText().toStdString();
    EXPECT_TRUE(window->CountersText().contains(QStringLiteral("с первого раза: 100 % (3 из 3)")))
        << window->CountersText().toStdString();
    CloseAndWait(*window);
    EXPECT_TRUE(CloseAskedFor.isEmpty());  // nothing was being written

    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 3u) << rows.dump();
    const std::string operators[] = {"Иванов", "Иванов", "Петров"};
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].dump());
        EXPECT_EQ(rows[i]["result"], "ok");
        EXPECT_EQ(rows[i]["operator"], operators[i]);
        EXPECT_EQ(rows[i]["station"], "Линия-1");
        EXPECT_EQ(rows[i]["port"], ports[i]);
    }
}

// A device of another type is not written: its tile is red with the reason, read out with
// the port and the MAC; it stays red while the device stays, and grey once it is unplugged.
TEST_F(StationWindowTest, ADeviceOfAnotherTypeIsNotWrittenAndItsTileSaysWhy)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    const std::string port = PathOf("slot1");
    Plug(port, Device(57, 0x000000C1));
    auto window = Open(Options({file}, {port}));
    ASSERT_TRUE(WaitFor([&] { return window->Tiles().size() == 1 && Shows(window->Tiles()[0], TPortState::NotReady); }));
    const TStationTile* tile = window->Tiles()[0];
    EXPECT_TRUE(tile->accessibleName().startsWith(QStringLiteral("slot1, не готов, MAC 000000C1, ")))
        << tile->accessibleName().toStdString();
    EXPECT_FALSE(tile->Row().Reason.empty());
    // A type the settings have no name for is still said to be a type.
    bool typeShown = false;
    for (const QLabel* label : tile->findChildren<QLabel*>())
        typeShown = typeShown || label->text() == QStringLiteral("тип 57");
    EXPECT_TRUE(typeShown);
    EXPECT_NE(tile->findChild<QPushButton*>(), nullptr);
    EXPECT_TRUE(tile->findChild<QPushButton*>()->isVisible());
    EXPECT_EQ(Sims.at(port)->Device.PagesWritten(), 0u);
    EXPECT_TRUE(window->CountersText().startsWith(QStringLiteral("Записано: 0   ошибок: 1   ")));

    QTest::qWait(2500);
    EXPECT_TRUE(Shows(tile, TPortState::NotReady));
    Unplug(port);
    EXPECT_TRUE(WaitFor([&] { return !cli::IsFailure(tile->Row().State); }));
    CloseAndWait(*window);
}

// A failure with the device still plugged: "Повторить" writes it again without unplugging.
// The first result was a failure, so the device is no first pass.
TEST_F(StationWindowTest, RetryOnAFailedTileWritesTheDeviceAgain)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);  // 3 pages
    const std::string original = FileText(file);
    const std::string port = PathOf("slot1");
    auto window = Open(Options({file}, {port}));
    ASSERT_TRUE(WaitFor([&] { return window->Tiles().size() == 1; }));
    // The file changes on disk after the start: the station refuses it.
    {
        std::ofstream(file, std::ios::binary | std::ios::app) << "\n";
    }
    Plug(port, Device(56, 0x000000D1));
    TStationTile* tile = window->Tiles()[0];
    ASSERT_TRUE(WaitFor([&] { return Shows(tile, TPortState::NotReady); }));
    EXPECT_TRUE(tile->accessibleName().contains(QStringLiteral("файл изменился после запуска станции")))
        << tile->accessibleName().toStdString();
    EXPECT_EQ(Sims.at(port)->Device.PagesWritten(), 0u);

    {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << original;
    }
    QPushButton* retry = tile->findChild<QPushButton*>();
    ASSERT_NE(retry, nullptr);
    ASSERT_TRUE(retry->isVisible());
    QTest::mouseClick(retry, Qt::LeftButton);
    ASSERT_TRUE(WaitFor([&] { return Shows(tile, TPortState::Done); }));
    EXPECT_FALSE(retry->isVisible());
    EXPECT_EQ(Sims.at(port)->Device.PagesWritten(), 3u);
    EXPECT_TRUE(window->CountersText().contains(QStringLiteral("Записано: 1   ошибок: 1   ")));
    EXPECT_TRUE(window->CountersText().contains(QStringLiteral("с первого раза: 0 % (0 из 1)")))
        << window->CountersText().toStdString();
    CloseAndWait(*window);

    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 2u) << rows.dump();
    EXPECT_EQ(rows[0]["result"], "not ready");
    EXPECT_EQ(rows[1]["result"], "ok");
}

// 32 ports on a 1366 × 768 screen: every tile in sight, none over another, in the ports' order.
TEST_F(StationWindowTest, ThirtyTwoPortsFitWithoutOverlap)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 300);
    std::vector<std::string> ports;
    for (int i = 0; i < 32; ++i)
        ports.push_back(PathOf("port" + std::to_string(i)));
    auto window = Open(Options({file}, ports));
    window->resize(1366, 768);
    ASSERT_TRUE(WaitFor([&] { return window->Tiles().size() == 32; }));
    QTest::qWait(100);
    EXPECT_LE(window->minimumSizeHint().width(), 1366);
    EXPECT_LE(window->minimumSizeHint().height(), 768);
    const QRect screen(QPoint(0, 0), window->size());
    std::vector<QRect> places;
    for (std::size_t i = 0; i < window->Tiles().size(); ++i) {
        const TStationTile* tile = window->Tiles()[i];
        EXPECT_EQ(tile->Port(), QString::fromStdString(ports[i]));
        const QRect place(tile->mapTo(window.get(), QPoint(0, 0)), tile->size());
        EXPECT_TRUE(screen.contains(place)) << i;
        EXPECT_GE(place.width(), tile->minimumWidth()) << i;
        EXPECT_GE(place.height(), tile->minimumHeight()) << i;
        for (std::size_t j = 0; j < places.size(); ++j)
            EXPECT_FALSE(place.intersects(places[j])) << i << " over " << j;
        // Ports keep their order: left to right, then the next row.
        if (!places.empty()) {
            EXPECT_TRUE(place.top() > places.back().top() || place.left() > places.back().left()) << i;
        }
        places.push_back(place);
    }
    CloseAndWait(*window);
}

// A word cannot wrap: on tiles from the smallest to a large one, every state's longest word
// fits its label, and so does the port's name.
TEST_F(StationWindowTest, EveryStateWordFitsItsTile)
{
    using cli::TPortState;
    const TPortState states[] = {TPortState::Waiting,  TPortState::Identifying,    TPortState::Writing,
                                 TPortState::Verifying, TPortState::Done,          TPortState::AlreadyWritten,
                                 TPortState::NotReady,  TPortState::Failed,        TPortState::HalfWritten,
                                 TPortState::PortGone,  TPortState::LeftAlone};
    for (const QSize size : {QSize(120, 90), QSize(140, 120), QSize(168, 150), QSize(250, 300), QSize(330, 340)}) {
        for (const TPortState state : states) {
            const QString port = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0");
            TStationTile tile(port, stationwin::ShortPortName(port));
            // A wide face, as a system without the usual fonts substitutes.
            tile.setFont(QFont(QStringLiteral("DejaVu Serif")));
            tile.resize(size);
            tile.show();
            cli::TPortRow row;
            row.State = state;
            row.Position = 120;
            row.Total = 240;
            tile.SetRow(row);
            tile.layout()->activate();
            const QString word = QString::fromStdString(cli::StateWord(state));
            const QLabel* shown = nullptr;
            for (const QLabel* label : tile.findChildren<QLabel*>())
                if (label->text().startsWith(word))
                    shown = label;
            ASSERT_NE(shown, nullptr) << cli::StateWord(state);
            const QFontMetrics metrics(shown->font());
            for (const QString& part : shown->text().split(QLatin1Char(' ')))
                EXPECT_LE(metrics.horizontalAdvance(part), shown->contentsRect().width())
                    << part.toStdString() << " at " << size.width();
            // The name is cut on the left to its label, so the serial number stays in sight.
            const QLabel* name = nullptr;
            for (const QLabel* label : tile.findChildren<QLabel*>())
                if (label->text().endsWith(QStringLiteral("A50285BJ")))
                    name = label;
            ASSERT_NE(name, nullptr) << size.width();
            EXPECT_LE(QFontMetrics(name->font()).horizontalAdvance(name->text()), name->contentsRect().width())
                << name->text().toStdString() << " at " << size.width();
        }
    }
}

// Closing during a write asks, naming the port; the write stops after its current page and
// the tile and the journal say the device is written only in part.
TEST_F(StationWindowTest, ClosingDuringAWriteAsksAndLeavesTheDeviceHalfWrittenAndJournaled)
{
    const std::string file = MakeFirmware("fw.kfu", 56, 128 * 60);  // 60 pages
    const std::string port = PathOf("slot7");
    Plug(port, Device(56, 0x000000E1));
    Sims.at(port)->Device.SetRealtime(true);  // about 8 s for the pages
    auto window = Open(Options({file}, {port}));
    ASSERT_TRUE(WaitFor([&] { return window->Tiles().size() == 1; }));
    TStationTile* tile = window->Tiles()[0];
    ASSERT_TRUE(WaitFor([&] { return Shows(tile, TPortState::Writing) && tile->Row().Position >= 2; }));
    CloseAndWait(*window);
    EXPECT_EQ(CloseAskedFor, QStringList{QStringLiteral("slot7")});
    EXPECT_TRUE(Shows(tile, TPortState::HalfWritten)) << static_cast<int>(tile->Row().State);
    EXPECT_TRUE(tile->accessibleName().startsWith(QStringLiteral("slot7, записан не полностью, MAC 000000E1")))
        << tile->accessibleName().toStdString();
    EXPECT_LT(Sims.at(port)->Device.PagesWritten(), 60u);

    const auto rows = Rows();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["complete"], false) << rows[0].dump();
    EXPECT_NE(rows[0]["result"], "ok");
}

// A tile's name: the nickname an operator wrote into the settings file by hand, else the
// port's name without its folder and the by-id name's parts every adapter shares, its end
// kept when long.
TEST_F(StationWindowTest, ATileIsNamedByItsNicknameElseByTheEndOfItsPortName)
{
    const std::string ini = PathOf("KivStation.conf");
    std::ofstream(ini) << "[nicknames]\n"
                          "dev\\serial\\by-id\\usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0=Гнездо 1\n";
    const QSettings settings(QString::fromStdString(ini), QSettings::IniFormat);
    const QString named = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    const QString other = QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0");
    const struct {
        QString Port;
        QString Nickname;
        QString Shown;  // without a nickname
    } cases[] = {
        {named, QStringLiteral("Гнездо 1"), QString()},
        {other, QString(), QStringLiteral("…32R_USB_UART_A50285BJ")},
        {QStringLiteral("/dev/serial/by-id/usb-FTDI_Dual_RS232_FT4C1D-if01-port0"), QString(),
         QStringLiteral("…232_FT4C1D-if01-port0")},
        {QStringLiteral("/dev/serial/by-id/usb-Prolific_PL2303_X1-if00-port0"), QString(),
         QStringLiteral("Prolific_PL2303_X1")},
        {QStringLiteral("/dev/ttyUSB0"), QString(), QStringLiteral("ttyUSB0")},
        {QStringLiteral("COM5"), QString(), QStringLiteral("COM5")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Port.toStdString());
        EXPECT_EQ(stationwin::NicknameOf(settings, c.Port), c.Nickname);
        if (c.Nickname.isEmpty()) {
            EXPECT_EQ(stationwin::ShortPortName(c.Port), c.Shown);
        }
    }
}

// The set-up chosen in the dialog is kept and is the next start's set-up.
TEST_F(StationWindowTest, TheSetupChosenIsKeptForTheNextStart)
{
    QSettings settings(QString::fromStdString(PathOf("KivStation.conf")), QSettings::IniFormat);
    cli::TStationOptions kept;
    EXPECT_FALSE(stationwin::TStationSetupDialog::Kept(settings, kept));
    {
        stationwin::TStationSetupDialog dialog(settings);
        dialog.findChild<QListWidget*>()->addItems({QStringLiteral("/srv/fw56.kfu"), QStringLiteral("/srv/fw62.kfu")});
        dialog.findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral("/dev/ttyUSB0\n\n  /dev/ttyUSB1 \n"));
        dialog.findChild<QLineEdit*>()->setText(QStringLiteral("sqlite:/srv/line.sqlite"));
        dialog.accept();
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    ASSERT_TRUE(stationwin::TStationSetupDialog::Kept(settings, kept));
    EXPECT_EQ(kept.Files, (std::vector<std::string>{"/srv/fw56.kfu", "/srv/fw62.kfu"}));
    EXPECT_EQ(kept.Ports, (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_FALSE(kept.AutoPorts);
    EXPECT_EQ(kept.Journal.Location, "sqlite:/srv/line.sqlite");

    // The dialog opens on what was kept; every USB adapter instead of the named ports.
    stationwin::TStationSetupDialog again(settings);
    EXPECT_EQ(again.findChild<QListWidget*>()->count(), 2);
    again.findChild<QCheckBox*>()->setChecked(true);
    again.accept();
    cli::TStationOptions automatic;
    ASSERT_TRUE(stationwin::TStationSetupDialog::Kept(settings, automatic));
    EXPECT_TRUE(automatic.AutoPorts);
    EXPECT_TRUE(automatic.Ports.empty());
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
