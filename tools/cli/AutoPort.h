#pragma once
// `--port auto`: the device commands find the port where a Kiv bootloader answers among the
// ports a station would follow (ListAutoPorts), trying them all at once with nothing but
// the link check and the identification reads (SearchPorts).
//
// Errors: no device anywhere raises EPortException "прибор не найден ни на одном порту" with
// the ports tried (exit 5); devices on several ports raise EUsageError with the list
// (exit 64). Threads: the command's thread.

#include "PortSearchUnit.h"

#include <ostream>
#include <string>
#include <vector>

namespace kiv::cli {

inline constexpr const char* AutoPortName = "auto";

// One line of a port's answer: "PORT: Кив-9Р охранно-пожарный (56), версия 20, MAC 00A1B2C3",
// "PORT: нет ответа", or the reason it could not be opened.
std::string AnswerText(const TPortAnswer& Answer);

// The one port among Answers where a device answered; raises as above otherwise.
std::string ChooseAnsweringPort(const std::vector<TPortAnswer>& Answers);

// When Port is "auto": searches, replaces it with the port found and names that port on
// Err. Any other Port is left as it is.
void ResolveAutoPort(std::string& Port, std::ostream& Err);

}  // namespace kiv::cli
