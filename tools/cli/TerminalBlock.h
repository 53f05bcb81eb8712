#pragma once
// TTerminalBlock: a block of lines at the bottom of a terminal, painted again in place with
// ANSI cursor movement, and lines of their own written above it. The progress of a write to
// several devices and the station's rows are such blocks.
//
// Errors: none of its own; the stream's state is not checked. Threads: not thread-safe; the
// owner serialises every call.

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace kiv::cli {

// At most Columns characters of a UTF-8 text, never splitting a character.
std::string CutToColumns(const std::string& Text, std::size_t Columns);

class TTerminalBlock {
public:
    // Width: the terminal's columns; each line is cut short of it so that none wraps and
    // throws the cursor movement off.
    TTerminalBlock(std::ostream& Out, std::size_t Width);

    // Paints Lines over the block painted last (a block of another height too).
    void Paint(const std::vector<std::string>& Lines);
    // Writes Line above the block: the block is erased, the line written, the block painted
    // again as it was.
    void Above(std::string_view Line);
    bool Painted() const { return !Lines_.empty(); }

private:
    void Erase();
    void Write(const std::vector<std::string>& Lines);

    std::ostream& Out_;
    std::size_t Width_;
    std::vector<std::string> Lines_;  // as painted last
};

}  // namespace kiv::cli
