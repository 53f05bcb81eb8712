#pragma once
// Why a serial port could not be opened, put as the step a technician can take: the port is
// missing, held by another program (named with its pid where /proc tells it), needs the
// dialout group, or, for anything else, the system's own text.
//
// Errors: never raises; what /proc does not tell is left out. Threads: any.

#include <string>

namespace kiv {

// Code: errno of the failing open or ioctl(TIOCEXCL) on the device node Path.
std::string OpenFailureReason(int Code, const std::string& Path);

// "порт занят другой программой", with the programs that hold Path where /proc names them:
// the holders of a lock on it, else every process with a descriptor on it. This process is
// never named: held by it alone, the reason says to try again shortly.
std::string PortBusyReason(const std::string& Path);

}  // namespace kiv
