/*
 * Turns values, headers and tables into text or JSON for output, and turns lost output into an
 * exit code. PrintAlignedTable pads through PadRight, which measures with TextWidth, so columns
 * are counted in code points rather than bytes. The helpers keep no state between calls, and the
 * printing ones write to the stream they are given. ExitCodeAfterOutput is different: it inspects
 * std::cout and std::cerr themselves, so it belongs after a command's last output.
 */
#include "CliCommon.h"

#include "PlatformText.h"

#include "KivUpdaterUnit.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <ostream>
#include <string_view>


namespace kiv::cli {

// Line feeds and tabs are escaped as well, so "A\n" becomes "A\x0A" and the result stays on one
// line. Callers add their own line ends afterwards.
std::string Printable(std::string_view Text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(Text.size());
    // Two digits are enough, because the codes passed here are single bytes or controls up to
    // 0x9F: 0x1B gives 1 and B.
    const auto escape = [&](std::uint32_t code) {
        out += "\\x";
        out += digits[(code >> 4) & 15];
        out += digits[code & 15];
    };
    for (std::size_t i = 0; i < Text.size();) {
        // NextCodePoint moves i past what it read, so start is needed to copy or escape the same
        // bytes.
        const std::size_t start = i;
        const std::int32_t c = text::NextCodePoint(Text, i);
        if (c < 0) {
            for (std::size_t k = start; k < i; ++k)  // not UTF-8: each byte shown
                escape(static_cast<std::uint8_t>(Text[k]));
        } else if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) {
            escape(static_cast<std::uint32_t>(c));  // C0, DEL and C1 controls
        } else {
            out.append(Text.substr(start, i - start));
        }
    }
    return out;
}

// An ordered_json keeps insertion order, so the order of the lines below is the order in the
// output.
nlohmann::ordered_json HeaderToJson(const TBootHeader& h)
{
    return {
        {"processor", h.Processor},
        {"deviceID", h.DeviceID},
        {"bootID", h.BootID},
        {"bootVer", h.BootVer},
        {"verSecF", h.VerSecF},
        {"name", h.Name},
        {"revision", h.Revision},
        {"modification", h.Modification},
        {"keyID", h.KeyID},
        {"ParAppBoot", h.ParAppBoot},
        {"AppDeviceID", h.AppDeviceID},
        {"AppVersion", h.AppVersion},
        {"AppConfigurator", h.AppConfigurator},
        {"MAC", h.MAC},
    };
}

void PrintJson(std::ostream& out, const nlohmann::ordered_json& json)
{
    out << json.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

void PrintJsonLine(std::ostream& out, const nlohmann::ordered_json& json)
{
    out << json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n'
        << std::flush;
}

std::string Hex8(std::int32_t Value)
{
    char text[9];
    // The cast makes negative values print as their bit pattern: -1 gives FFFFFFFF. Eight digits
    // and the terminating zero fill the buffer exactly.
    std::snprintf(text, sizeof text, "%08X", static_cast<std::uint32_t>(Value));
    return text;
}

int ExitCodeAfterOutput(int Code)
{
    // Buffered text may fail only when it is flushed, so the state is read after the flush. Lost
    // output outranks the command's own result: a Code of 2 becomes 1 too.
    std::cout.flush();
    const bool outLost = !std::cout.good();
    std::cerr.flush();
    const bool errLost = !std::cerr.good();
    if (!outLost && !errLost)
        return Code;
    if (!errLost)
        std::cerr << "Не удалось вывести результат: стандартный вывод недоступен "
                     "(закрытый канал или нет места на диске)\n";
    return ExitFailure;
}

std::size_t TextWidth(std::string_view Text)
{
    return static_cast<std::size_t>(std::count_if(Text.begin(), Text.end(), [](char c) {
        // Continuation bytes have the form 10xxxxxx, so what is counted is the first byte of each
        // character: "Да" takes four bytes and counts as 2.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;  // not a continuation byte
    }));
}

std::string PadRight(const std::string& Text, std::size_t Width)
{
    const std::size_t width = TextWidth(Text);
    // Text already wider than Width is returned whole, not cut.
    return width >= Width ? Text : Text + std::string(Width - width, ' ');
}

void PrintAlignedTable(std::ostream& Out, const std::vector<std::vector<std::string>>& Rows)
{
    if (Rows.empty())
        return;
    // The first row sets how many columns are measured.
    std::vector<std::size_t> widths(Rows.front().size(), 0);
    for (const auto& row : Rows)
        for (std::size_t c = 0; c < row.size() && c < widths.size(); ++c)
            widths[c] = std::max(widths[c], TextWidth(row[c]));
    // The last cell is added without padding. In a line of blanks only, find_last_not_of gives
    // npos, and npos + 1 wraps to 0, so the erase empties the line.
    for (const auto& row : Rows) {
        std::string line;
        for (std::size_t c = 0; c + 1 < row.size(); ++c)
            line += PadRight(row[c], widths[c]) + "  ";
        if (!row.empty())
            line += row.back();
        // No trailing blanks when the last cell is empty.
        line.erase(line.find_last_not_of(' ') + 1);
        Out << line << '\n';
    }
}

std::string ProgressBar(std::int32_t Position, std::int32_t Total, int Width)
{
    // Widened to 64 bits first, since a Position above 21474836 times 100 would not fit in 32.
    const auto percent = static_cast<int>(std::int64_t{Position} * 100 / Total);
    // Only the bar is clamped, which keeps both string lengths from going negative; the printed
    // percent may exceed 100. For 3 of 8 with Width 20, percent is 37 and filled is 7, leaving 13
    // dots.
    const int filled = std::clamp(percent, 0, 100) * Width / 100;
    return '[' + std::string(static_cast<std::size_t>(filled), '#') +
           std::string(static_cast<std::size_t>(Width - filled), '.') + "] " +
           std::to_string(percent) + "% (" + std::to_string(Position) + '/' +
           std::to_string(Total) + ')';
}

}  // namespace kiv::cli
