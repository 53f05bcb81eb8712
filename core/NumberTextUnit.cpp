/*
 * Turns attribute text into a signed 32-bit integer, or into the byte it adds to a checksum. The
 * two conversions are independent and share no state.
 */
#include "NumberTextUnit.h"

#include <charconv>
#include <string>
#include <system_error>

#include <pugixml.hpp>

namespace kiv {

std::int32_t AttributeToInt(std::string_view text, std::string_view attributeName)
{
    std::string_view digits = text;
    // from_chars takes '-' but not '+'; a '+' must still be followed by digits only.
    if (!digits.empty() && digits.front() == '+')
        digits.remove_prefix(1);
    // Equal sizes mean no '+' was removed: "-5" passes, while "+-5" is refused instead of being
    // read as -5.
    const bool signAllowed = digits.size() == text.size();
    std::int32_t value = 0;
    const char* first = digits.data();
    const char* last = digits.data() + digits.size();
    const bool startsWell = !digits.empty() && (digits.front() != '-' || signAllowed);
    const auto [end, ec] = startsWell ? std::from_chars(first, last, value)
                                      : std::from_chars_result{first, std::errc::invalid_argument};
    const std::string quoted = "'" + std::string(text) + "'";
    // from_chars consumes all the digits even on overflow, so "2147483648" is reported here, while
    // "2147483648x" leaves end before last and gets the message below.
    if (ec == std::errc::result_out_of_range && end == last)
        throw EConvertError("Значение " + quoted + " атрибута " + std::string(attributeName) +
                            " вне диапазона 32-битного целого");
    if (ec != std::errc() || end != last)
        throw EConvertError("Значение " + quoted + " атрибута " + std::string(attributeName) +
                            " не является целым числом");
    return value;
}

std::uint8_t Utf16LowByteSum(std::string_view utf8)
{
    // pugixml's decoder gives UTF-32 code points on Linux; surrogates are derived here.
    const std::wstring wide = pugi::as_wide(std::string(utf8));
    unsigned sum = 0;
    for (const wchar_t ch : wide) {
        const auto code = static_cast<std::uint32_t>(ch);
        if (code >= 0x10000) {
            // For U+1F600 rest is 0xF600, giving surrogates 0xD83D and 0xDE00, so 0x3D and 0x00
            // are added.
            const std::uint32_t rest = code - 0x10000;
            sum += (0xD800 + (rest >> 10)) & 0xFF;
            sum += (0xDC00 + (rest & 0x3FF)) & 0xFF;
        } else {
            sum += code & 0xFF;
        }
    }
    // Unsigned wrap-around is harmless to the low byte, because 256 divides the range of unsigned.
    return static_cast<std::uint8_t>(sum & 0xFF);
}

}  // namespace kiv
