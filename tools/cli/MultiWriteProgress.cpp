/*
 * Turns the progress calls of several workers into output on one stream. Phase, Step and Finish
 * store a port's state under the mutex and, off a terminal, print a plain line at once; on a
 * terminal they just set Changed_, and the owner's Redraw later renders the lines into the block.
 * Close paints a last time, after which messages go straight to the stream.
 */
#include "MultiWriteProgress.h"

#include "CliCommon.h"

#include <algorithm>

namespace kiv::cli {
namespace {

constexpr int BarWidth = 20;

}  // namespace

// Lines_ is sized from Ports_, not from the moved-from parameter, so Ports_ must stay declared
// before Lines_.
TMultiProgress::TMultiProgress(std::ostream& Err, bool Terminal, std::vector<std::string> Ports,
                               std::size_t Width)
    : Err_(Err),
      Terminal_(Terminal),
      Ports_(std::move(Ports)),
      Lines_(Ports_.size()),
      Block_(Err, Width)
{
    for (const std::string& port : Ports_)
        PortWidth_ = std::max(PortWidth_, TextWidth(port));
}

void TMultiProgress::Phase(std::size_t Index, std::string Name, std::int32_t Total)
{
    std::lock_guard lock(Mutex_);
    TLine& line = Lines_.at(Index);
    line.Phase = std::move(Name);
    line.Position = 0;
    line.Total = Total;
    // Phase itself prints the 0/Total line, so tenth 0 counts as already told.
    line.LastTenth = Total > 0 ? 0 : -1;
    Changed_ = true;
    if (!Terminal_)
        PlainLine(Index, Total > 0 ? line.Phase + " 0/" + std::to_string(Total) : line.Phase);
}

void TMultiProgress::Step(std::size_t Index, std::int32_t Position, std::int32_t Total)
{
    std::lock_guard lock(Mutex_);
    TLine& line = Lines_.at(Index);
    line.Position = Position;
    line.Total = Total;
    Changed_ = true;
    if (Terminal_ || Total <= 0)
        return;
    // With Total 448, Position 44 gives 440 / 448 = 0 and stays quiet, 45 gives 1 and prints. The
    // 64-bit product cannot overflow.
    const auto tenth = static_cast<int>(std::int64_t{Position} * 10 / Total);
    if (tenth == line.LastTenth)
        return;
    line.LastTenth = tenth;
    PlainLine(Index, line.Phase + " " + std::to_string(Position) + "/" + std::to_string(Total));
}

void TMultiProgress::Finish(std::size_t Index, std::string Result)
{
    std::lock_guard lock(Mutex_);
    TLine& line = Lines_.at(Index);
    line.Result = std::move(Result);
    Changed_ = true;
    if (!Terminal_)
        PlainLine(Index, line.Result);
}

void TMultiProgress::Message(std::string_view Line)
{
    std::lock_guard lock(Mutex_);
    if (Terminal_ && !Closed_)
        Block_.Above(Printable(Line));
    else
        Err_ << Printable(Line) << '\n' << std::flush;
}

void TMultiProgress::Redraw(TClock::time_point Now)
{
    std::lock_guard lock(Mutex_);
    if (!Terminal_ || Closed_ || !Changed_)
        return;
    // A paint skipped here leaves Changed_ set, so a later Redraw makes up for it; the first paint
    // does not wait.
    if (Block_.Painted() && Now - LastPaint_ < MinRedrawInterval)
        return;
    PaintLocked();
    LastPaint_ = Now;
}

void TMultiProgress::Close()
{
    std::lock_guard lock(Mutex_);
    if (!Terminal_ || Closed_)
        return;
    PaintLocked();
    Closed_ = true;
}

std::string TMultiProgress::Render(std::size_t Index) const
{
    const TLine& line = Lines_[Index];
    std::string text = PadRight(Ports_[Index], PortWidth_) + "  ";
    if (!line.Result.empty()) {
        text += line.Result;
    } else if (line.Total > 0) {
        text += PadRight(line.Phase, 6) + ' ' + ProgressBar(line.Position, line.Total, BarWidth);
    } else {
        text += line.Phase;
    }
    return text;
}

void TMultiProgress::PlainLine(std::size_t Index, const std::string& Text)
{
    Err_ << Ports_[Index] << ": " << Text << '\n' << std::flush;
}

// The caller holds Mutex_, which is not recursive, so it must not be locked here again.
void TMultiProgress::PaintLocked()
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < Lines_.size(); ++i)
        lines.push_back(Render(i));
    Block_.Paint(lines);
    Changed_ = false;
}

}  // namespace kiv::cli
