// kivstation-shots OUT.png: the station's window with eight ports in several states, drawn
// by the system's screen (run under xvfb-run for Linux, under Wine by scripts/screenshots
// --windows): two devices written, two being written, one of another type, two ports waiting
// and one port gone. The devices are simulators in this process (on Windows on null-modem
// pairs of COM ports), the journal a file in a fresh temporary folder.
#include "ImageConverterUnit.h"
#include "SimDeviceUnit.h"
#include "StationShotsPorts.h"
#include "StationTile.h"
#include "StationWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QPixmap>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>
#include <stdexcept>

namespace {

using kiv::cli::TPortState;

// Polls Done while running the Qt event loop, so the window keeps working and painting during the
// wait. Done is asked before the clock, so a condition that already holds succeeds at once; false
// means the time ran out.
bool WaitFor(const std::function<bool()>& Done, int Milliseconds = 30000)
{
    QElapsedTimer timer;
    timer.start();
    while (!Done()) {
        if (timer.elapsed() > Milliseconds)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

std::string MakeFirmware(const std::string& Path, std::int32_t Type, std::int32_t Bytes)
{
    auto image = std::make_unique<kiv::TImage>();
    // A repeating but uneven fill: 3, 10, 17 and so on, cut to a byte, so index 37 gives 262 - 256
    // = 6.
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>(i * 7 + 3);
    pugi::xml_document document;
    kiv::TImageConverter converter(document);
    converter.SetImage(*image, Type, 21, 0, Bytes);
    converter.SaveToFile(Path, {{"processor", "2"}, {"deviceID", std::to_string(Type)},
                                {"bootID", "1"}, {"bootVer", "1"}, {"verSecF", "1"},
                                {"name", "Kiv-9"}, {"revision", "1"}, {"modification", "0"},
                                {"keyID", "0"}, {"ParAppBoot", "1"}});
    return Path;
}

kiv::sim::TSimOptions Device(std::int32_t Type, std::uint32_t MAC)
{
    kiv::sim::TSimOptions o;
    o.DeviceType = Type;
    o.Processor = 2;
    o.ParAppBoot = 1;
    o.MAC = MAC;
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "Использование: kivstation-shots OUT.png\n");
        return 64;
    }
    QTemporaryDir dir;
    const auto at = [&](const char* Name) { return QDir(dir.path()).filePath(QString::fromLatin1(Name)).toStdString(); };
    // fw56 for the devices of type 56: the two slow ones are in their write when the picture
    // is taken.
    const std::string file = MakeFirmware(at("fw56-v21.kfu"), 56, 128 * 40);
    std::vector<std::unique_ptr<kiv::sim::TSimDevice>> sims;
    const std::string folder = dir.path().toStdString();
    std::vector<std::string> ports;
    const auto plug = [&](kiv::sim::TSimOptions Options, bool Slow, bool Silent) {
        auto sim = std::make_unique<kiv::sim::TSimDevice>(std::move(Options));
        sim->SetRealtime(Slow);
        sim->SetSilent(Silent);
        sim->Start(true);
        ports.push_back(kiv::shots::PluggedPort(folder, static_cast<int>(ports.size()) + 1, sim->SlavePath()));
        sims.push_back(std::move(sim));
    };
    plug(Device(56, 0x00A1B201), false, false);
    plug(Device(56, 0x00A1B202), false, false);
    plug(Device(56, 0x00A1B203), true, false);
    plug(Device(56, 0x00A1B204), true, false);
    plug(Device(57, 0x00A1B205), false, false);
    plug(Device(56, 0), false, true);
    plug(Device(56, 0), false, true);
    // The eighth: an adapter that is not plugged in.
    ports.push_back(kiv::shots::AbsentPort(folder, 8));

    kiv::cli::TStationOptions options;
    options.Files = {file};
    options.Ports = ports;
    options.Journal.Location = "sqlite:" + at("journal.sqlite");
    options.Journal.Station = "Линия-1";
    options.Journal.Operator = "Иванова";
    const std::map<QString, QString> nicknames{{QString::fromStdString(ports[0]), QStringLiteral("Гнездо 1")},
                                               {QString::fromStdString(ports[1]), QStringLiteral("Гнездо 2")}};
    auto questions = kiv::stationwin::TStationWindow::StandardQuestions();
    questions.ConfirmClose = [](QWidget*, const QStringList&) { return true; };
    kiv::stationwin::TStationWindow window(
        options,
        [&](const QString& Port) {
            const auto it = nicknames.find(Port);
            return it == nicknames.end() ? QString() : it->second;
        },
        questions);
    window.resize(1366, 768);
    window.show();
    const auto shows = [&](std::size_t Index, TPortState State) {
        return window.Tiles().size() == 8 && window.Tiles()[Index]->Row().State == State;
    };
    const bool ready = WaitFor([&] {
        return shows(0, TPortState::Done) && shows(1, TPortState::Done) && shows(4, TPortState::NotReady) &&
               shows(7, TPortState::PortGone) && shows(5, TPortState::Waiting) &&
               window.Tiles()[2]->Row().Position >= 8 && window.Tiles()[3]->Row().Position >= 4;
    });
    if (!ready) {
        std::fprintf(stderr, "kivstation-shots: not every tile reached its state\n");
        for (const kiv::stationwin::TStationTile* tile : window.Tiles())
            std::fprintf(stderr, "  %s\n", tile->accessibleName().toUtf8().constData());
    }
    QWindow* handle = window.windowHandle();
    WaitFor([handle] { return handle && handle->isExposed(); }, 5000);
    QPixmap picture;
    if (handle && handle->isExposed() && handle->screen())
        picture = handle->screen()->grabWindow(window.winId());
    if (picture.isNull())
        picture = window.grab();
    if (!picture.save(QString::fromLocal8Bit(argv[1])))
        return 1;
    std::printf("%s\n", argv[1]);
    // The writes go on: the window's close stops them after the current pages.
    window.close();
    WaitFor([&] { return window.EngineStopped(); });
    return ready ? 0 : 1;
}
