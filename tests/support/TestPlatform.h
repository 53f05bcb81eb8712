#pragma once
// What a test needs that each platform makes its own way: texts in other encodings, made with
// the platform's converter (iconv on Linux, the Win32 code pages and a plain UTF-16/32 encoder
// on Windows), never with the program's decoder; files that are not plain files.

#include <string>
#include <vector>

namespace kiv::test {

// Utf8 in Encoding (an IANA name: UTF-16LE, UTF-16BE, UTF-32LE, windows-1251, KOI8-R,
// ISO-8859-1), without a byte order mark. A failure is a test failure (ADD_FAILURE) and "".
std::string EncodeUtf8As(const std::string& Utf8, const char* Encoding);

// Names that open something other than a plain file, for checking they are refused as
// documents: a FIFO made in Folder and /dev/zero on Linux, the NUL device on Windows.
std::vector<std::string> NonRegularFiles(const std::string& Folder);

}  // namespace kiv::test
