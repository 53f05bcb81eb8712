/*
 * Makes a CLI11 program speak Russian by replacing its formatter, labels, help text and failure
 * message. MakeHelpRussian sets these on the application and then on its subcommands, all sharing
 * one TRussianFormatter. That formatter lays out the option and command rows by characters, and
 * the failure message calls RussianUsageError to translate the text of a parse error.
 */
#pragma once
// The --help of the project's command-line programs in Russian: CLI11 writes its own
// headings, help flag, value names and usage errors in English. Call after every option and
// subcommand has been added; it walks the subcommands too.

#include <CLI/CLI.hpp>

#include <memory>
#include <regex>
#include <string>
#include <utility>

namespace kiv::tools {

// A usage error in Russian: CLI11's common messages by their English pattern; a message of
// our own (a validator's) is kept as it is.
inline std::string RussianUsageError(const std::string& Message)
{
    // The first match wins, so narrow patterns stand before wide ones: "--out: At Most 1 required
    // but received 2" also fits the general At Most pattern below it, and "A subcommand is
    // required" also fits "(.+) is required".
    static const std::pair<std::regex, const char*> patterns[] = {
        {std::regex("^A subcommand is required$"), "не указана команда"},
        {std::regex("^(.+) is required$"), "не указан обязательный параметр $1"},
        {std::regex("^The following arguments? (was|were) not expected: (.*)$"),
         "лишние аргументы: $2"},
        {std::regex("^(.+): [0-9]+ required .* missing$"), "у параметра $1 нет значения"},
        {std::regex("^(.+): At Most 1 required but received [0-9]+$"),
         "параметр $1 можно указать только один раз"},
        {std::regex("^(.+): At Most ([0-9]+) required but received ([0-9]+)$"),
         "у параметра $1 слишком много значений: не более $2, указано $3"},
        {std::regex("^(.+): At least ([0-9]+) required but received ([0-9]+)$"),
         "у параметра $1 слишком мало значений: не менее $2, указано $3"},
        {std::regex("^Could not convert: (.*)$"), "неверное значение: $1"},
        {std::regex("^(.+) excludes (.+)$"), "$1 нельзя указывать вместе с $2"},
        {std::regex("^(.+) requires (.+)$"), "$1 требует $2"},
    };
    for (const auto& [pattern, russian] : patterns)
        if (std::regex_match(Message, pattern))
            return std::regex_replace(Message, pattern, russian);
    // The validators' texts after the option's name.
    static const std::pair<std::regex, const char*> parts[] = {
        {std::regex("File does not exist: "), "файл не существует: "},
        {std::regex("Value (.*) not in range (.*) to (.*)"), "значение $1 вне пределов $2..$3"},
        {std::regex(" not in "), " не из "},
    };
    // The parts are searched for inside the text, so the option's name in front stays. The range
    // pattern must run before " not in ", which would break it up: "Value 9 not in range 1 to 5"
    // becomes "значение 9 вне пределов 1..5".
    std::string text = Message;
    for (const auto& [pattern, russian] : parts)
        text = std::regex_replace(text, pattern, russian);
    return text;
}

// CLI11's formatter lines columns up by bytes; Cyrillic takes two a letter.
class TRussianFormatter : public CLI::Formatter {
public:
    std::string make_option(const CLI::Option* Option, bool Positional) const override
    {
        return Line(make_option_name(Option, Positional) + make_option_opts(Option),
                    make_option_desc(Option));
    }
    std::string make_subcommand(const CLI::App* Sub) const override
    {
        return Line(Sub->get_display_name(true), Sub->get_description());
    }

private:
    static std::size_t Width(const std::string& Text)
    {
        std::size_t width = 0;
        // Counts the bytes that are not UTF-8 continuation bytes: КОМАНДА has 14 bytes and gives
        // 7.
        for (const char c : Text)
            width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        return width;
    }
    std::string Line(const std::string& Name, const std::string& Description) const
    {
        const std::size_t column = get_column_width();
        std::string line = "  " + Name;
        const std::size_t width = Width(line);
        if (!Description.empty()) {
            // A name that reaches the column puts its description on the next line: with column
            // 30, a width of 12 gets 18 spaces, a width of 30 a line break and 30 spaces.
            line += width >= column ? "\n" + std::string(column, ' ')
                                    : std::string(column - width, ' ');
            for (const char c : Description) {
                line += c;
                if (c == '\n')
                    line += std::string(column, ' ');
            }
        }
        return line + "\n";
    }
};

inline void MakeHelpRussian(CLI::App& App, std::shared_ptr<TRussianFormatter> Formatter = {})
{
    // Empty on the outermost call; the recursion passes the formatter on. A new formatter starts
    // with the library's own column width, so the application's is copied.
    if (!Formatter) {
        Formatter = std::make_shared<TRussianFormatter>();
        Formatter->column_width(App.get_formatter()->get_column_width());
    }
    App.formatter(Formatter);
    const auto& formatter = Formatter;
    // The keys are the English words CLI11 looks up; a key it does not know changes nothing in the
    // help.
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
    App.failure_message([](const CLI::App*, const CLI::Error& Error) {
        return RussianUsageError(Error.what()) + "\nСправка: --help\n";
    });
    for (CLI::Option* option : App.get_options()) {
        if (option->get_group() == "Options")
            option->group("Параметры");
        // Validators add ":description" after the value's own name.
        const std::string full = option->get_type_name();
        // "INT:от 0 до 10" is cut to "INT"; without a colon find gives npos and the whole name
        // stays.
        const std::string type = full.substr(0, full.find(':'));
        if (type == "TEXT")
            option->type_name("ТЕКСТ");
        else if (type == "INT" || type == "UINT")
            option->type_name("ЧИСЛО");
        else if (type == "FLOAT")
            option->type_name("ДРОБНОЕ");
    }
    // The filter that accepts everything is needed: without one get_subcommands returns just the
    // commands already parsed, not those registered.
    for (CLI::App* command : App.get_subcommands([](CLI::App*) { return true; })) {
        if (command->get_group() == "Subcommands")
            command->group("Команды");
        MakeHelpRussian(*command, Formatter);
    }
}

}  // namespace kiv::tools
