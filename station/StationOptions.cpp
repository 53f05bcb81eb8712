/*
 * Declares the station's command-line options and checks how the port options combine, which the
 * parser is not told. AddStationOptions must run before parsing and binds the options to the
 * caller's struct, which has to outlive the parse. CheckStationOptions reads the filled struct
 * afterwards and sets AutoPorts in it.
 */
#include "StationOptions.h"

#include "PortNameCheck.h"
#include "PortWrite.h"

namespace kiv::cli {

void AddStationOptions(CLI::App& Command, TStationCommandOptions& Options)
{
    Command.add_option("--file", Options.Station.Files,
                       "файл прошивки (.kfu); несколько --file — каталог: каждому прибору тот, "
                       "что ему подходит")
        ->required();
    Command.add_option("--port", Options.Station.Ports,
                       std::string("порт станции, ") + NetworkPortHelp + "; можно указать несколько раз")
        ->check(PortNameCheck());
    Command.add_option("--ports", Options.Ports,
                       "auto — все USB-адаптеры (и имитаторы), в том числе подключённые позже")
        ->check(CLI::IsMember({std::string(AutoPortsValue)}));
    AddJournalOptions(Command, Options.Station.Journal);
    Command.add_flag("--force", Options.Station.Force, "записывать и приборы, уже прошитые этим файлом");
}

void CheckStationOptions(TStationCommandOptions& Options)
{
    const bool autoPorts = !Options.Ports.empty();
    // Equal means both were given or neither: with --port and --ports auto both sides are true,
    // with no port option both are false.
    if (autoPorts == !Options.Station.Ports.empty())
        throw CLI::ValidationError("--port", "укажите либо --port (один или несколько), либо --ports auto");
    if (const auto repeated = RepeatedPort(Options.Station.Ports))
        throw CLI::ValidationError("--port", "порт " + *repeated + " указан дважды");
    Options.Station.AutoPorts = Options.Ports == AutoPortsValue;
}

}  // namespace kiv::cli
