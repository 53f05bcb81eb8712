#pragma once
// The --help of the project's command-line programs in Russian: CLI11 writes its own
// headings, help flag and value names in English. Call after every option and subcommand
// has been added; it walks the subcommands too.

#include <CLI/CLI.hpp>

#include <string>

namespace kiv::tools {

inline void MakeHelpRussian(CLI::App& App)
{
    const auto formatter = App.get_formatter();
    formatter->label("Usage", "Использование");
    formatter->label("OPTIONS", "ПАРАМЕТРЫ");
    formatter->label("SUBCOMMAND", "КОМАНДА");
    formatter->label("SUBCOMMANDS", "КОМАНДЫ");
    formatter->label("REQUIRED", "обязательный");
    formatter->label("Positionals", "Аргументы");
    formatter->label("Excludes", "Исключает");
    formatter->label("Needs", "Требует");

    if (CLI::Option* help = App.get_help_ptr())
        help->description("показать эту справку и выйти");
    for (CLI::Option* option : App.get_options()) {
        if (option->get_group() == "Options")
            option->group("Параметры");
        const std::string type = option->get_type_name();
        if (type == "TEXT")
            option->type_name("ТЕКСТ");
        else if (type == "INT" || type == "UINT")
            option->type_name("ЧИСЛО");
        else if (type == "FLOAT")
            option->type_name("ДРОБНОЕ");
    }
    for (CLI::App* command : App.get_subcommands([](CLI::App*) { return true; })) {
        if (command->get_group() == "Subcommands")
            command->group("Команды");
        MakeHelpRussian(*command);
    }
}

}  // namespace kiv::tools
