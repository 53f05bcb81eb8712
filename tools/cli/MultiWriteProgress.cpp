#include "MultiWriteProgress.h"

#include "CliCommon.h"

#include <algorithm>

namespace kiv::cli {
namespace {

constexpr int BarWidth = 20;

bool IsContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// At most Columns characters, never splitting a character.
std::string Cut(const std::string& Text, std::size_t Columns)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if (IsContinuationByte(Text[i]))
            continue;
        if (characters == Columns)
            return Text.substr(0, i);
        ++characters;
    }
    return Text;
}

}  // namespace

TMultiProgress::TMultiProgress(std::ostream& Err, bool Terminal, std::vector<std::string> Ports,
                               std::size_t Width)
    : Err_(Err),
      Terminal_(Terminal),
      Ports_(std::move(Ports)),
      Width_(std::max<std::size_t>(Width, 20)),
      Lines_(Ports_.size())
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
    const bool block = Terminal_ && Painted_ && !Closed_;
    if (block)
        EraseLocked();
    Err_ << Printable(Line) << '\n';
    if (block)
        PaintLocked();
    Err_ << std::flush;
}

void TMultiProgress::Redraw(TClock::time_point Now)
{
    std::lock_guard lock(Mutex_);
    if (!Terminal_ || Closed_ || !Changed_)
        return;
    if (Painted_ && Now - LastPaint_ < MinRedrawInterval)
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
    return Cut(text, Width_ - 1);
}

void TMultiProgress::PlainLine(std::size_t Index, const std::string& Text)
{
    Err_ << Ports_[Index] << ": " << Text << '\n' << std::flush;
}

void TMultiProgress::PaintLocked()
{
    // Back to the block's first line, then each line cleared and written anew.
    if (Painted_)
        Err_ << "\x1b[" << Lines_.size() << 'A';
    for (std::size_t i = 0; i < Lines_.size(); ++i)
        Err_ << "\r\x1b[2K" << Render(i) << '\n';
    Err_ << std::flush;
    Painted_ = true;
    Changed_ = false;
}

void TMultiProgress::EraseLocked()
{
    Err_ << "\x1b[" << Lines_.size() << "A\r\x1b[J";
    Painted_ = false;
}

}  // namespace kiv::cli
