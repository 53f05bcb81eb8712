// KivStation: the production station's window. It takes the options of
// `kivupdater-cli station` (--file, --port or --ports auto, --journal, --station, --operator,
// --force); started without any, it asks for the set-up (files, ports, journal) and keeps it
// for the next start. Nicknames of ports come from the station's settings ([nicknames]).
#include "KivApplicationUnit.h"
#include "RussianHelp.h"
#include "StationOptions.h"
#include "StationSetupDialog.h"
#include "StationTile.h"
#include "StationWindow.h"

#include <QMessageBox>
#include <QSettings>

#include <algorithm>
#include <iostream>

int main(int argc, char** argv)
{
    kiv::TKivApplication app(argc, argv);
    kiv::TKivApplication::setApplicationName(QStringLiteral("KivStation"));
    kiv::TKivApplication::setOrganizationName(QStringLiteral("Kiv"));
    QSettings settings;

    CLI::App command("KivStation — окно станции прошивки", "KivStation");
    kiv::cli::TStationCommandOptions options;
    AddStationOptions(command, options);
    // --file is required on the command line only: without any option the set-up dialog asks.
    command.get_option("--file")->required(false);
    kiv::tools::MakeHelpRussian(command);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    std::vector<std::string> args;
    for (const QString& argument : arguments)
        args.push_back(argument.toStdString());
    std::reverse(args.begin(), args.end());
    try {
        command.parse(args);
        if (!arguments.isEmpty())
            kiv::cli::CheckStationOptions(options);
    } catch (const CLI::CallForHelp&) {
        std::cout << command.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        const QString message = QString::fromStdString(kiv::tools::RussianUsageError(e.what()));
        std::cerr << message.toStdString() << '\n';
        QMessageBox::critical(nullptr, QStringLiteral("KivStation"), message);
        return 64;
    }
    if (arguments.isEmpty()) {
        kiv::stationwin::TStationSetupDialog setup(settings);
        if (setup.exec() != QDialog::Accepted || !setup.Options(options.Station))
            return 0;
    } else if (options.Station.Files.empty()) {
        std::cerr << "не указан обязательный параметр --file\n";
        return 64;
    }

    kiv::stationwin::TStationWindow::TQuestions questions = kiv::stationwin::TStationWindow::StandardQuestions();
    questions.ChooseSetup = [&settings](QWidget* Parent, kiv::cli::TStationOptions& Options) {
        kiv::stationwin::TStationSetupDialog setup(settings, Parent);
        return setup.exec() == QDialog::Accepted && setup.Options(Options);
    };
    kiv::stationwin::TStationWindow window(
        options.Station,
        [&settings](const QString& Port) {
            return kiv::stationwin::NicknameOf(settings, Port);
        },
        questions);
    window.show();
    return kiv::TKivApplication::exec();
}
