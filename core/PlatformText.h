#pragma once
// Text services that depend on the platform's Unicode and locale support: ICU on Linux
// (core/posix/), the Win32 NLS functions on Windows (core/win32/). The build picks the file.
// Errors: nothing raises; a comparison the system cannot make is answered "not equal" with
// the system's reason in Failure. Threads: no shared state; any thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kiv::text {

// Equal as the user's locale collates: case and accents count, canonically equivalent
// spellings (a precomposed letter and its decomposed form) are equal. Both UTF-8.
bool SameInUserLocale(std::string_view A, std::string_view B, std::string& Failure);

// Equal under Unicode case folding. Both UTF-8.
bool SameIgnoringCase(std::string_view A, std::string_view B);

// The code point of the UTF-8 sequence at Index, moving Index past it; -1 for an ill-formed
// sequence, with Index past the bytes it took (at least one).
std::int32_t NextCodePoint(std::string_view Text, std::size_t& Index);

// Whether ConvertToUtf8 knows the named encoding.
bool IsKnownEncoding(const char* EncodingName);

// Converts Bytes in the named encoding (an IANA name such as windows-1251 or UTF-16LE) to
// UTF-8. False when the encoding is unknown here or the bytes are not valid in it: an
// undefined or malformed sequence is never replaced by a substitute character.
bool ConvertToUtf8(std::string_view Bytes, const char* EncodingName, std::string& Out);

}  // namespace kiv::text
