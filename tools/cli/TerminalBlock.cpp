#include "TerminalBlock.h"

#include <algorithm>

namespace kiv::cli {

std::string CutToColumns(const std::string& Text, std::size_t Columns)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < Text.size(); ++i) {
        if ((static_cast<unsigned char>(Text[i]) & 0xC0) == 0x80)  // a continuation byte
            continue;
        if (characters == Columns)
            return Text.substr(0, i);
        ++characters;
    }
    return Text;
}

TTerminalBlock::TTerminalBlock(std::ostream& Out, std::size_t Width)
    : Out_(Out), Width_(std::max<std::size_t>(Width, 20))
{
}

void TTerminalBlock::Paint(const std::vector<std::string>& Lines)
{
    // Back to the block's first line, then each line cleared and written anew; a block
    // that got shorter has its old last lines cleared.
    std::string text;
    if (!Lines_.empty())
        text += "\x1b[" + std::to_string(Lines_.size()) + 'A';
    for (const std::string& line : Lines)
        text += "\r\x1b[2K" + CutToColumns(line, Width_ - 1) + '\n';
    if (Lines.size() < Lines_.size())
        text += "\x1b[J";
    // One piece, so an unbuffered stream repaints in one write.
    Out_ << text << std::flush;
    Lines_ = Lines;
}

void TTerminalBlock::Above(std::string_view Line)
{
    const std::vector<std::string> lines = Lines_;
    Erase();
    Out_ << Line << '\n';
    if (!lines.empty())
        Paint(lines);
    Out_ << std::flush;
}

void TTerminalBlock::Erase()
{
    if (!Lines_.empty())
        Out_ << "\x1b[" << Lines_.size() << "A\r\x1b[J";
    Lines_.clear();
}

}  // namespace kiv::cli
