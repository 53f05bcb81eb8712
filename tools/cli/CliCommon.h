#pragma once
// Helpers shared by the commands of kivupdater-cli: the exit codes, mapping an exception
// to its exit code and class name, the JSON form of a header and of an error, and printing
// a failure. Writing an output file without leaving a half-written one is
// kiv::WriteFileAtomically (core/FileIOUnit.h).

#include "CommonTypesUnit.h"

#include <exception>
#include <ostream>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kiv::cli {

enum TExitCode : int {
    ExitOk = 0,
    ExitFailure = 1,      // any other failure
    ExitInvalidFile = 2,  // EInvalidXMLException: not a valid firmware file
    ExitNotReady = 3,     // not ready, or the link is up with a device status message
    ExitDifferent = 4,    // file and device firmware differ
    ExitPortError = 5,    // EPortException
    ExitDeviceError = 6,  // EDeviceException
    ExitNoAnswer = 8,     // the device does not answer
    ExitUsage = 64,       // bad command line
};

// The exit code table as the help text shows it.
std::string ExitCodeHelp();

// Exit code for an exception, by its class (see TExitCode); 1 for anything unknown. Every
// fault in a file's contents is 2, whichever step found it: not XML (EXmlParseError), a
// bad number or payload (EConvertError), a missing attribute, the checksum or the counts
// (EInvalidXMLException). A file that cannot be read at all (EFileIOError) is 1.
int ExitCodeFor(const std::exception& e);
// Whether the error is a fault in a firmware file's contents (exit code 2).
bool IsFileContentsError(const std::exception& e);
// "EInvalidXMLException" and so on for the system's errors; the C++ type otherwise.
std::string ErrorClassName(const std::exception& e);
// The text shown to a person, made printable; a fault in a file's contents gets the
// "Неверный формат файла. " prefix.
std::string UserMessage(const std::exception& e);

// Text from a file or a device made safe for a terminal: C0 and C1 control characters, DEL
// and bytes that are not UTF-8 become \xNN; UTF-8 text (Cyrillic) stays as it is.
std::string Printable(std::string_view Text);

// The fourteen header fields under their attribute names; Name as a string.
nlohmann::ordered_json HeaderToJson(const TBootHeader& header);
// {"valid": false, "error": {"class": ..., "message": ...}}
nlohmann::ordered_json ErrorToJson(const std::exception& e);
// One JSON document, indented, invalid UTF-8 replaced rather than raising.
void PrintJson(std::ostream& out, const nlohmann::ordered_json& json);

// Characters (code points) of a UTF-8 text, for lining up Cyrillic.
std::size_t TextWidth(std::string_view Text);
// Text padded with spaces to Width characters.
std::string PadRight(const std::string& Text, std::size_t Width);
// "[#####.....] 50% (16/32)" with a bar of Width characters; Total > 0.
std::string ProgressBar(std::int32_t Position, std::int32_t Total, int Width);

// Reports a failed command: the message on `err`, and with `json` also the error document
// on `out`. Returns the exit code.
int ReportFailure(const std::exception& e, bool json, std::ostream& out, std::ostream& err);

// What the process exits with once a command has returned Code: 1 when stdout or stderr
// lost output (a closed pipe, a full disk; a line saying so goes to stderr if it can),
// otherwise Code. The command itself never stops for lost output: SIGPIPE is ignored and
// the streams only remember the failure.
int ExitCodeAfterOutput(int Code);

}  // namespace kiv::cli
