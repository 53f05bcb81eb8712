#pragma once
// UTF-8 <-> UTF-16 for the Win32 wide-character calls, and the system's text for an error
// code. Used by the Windows platform files only. Threads: no shared state.

#include <string>
#include <string_view>

namespace kiv::win32 {

// Invalid UTF-8 becomes U+FFFD, as the system would show it.
std::wstring Widen(std::string_view Utf8);
std::string Narrow(std::wstring_view Wide);
// FormatMessageW's text for Code (a GetLastError value), in UTF-8, without the trailing
// line break; "ошибка N" when the system has no text for it.
std::string SystemMessage(unsigned long Code);

}  // namespace kiv::win32
