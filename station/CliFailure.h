#pragma once
// How a command of kivupdater-cli ends: the table of exit codes, and the one way a failure
// is shown. An exception that ends a command becomes its exit code (by the error's class,
// from the table), a message for a person on stderr and, with --json, the error object on
// stdout. Scripts on production lines read all three, so they do not change.
//
// The --help text about exit codes and a port's result name in a write to several devices
// come from the same table.
//
// Errors: none of its own. Threads: any; the table is constant.

#include <array>
#include <exception>
#include <initializer_list>
#include <ostream>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "CommonTypesUnit.h"

namespace kiv::cli {

// The command line asks for something that cannot be done as asked (found after parsing,
// such as `--port auto` finding a device on several ports).
KIV_DECLARE_EXCEPTION(EUsageError, Exception);

enum TExitCode : int {
    ExitOk = 0,
    ExitFailure = 1,
    ExitInvalidFile = 2,
    ExitNotReady = 3,
    ExitDifferent = 4,
    ExitPortError = 5,
    ExitDeviceError = 6,
    ExitNoAnswer = 8,
    ExitUsage = 64,
    ExitInterrupted = 130,
};

struct TExitCodeRow {
    TExitCode Code;
    std::string_view Meaning;  // as --help shows it
    std::string_view Result;   // a port's result in a write to several devices
    // The error classes that end a command with Code. A class found in no row ends it with
    // ExitFailure.
    std::array<std::string_view, 3> Classes;
};

// Every exit code of the program. Every fault in a file's contents is ExitInvalidFile,
// whichever step found it: not XML (EXmlParseError), a bad number or payload
// (EConvertError), a missing attribute, the checksum or the counts (EInvalidXMLException).
// A file that cannot be read at all (EFileIOError) is ExitFailure. The classes go by name:
// the port and device errors live in libraries the common helpers do not need.
inline constexpr TExitCodeRow ExitCodeTable[] = {
    {ExitOk, "успех", "ok", {}},
    {ExitFailure, "другая ошибка", "error", {}},
    {ExitInvalidFile, "неверный файл прошивки", "invalid file",
     {"EInvalidXMLException", "EXmlParseError", "EConvertError"}},
    {ExitNotReady, "прибор не готов / связь есть, но прибор сообщает о проблеме", "not ready", {}},
    {ExitDifferent, "прошивки в файле и в приборе различаются", "different", {}},
    {ExitPortError, "ошибка порта", "port error", {"EPortException"}},
    {ExitDeviceError, "ошибка прибора", "device error", {"EDeviceException"}},
    {ExitNoAnswer, "прибор не отвечает", "no answer", {"ENoAnswerException"}},
    {ExitUsage, "неверная командная строка", "error", {"EUsageError"}},
    {ExitInterrupted, "прервано Ctrl-C (write, compare, read, watch)", "cancelled", {}},
};

// The exit code table as the help text shows it, under "Коды завершения:".
std::string ExitCodeHelp();

// One code in a command's own description; an empty Text stands for the table's meaning.
struct TExitCodeNote {
    TExitCode Code;
    std::string_view Text = {};
};
// "Код 0: файл верен; 2: неверный файл прошивки." for a command's description.
std::string ExitCodeNotes(std::initializer_list<TExitCodeNote> Notes);

// A port's result in a write to several devices: "ok", "port error", ...; "error" for a code
// the table does not know.
std::string_view ResultName(int ExitCode);

// What a person reads when the device stopped answering in the middle of an exchange; the
// byte counts of the broken exchange stay in the JSON message and the trace.
inline constexpr std::string_view DeviceSilentText =
    "Прибор не отвечает: ответ не пришёл целиком. Проверьте кабель и питание прибора";

// A failure as it is shown.
struct TFailure {
    int ExitCode = ExitFailure;
    // For a person, made printable; a fault in a file's contents has the
    // "Неверный формат файла. " prefix, a device that stopped answering DeviceSilentText.
    std::string Message;
    // {"valid": false, "error": {"class": ..., "message": ...}}: the class as the system
    // names its errors ("EPortException"), the C++ type otherwise; the message as raised.
    nlohmann::ordered_json Document;
};

// The one mapping from an exception to what a command shows for it.
TFailure FailureOf(const std::exception& e);

// Shows a failed command: with Json the error object on Out (Extra's members added after
// "error"), then the message on Err. Returns the exit code.
int ReportFailure(const std::exception& e, bool Json, std::ostream& Out, std::ostream& Err,
                  const nlohmann::ordered_json& Extra = nlohmann::ordered_json::object());

}  // namespace kiv::cli
