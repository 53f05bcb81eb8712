/*
 * Cuts UTF-8 text by code points: each step takes one byte plus the continuation bytes (10xxxxxx)
 * that follow it.
 */
#include "SystemInfoUnit.h"

namespace kiv {

std::string CutToCharacters(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    for (std::size_t characters = 0; end < text.size() && characters < count; ++characters) {
        ++end;
        while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace kiv
