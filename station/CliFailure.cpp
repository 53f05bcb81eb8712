/*
 * Maps an exception to an exit code by its class name and builds the message and JSON object that
 * a failed command shows. ReportFailure takes both from FailureOf, which asks ExitCodeFor for the
 * code and ErrorClassName for the class. The help texts and result names are read from the same
 * ExitCodeTable, so a changed row reaches all of them.
 */
#include "CliFailure.h"

#include "CliCommon.h"
#include "CommonTypesUnit.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <typeinfo>

namespace kiv::cli {
namespace {

// Gives null for a code that has no row; ExitCodeNotes and ResultName both check for it.
const TExitCodeRow* RowOf(int Code)
{
    for (const TExitCodeRow& row : ExitCodeTable)
        if (row.Code == Code)
            return &row;
    return nullptr;
}

// Names must match exactly, so a derived class that reports its own name needs its own entry in
// the table. An exception outside the Exception family ends with ExitFailure.
int ExitCodeFor(const std::exception& e)
{
    const auto* error = dynamic_cast<const Exception*>(&e);
    if (!error)
        return ExitFailure;
    const std::string_view name = error->ClassName();
    for (const TExitCodeRow& row : ExitCodeTable)
        if (std::find(row.Classes.begin(), row.Classes.end(), name) != row.Classes.end())
            return row.Code;
    return ExitFailure;
}

std::string ErrorClassName(const std::exception& e)
{
    if (const auto* error = dynamic_cast<const Exception*>(&e))
        return error->ClassName();
    const char* mangled = typeid(e).name();
    int status = 0;
    // The demangler allocates its result with malloc, hence std::free as the deleter. If it fails,
    // the mangled name is used.
    std::unique_ptr<char, void (*)(void*)> demangled(
        abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? demangled.get() : mangled;
}

}  // namespace

std::string ExitCodeHelp()
{
    std::string text = "Коды завершения:\n";
    for (const TExitCodeRow& row : ExitCodeTable) {
        char code[8];
        // Padding to four places lines the codes up: " 130" under "   0".
        std::snprintf(code, sizeof code, "%4d", static_cast<int>(row.Code));
        text += code;
        text += "  ";
        text += row.Meaning;
        text += '\n';
    }
    return text;
}

std::string ExitCodeNotes(std::initializer_list<TExitCodeNote> Notes)
{
    std::string text = "Код ";
    // Empty for the first note only, so "; " stands between notes. {ExitOk} followed by
    // {ExitUsage, "X"} gives "Код 0: успех; 64: X."
    const char* separator = "";
    for (const TExitCodeNote& note : Notes) {
        const TExitCodeRow* row = RowOf(note.Code);
        text += separator;
        text += std::to_string(static_cast<int>(note.Code));
        text += ": ";
        text += note.Text.empty() && row ? row->Meaning : note.Text;
        separator = "; ";
    }
    return text + '.';
}

std::string_view ResultName(int ExitCode)
{
    const TExitCodeRow* row = RowOf(ExitCode);
    return row ? row->Result : std::string_view("error");
}

TFailure FailureOf(const std::exception& e)
{
    TFailure failure;
    failure.ExitCode = ExitCodeFor(e);
    // The person's message is escaped here, while the document below keeps the text as raised. The
    // prefix is added after escaping, and a silent device replaces the message altogether.
    failure.Message = Printable(e.what());
    if (failure.ExitCode == ExitInvalidFile)
        failure.Message.insert(0, "Неверный формат файла. ");
    if (failure.ExitCode == ExitNoAnswer)
        failure.Message = DeviceSilentText;
    failure.Document["valid"] = false;
    failure.Document["error"] = {{"class", ErrorClassName(e)},
                                 {"message", std::string(e.what())}};
    return failure;
}

int ReportFailure(const std::exception& e, bool Json, std::ostream& Out, std::ostream& Err,
                  const nlohmann::ordered_json& Extra)
{
    TFailure failure = FailureOf(e);
    if (Json) {
        // Assignment goes by key: a member of Extra named "valid" or "error" would replace the
        // built one, and new names are appended.
        for (const auto& [key, value] : Extra.items())
            failure.Document[key] = value;
        PrintJson(Out, failure.Document);
    }
    Err << failure.Message << '\n';
    return failure.ExitCode;
}

}  // namespace kiv::cli
