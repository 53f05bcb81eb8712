#pragma once
// TMultiProgress: one line of progress per port of a write to several devices, all on one
// stream (stderr).
//
// On a terminal the lines form a block that Redraw paints again in place with ANSI cursor
// movement. The owner calls Redraw on its own clock; it paints only when something changed
// and at most once per MinRedrawInterval, so fast transfers cannot flood a slow terminal.
// Elsewhere (a file, a pipe) each port gets plain lines, "<port>: write 120/448", at each
// phase change and at every tenth of the way.
//
// Errors: none of its own; the stream's state is not checked.
// Threads: Phase, Step, Finish and Message may come from any thread (each port's worker);
// Redraw and Close from the owner's thread. One mutex guards the lines and the stream.

#include "CliCommon.h"
#include "CliPlatform.h"
#include "TerminalBlock.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::cli {

class TMultiProgress {
public:
    using TClock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds MinRedrawInterval{100};

    // Ports: one line each, in this order. Width: terminal columns; longer lines are cut
    // so that none wraps and throws the cursor movement off.
    TMultiProgress(std::ostream& Err, bool Terminal, std::vector<std::string> Ports,
                   std::size_t Width = 80);
    TMultiProgress(const TMultiProgress&) = delete;
    TMultiProgress& operator=(const TMultiProgress&) = delete;

    // Port Index enters a phase ("link", "write", "verify") of Total steps (0: no counter).
    void Phase(std::size_t Index, std::string Name, std::int32_t Total = 0);
    // Port Index has done Position of Total steps of its phase.
    void Step(std::size_t Index, std::int32_t Position, std::int32_t Total);
    // Port Index has ended with Result ("ok", "device error", ...).
    void Finish(std::size_t Index, std::string Result);
    // A line of its own (a trace line): on a terminal it goes above the block.
    void Message(std::string_view Line);

    // Terminal: paints the block when it changed and MinRedrawInterval has passed since
    // the last paint. Elsewhere nothing.
    void Redraw(TClock::time_point Now = TClock::now());
    // Terminal: paints the final state once more; after it nothing is painted.
    void Close();

private:
    struct TLine {
        std::string Phase;
        std::int32_t Position = 0;
        std::int32_t Total = 0;
        std::string Result;  // set by Finish
        int LastTenth = -1;
    };

    std::string Render(std::size_t Index) const;
    void PlainLine(std::size_t Index, const std::string& Text);
    void PaintLocked();

    std::mutex Mutex_;
    std::ostream& Err_;
    const bool Terminal_;
    const std::vector<std::string> Ports_;
    std::size_t PortWidth_ = 0;  // in characters
    std::vector<TLine> Lines_;
    TTerminalBlock Block_;
    bool Changed_ = true;
    bool Closed_ = false;
    TClock::time_point LastPaint_{};
};


}  // namespace kiv::cli
