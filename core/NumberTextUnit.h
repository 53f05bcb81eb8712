#pragma once
// Text conversions shared by the firmware file loader and writer: attribute text to a
// 32-bit integer, and the 8-bit checksum contribution of an attribute's text.
// Errors: EConvertError, whose message quotes the text and names the attribute.
// Threads: pure functions, callable from any thread.

#include "CommonTypesUnit.h"

#include <cstdint>
#include <string_view>

namespace kiv {

// A text that should be a number is not one (attribute value, payload digits).
KIV_DECLARE_EXCEPTION(EConvertError, Exception);

// Accepts an optional '+' or '-' followed by one or more ASCII decimal digits and nothing
// else (no blanks, no hexadecimal prefix), within the 32-bit signed range.
// Raises EConvertError naming `attributeName` and quoting `text` otherwise.
std::int32_t AttributeToInt(std::string_view text, std::string_view attributeName);

// Sum, modulo 256, of the low bytes of the text's UTF-16 code units: a character outside
// the Basic Multilingual Plane counts its two surrogates. `utf8` is UTF-8.
std::uint8_t Utf16LowByteSum(std::string_view utf8);

}  // namespace kiv
