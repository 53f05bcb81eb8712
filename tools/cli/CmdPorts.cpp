// ports [--json]: the serial ports a technician can choose, one per line with what the
// system knows about it. Exit 0, also when there is none.

#include "CliCommon.h"
#include "Commands.h"
#include "SerialPortListUnit.h"

#include <iostream>
#include <memory>

namespace kiv::cli {
namespace {

int RunPorts(bool Json)
{
    const std::vector<TSerialPortInfo> ports = ListSerialPorts();
    if (Json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const TSerialPortInfo& port : ports)
            list.push_back({{"port", port.Name}, {"description", port.Description}});
        std::cout << list.dump(2) << '\n';
        return ExitOk;
    }
    if (ports.empty())
        std::cerr << "Последовательные порты не найдены\n";
    for (const TSerialPortInfo& port : ports) {
        std::cout << port.Name;
        if (!port.Description.empty())
            std::cout << "\t" << port.Description;
        std::cout << '\n';
    }
    return ExitOk;
}

}  // namespace

void RegisterPorts(CLI::App& app, TCommandAction& action)
{
    auto json = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "ports", "Показать последовательные порты, которые можно указать в --port, с описанием "
                 "адаптера, где система его знает.");
    command->add_flag("--json", *json, "вывести список в формате JSON");
    command->callback([json, &action] { action = [json] { return RunPorts(*json); }; });
}

}  // namespace kiv::cli
