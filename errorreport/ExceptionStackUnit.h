#pragma once
// Call stacks of raised exceptions, recorded at the raise.
//
// Each raise of a C++ exception is seen while the raising thread's stack is still whole, and
// its raw return addresses are recorded: on Linux by replacing the C++ runtime's raise entry
// (__cxa_throw) in every executable that links this module; on Windows by a vectored
// exception handler, which sees the system exception each C++ raise is made of (in every
// module: the program, the C++ runtime's DLL, Qt's). Re-raises of an exception already caught
// are not recorded, so the stack stays that of its first raise. Recording is on from this
// module's static initialisation until its static destruction. It costs one stack walk and a
// short lock per raise and resolves nothing: names, files and lines are looked up only when a
// report asks for them (one file per platform: posix/, win32/).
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

// Whether StackTraceLines gives source positions (file:line) on this platform.
extern const bool StackLinesHaveSourcePositions;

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
// Parts that cannot be resolved are left out. Linux resolves from the ELF debug information
// (libbacktrace). Windows names the procedure from the module file's COFF symbol table or its
// exports, and gives no source position (StackLinesHaveSourcePositions).
std::vector<std::string> StackTraceLines(const TStackFrames& frames);

namespace detail {
// Keeps the stack of one raise (the platform's recorder calls it while tracking is active):
// `thrown` and `type` are the runtime's thrown object and its type_info, `frames` the return
// addresses.
void RememberThrow(void* thrown, void* type, const void* const* frames, std::size_t count) noexcept;

// The platform's part. Start: begins seeing raises, true when it does. Stop: ends it.
// FrameLine: one line of StackTraceLines.
bool StartRecordingRaises() noexcept;
void StopRecordingRaises() noexcept;
std::string FrameLine(const void* frame);
}  // namespace detail

}  // namespace kiv
