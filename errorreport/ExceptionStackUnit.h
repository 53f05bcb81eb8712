#pragma once
// Call stacks of raised exceptions, recorded at the raise.
//
// This module replaces the C++ runtime's raise entry (__cxa_throw) in every executable that
// links it, records the raw return addresses of the raising thread, and hands the raise on to
// the runtime. Recording is on from this module's static initialisation until its static
// destruction. It costs one stack walk and a short lock per raise and resolves nothing:
// names, files and lines are looked up only when a report asks for them.
//
// Each thread keeps its own last raise, and the last raises of all threads are kept in one
// small ring under a mutex, each with the address of its exception object. A report asks for
// the stack of the very exception it is given, so the routine time-outs that the device's link
// thread raises meanwhile cannot take the place of the stack being reported (as they would
// with one global slot), and an exception carried over from another thread still finds its
// own stack (which a per-thread slot alone would lose).
//
// Threads: every function here may be called from any thread. Errors: nothing here throws
// except std::bad_alloc from building the returned containers.

#include <cstddef>
#include <exception>
#include <string>
#include <vector>

namespace kiv {

// Return addresses, innermost (the raising procedure) first.
using TStackFrames = std::vector<const void*>;

// True while raises are being recorded (between module initialisation and finalisation).
bool ExceptionTrackingActive() noexcept;

// The stack recorded for the raise of `e`. When that raise is no longer held (`e` is a copy,
// was never raised, or many raises followed), the stack of the calling thread's last raise;
// failing that, of the last raise in any thread; empty when nothing was recorded.
TStackFrames ThrowStackOf(const std::exception* e);

// One line per frame:
//   [address] module+0xoffset procedure+0xoffset (file:line, line +N)
// module is the file name of the executable or library holding the frame and offset its
// distance from the module's load address; procedure is the demangled name of the enclosing
// function and offset the distance from its first instruction; file:line is the source
// position of the call and N the number of source lines from the procedure's first line.
// Parts that cannot be resolved are left out.
std::vector<std::string> StackTraceLines(const TStackFrames& frames);

namespace detail {
// Keeps the stack of one raise (the raise entry calls it while tracking is active): `thrown`
// and `type` are the runtime's thrown object and its type_info, `frames` the return addresses.
void RememberThrow(void* thrown, void* type, const void* const* frames, std::size_t count) noexcept;
}  // namespace detail

}  // namespace kiv
