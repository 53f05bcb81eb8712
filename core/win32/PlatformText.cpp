/*
 * Compares and decodes text through the Windows API, with UTF-16 strings as the common middle
 * form. Encoding names are lowercased and then either matched as UTF-16 or UTF-32 with a stated
 * byte order, which are decoded here, or mapped to a code page for MultiByteToWideChar. UTF-8 is
 * stepped through by hand, with strict checks on each byte.
 */
#include "PlatformText.h"

#include "Win32Text.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace kiv::text {
namespace {

std::string Lower(std::string_view Name)
{
    std::string lower(Name);
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char may hold.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// Windows has no lookup from a charset name to its code page outside COM's MLang; the
// 8-bit encodings a settings file may declare are listed here.
unsigned CodePageOf(const std::string& Name)
{
    static const struct {
        const char* Name;
        unsigned CodePage;
    } Table[] = {
        {"us-ascii", 20127},  {"ascii", 20127},       {"ibm866", 866},      {"cp866", 866},
        {"koi8-r", 20866},    {"koi8-u", 21866},      {"x-mac-cyrillic", 10007},
        {"iso-8859-1", 28591}, {"latin1", 28591},     {"iso-8859-2", 28592}, {"iso-8859-5", 28595},
        {"iso-8859-15", 28605},
    };
    for (const auto& row : Table)
        if (Name == row.Name) return row.CodePage;
    for (const char* prefix : {"windows-", "cp"}) {
        const std::string p = prefix;
        // Exactly four characters must follow the prefix: "windows-1251" is 8 + 4 long and gives
        // 1251. With the length fixed, comparing the digits as strings orders them as numbers.
        if (Name.rfind(p, 0) == 0 && Name.size() == p.size() + 4) {
            const std::string digits = Name.substr(p.size());
            if (digits >= "1250" && digits <= "1258" &&
                std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
                return static_cast<unsigned>(std::stoul(digits));
        }
    }
    return 0;
}

// UTF-16 and UTF-32 in either byte order, decoded here: MultiByteToWideChar has no code
// page for them.
bool DecodeWide(std::string_view Bytes, unsigned UnitSize, bool BigEndian, std::wstring& Out)
{
    // A trailing partial unit fails the whole input; the loop below may then read UnitSize bytes
    // at each step.
    if (Bytes.size() % UnitSize != 0) return false;
    Out.clear();
    for (std::size_t i = 0; i < Bytes.size(); i += UnitSize) {
        std::uint32_t unit = 0;
        for (unsigned k = 0; k < UnitSize; ++k) {
            // Takes the most significant byte first in either order: for little-endian 16 04, k =
            // 0 picks 04 and k = 1 picks 16, giving 0x0416.
            const auto byte = static_cast<unsigned char>(Bytes[i + (BigEndian ? k : UnitSize - 1 - k)]);
            unit = (unit << 8) | byte;
        }
        if (UnitSize == 2) {
            // wchar_t is a UTF-16 unit on Windows, so surrogate pairs pass through as they stand.
            Out.push_back(static_cast<wchar_t>(unit));
        } else if (unit > 0x10FFFF || (unit >= 0xD800 && unit <= 0xDFFF)) {
            return false;
        } else if (unit >= 0x10000) {
            // Splits into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D
            // and lower ten bits 0x200 give DE00.
            unit -= 0x10000;
            Out.push_back(static_cast<wchar_t>(0xD800 + (unit >> 10)));
            Out.push_back(static_cast<wchar_t>(0xDC00 + (unit & 0x3FF)));
        } else {
            Out.push_back(static_cast<wchar_t>(unit));
        }
    }
    return true;
}

}  // namespace

bool SameInUserLocale(std::string_view A, std::string_view B, std::string& Failure)
{
    const std::wstring a = win32::Widen(A);
    const std::wstring b = win32::Widen(B);
    const int order = ::CompareStringEx(LOCALE_NAME_USER_DEFAULT, 0, a.data(), static_cast<int>(a.size()),
                                        b.data(), static_cast<int>(b.size()), nullptr, nullptr, 0);
    // 0 is the call's failure value, not an ordering; CSTR_EQUAL is nonzero.
    if (order == 0) {
        Failure = win32::SystemMessage(::GetLastError());
        return false;
    }
    return order == CSTR_EQUAL;
}

bool SameIgnoringCase(std::string_view A, std::string_view B)
{
    const std::wstring a = win32::Widen(A);
    const std::wstring b = win32::Widen(B);
    // Compares through the system's uppercase table, so the user's locale has no influence.
    return ::CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Index must be below Text.size(). It advances by at least one byte even when the result is -1, so
// a loop over the text ends.
std::int32_t NextCodePoint(std::string_view Text, std::size_t& Index)
{
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(Text[k]); };
    const std::uint8_t lead = byte(Index++);
    if (lead < 0x80) return lead;
    // Length 0 covers stray continuation bytes, C0 and C1, which could only start overlong forms,
    // and leads above F4.
    const int length = lead >= 0xC2 && lead <= 0xDF ? 2 : lead >= 0xE0 && lead <= 0xEF ? 3
                       : lead >= 0xF0 && lead <= 0xF4 ? 4 : 0;
    if (length == 0) return -1;
    // Keeps the lead's payload bits: the mask is 1F, 0F or 07 for lengths 2, 3 and 4. E2 82 AC
    // starts with 2, then grows to 0x82 and 0x20AC.
    std::uint32_t c = lead & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k) {
        if (Index >= Text.size()) return -1;
        const std::uint8_t next = byte(Index);
        // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
        const std::uint8_t low = k == 1 && lead == 0xE0 ? 0xA0 : k == 1 && lead == 0xF0 ? 0x90 : 0x80;
        const std::uint8_t high = k == 1 && lead == 0xED ? 0x9F : k == 1 && lead == 0xF4 ? 0x8F : 0xBF;
        // Index still points at the offending byte, so the next call reads it as a lead.
        if (next < low || next > high) return -1;
        c = (c << 6) | (next & 0x3F);
        ++Index;
    }
    return static_cast<std::int32_t>(c);
}

// Must accept the same names as ConvertToUtf8. A bare "utf-16" is unknown, as it states no byte
// order.
bool IsKnownEncoding(const char* EncodingName)
{
    const std::string name = Lower(EncodingName);
    return name == "utf-16le" || name == "utf-16be" || name == "utf-32le" || name == "utf-32be" ||
           CodePageOf(name) != 0;
}

bool ConvertToUtf8(std::string_view Bytes, const char* EncodingName, std::string& Out)
{
    const std::string name = Lower(EncodingName);
    std::wstring wide;
    if (name == "utf-16le" || name == "utf-16be" || name == "utf-32le" || name == "utf-32be") {
        // In "utf-16be" character 4 is the '1' of 16 and the text from 6 on is the byte order.
        if (!DecodeWide(Bytes, name[4] == '1' ? 2 : 4, name.substr(6) == "be", wide)) return false;
    } else {
        const unsigned codePage = CodePageOf(name);
        if (codePage == 0) return false;
        // MultiByteToWideChar rejects a zero length, so empty input skips it and gives an empty
        // result.
        if (!Bytes.empty()) {
            const int size = static_cast<int>(Bytes.size());
            // The first call only measures. The flag makes an invalid byte fail here, before Out
            // is touched.
            const int n = ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, Bytes.data(), size,
                                                nullptr, 0);
            if (n == 0) return false;
            wide.resize(static_cast<std::size_t>(n));
            ::MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, Bytes.data(), size, wide.data(), n);
        }
    }
    Out = win32::Narrow(wide);
    return true;
}

}  // namespace kiv::text
