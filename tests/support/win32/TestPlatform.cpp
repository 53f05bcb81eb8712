/*
 * Encodes UTF-8 test text by two routes. UTF-16 and UTF-32 are built by hand: the text is split
 * into code points, which are then written out byte by byte in the chosen order. The single-byte
 * encodings go through UTF-16 and a Windows code page instead. An unknown name is a test failure
 * and an empty result.
 */
#include "TestPlatform.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace kiv::test {
namespace {

std::vector<std::uint32_t> CodePoints(const std::string& Utf8)
{
    std::vector<std::uint32_t> points;
    for (std::size_t i = 0; i < Utf8.size();) {
        const auto lead = static_cast<unsigned char>(Utf8[i]);
        const int length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        // The mask strips the length bits of the lead byte: for D0 96 it is 0x1F, leaving 0x10,
        // and the next byte's six bits make 0x416.
        std::uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
        for (int k = 1; k < length && i + k < Utf8.size(); ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(Utf8[i + k]) & 0x3F);
        i += static_cast<std::size_t>(length);
        points.push_back(cp);
    }
    return points;
}

void PutUnit(std::string& Out, std::uint32_t Unit, int Bytes, bool BigEndian)
{
    for (int k = 0; k < Bytes; ++k) {
        // The unit 0x0416 in two bytes comes out as 04 16 big-endian and 16 04 little-endian.
        const int shift = BigEndian ? 8 * (Bytes - 1 - k) : 8 * k;
        Out += static_cast<char>((Unit >> shift) & 0xFF);
    }
}

}  // namespace

std::string EncodeUtf8As(const std::string& Utf8, const char* Encoding)
{
    const std::string name = Encoding;
    std::string out;
    if (name == "UTF-16LE" || name == "UTF-16BE") {
        const bool big = name == "UTF-16BE";
        for (const std::uint32_t cp : CodePoints(Utf8)) {
            if (cp >= 0x10000) {
                // Past U+FFFF a surrogate pair carries the offset from 0x10000, high ten bits
                // first: U+1F600 gives 0xF600, hence D83D DE00. Byte order applies inside each
                // unit, not to the pair.
                PutUnit(out, 0xD800 + ((cp - 0x10000) >> 10), 2, big);
                PutUnit(out, 0xDC00 + ((cp - 0x10000) & 0x3FF), 2, big);
            } else {
                PutUnit(out, cp, 2, big);
            }
        }
        return out;
    }
    if (name == "UTF-32LE" || name == "UTF-32BE") {
        for (const std::uint32_t cp : CodePoints(Utf8))
            PutUnit(out, cp, 4, name == "UTF-32BE");
        return out;
    }
    UINT codePage = 0;
    if (name == "windows-1251") codePage = 1251;
    else if (name == "KOI8-R") codePage = 20866;
    else if (name == "ISO-8859-1") codePage = 28591;
    // Zero must not reach the conversion: Windows reads it as CP_ACP, the system's own code page.
    if (codePage == 0) {
        ADD_FAILURE() << "no code page for " << Encoding;
        return {};
    }
    // With no output buffer the call only returns the length needed; the explicit input size keeps
    // a terminating null out of the count.
    const int wideLength = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8.data(),
                                                 static_cast<int>(Utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8.data(),
                          static_cast<int>(Utf8.size()), wide.data(), wideLength);
    BOOL lossy = FALSE;
    const int length = ::WideCharToMultiByte(codePage, 0, wide.data(), wideLength, nullptr, 0,
                                             nullptr, nullptr);
    out.assign(static_cast<std::size_t>(length), '\0');
    ::WideCharToMultiByte(codePage, 0, wide.data(), wideLength, out.data(), length, nullptr,
                          codePage == 20866 || codePage == 28591 ? nullptr : &lossy);
    if (lossy) {
        ADD_FAILURE() << "the text cannot be put in " << Encoding;
        return {};
    }
    return out;
}

std::vector<std::string> NonRegularFiles(const std::string&)
{
    // Windows reserves this name in every folder, so the folder argument is not needed.
    return {"NUL"};
}

}  // namespace kiv::test
