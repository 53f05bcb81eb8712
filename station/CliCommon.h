#pragma once
// Helpers shared by the commands of kivupdater-cli: printable text, the JSON form of a
// header, JSON and progress output. The exit codes and the reporting of a failure are
// CliFailure.h. Writing an output file without leaving a half-written one is kiv::SaveFile
// (core/FileIOUnit.h).

#include "CliFailure.h"
#include "CommonTypesUnit.h"

#include <ostream>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace kiv::cli {

// Text from a file or a device made safe for a terminal: C0 and C1 control characters, DEL
// and bytes that are not UTF-8 become \xNN; UTF-8 text (Cyrillic) stays as it is.
std::string Printable(std::string_view Text);

// The fourteen header fields under their attribute names; Name as a string.
nlohmann::ordered_json HeaderToJson(const TBootHeader& header);
// Eight upper-case hex digits, as a MAC value is shown.
std::string Hex8(std::int32_t Value);
// One JSON document, indented, invalid UTF-8 replaced rather than raising.
void PrintJson(std::ostream& out, const nlohmann::ordered_json& json);
// The same on one line, and flushed: a pipe sees each document when it is printed.
void PrintJsonLine(std::ostream& out, const nlohmann::ordered_json& json);

// Characters (code points) of a UTF-8 text, for lining up Cyrillic.
std::size_t TextWidth(std::string_view Text);
// Text padded with spaces to Width characters.
std::string PadRight(const std::string& Text, std::size_t Width);
// Rows of cells with the columns lined up by characters, two blanks apart, one line each, no
// trailing blanks. The first row is the title row.
void PrintAlignedTable(std::ostream& Out, const std::vector<std::vector<std::string>>& Rows);
// "[#####.....] 50% (16/32)" with a bar of Width characters; Total > 0.
std::string ProgressBar(std::int32_t Position, std::int32_t Total, int Width);

// What the process exits with once a command has returned Code: 1 when stdout or stderr
// lost output (a closed pipe, a full disk; a line saying so goes to stderr if it can),
// otherwise Code. The command itself never stops for lost output: SIGPIPE is ignored and
// the streams only remember the failure.
int ExitCodeAfterOutput(int Code);

}  // namespace kiv::cli
