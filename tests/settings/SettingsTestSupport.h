/*
 * Gives a settings test a folder that lives as long as one object, byte-exact file access, and
 * conversion both ways between UTF-8 and UTF-16 LE. Names are passed around as UTF-8 strings and
 * turned into filesystem paths where a file is opened, so Cyrillic names work as well. The
 * converters neither add nor strip a byte order mark: a caller puts FF FE in front itself, or cuts
 * two bytes off before decoding.
 */
#pragma once
// Helpers shared by the settings tests: a private temporary folder, whole-file I/O and
// UTF-16 LE decoding for checking the default document's bytes.

#include "TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace kiv::test {

class TTempDir {
public:
    TTempDir()
    {
        Path_ = MakeTempDir("kiv-settings-");
    }
    ~TTempDir()
    {
        // The error_code form reports a failed removal through ec; the throwing form could end the
        // program from inside a destructor.
        std::error_code ec;
        std::filesystem::remove_all(Path_, ec);
    }
    // A copy would remove the same folder a second time, while the first object still uses it.
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    const std::filesystem::path& Path() const { return Path_; }
    std::string File(const std::string& Name) const { return Utf8Of(Path_ / PathFromUtf8(Name)); }

private:
    std::filesystem::path Path_;
};

inline std::string ReadWholeFile(const std::string& Path)
{
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(PathFromUtf8(Path), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteWholeFile(const std::string& Path, const std::string& Bytes)
{
    std::ofstream out(PathFromUtf8(Path), std::ios::binary | std::ios::trunc);
    out << Bytes;
}

// UTF-16 LE (no byte order mark) to UTF-8; the default document needs no surrogates, so a
// surrogate fails the test.
inline std::string Utf16LeToUtf8(std::string_view Bytes)
{
    std::string out;
    EXPECT_EQ(Bytes.size() % 2, 0u);
    for (std::size_t i = 0; i + 1 < Bytes.size(); i += 2) {
        // The low byte comes first: 22 04 gives 0x0422, which the two-byte branch writes as D0 A2.
        // The casts through unsigned char keep bytes from 0x80 up from being sign-extended.
        const unsigned c = static_cast<unsigned char>(Bytes[i]) |
                           (static_cast<unsigned>(static_cast<unsigned char>(Bytes[i + 1])) << 8);
        EXPECT_FALSE(c >= 0xD800 && c <= 0xDFFF) << "surrogate at byte " << i;
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// Expects whole characters of one to three UTF-8 bytes: the lead byte alone decides how many bytes
// after it are read.
inline std::string Utf8ToUtf16Le(std::string_view Text)
{
    std::string out;
    for (std::size_t i = 0; i < Text.size();) {
        const auto b = static_cast<unsigned char>(Text[i]);
        unsigned c = b;
        std::size_t length = 1;
        if (b >= 0xE0) {
            c = ((b & 0x0Fu) << 12) | ((static_cast<unsigned char>(Text[i + 1]) & 0x3Fu) << 6) |
                (static_cast<unsigned char>(Text[i + 2]) & 0x3Fu);
            length = 3;
        } else if (b >= 0xC0) {
            c = ((b & 0x1Fu) << 6) | (static_cast<unsigned char>(Text[i + 1]) & 0x3Fu);
            length = 2;
        }
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
        i += length;
    }
    return out;
}

}  // namespace kiv::test
