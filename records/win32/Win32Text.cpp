/*
 * Converts between UTF-8 and UTF-16 in two calls, one to measure and one to fill, and builds error
 * texts on top of that. Lengths are passed explicitly, so the input needs no terminator.
 */
#include "Win32Text.h"

#include <windows.h>

namespace kiv::win32 {

std::wstring Widen(std::string_view Utf8)
{
    // The system call treats a length of 0 as an error, so empty text never gets there.
    if (Utf8.empty()) return {};
    const int size = static_cast<int>(Utf8.size());
    const int n = ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, Utf8.data(), size, wide.data(), n);
    return wide;
}

std::string Narrow(std::wstring_view Wide)
{
    if (Wide.empty()) return {};
    const int size = static_cast<int>(Wide.size());
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Wide.data(), size, utf8.data(), n, nullptr, nullptr);
    return utf8;
}

std::string SystemMessage(unsigned long Code)
{
    // With ALLOCATE_BUFFER the call writes a pointer here, hence the cast; LocalFree releases it
    // once the text is copied.
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, Code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    // "Denied.\r\n" becomes "Denied"; a text of such characters alone ends up as the numbered
    // message.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.pop_back();
    if (text.empty()) return "ошибка " + std::to_string(Code);
    return Narrow(text);
}

}  // namespace kiv::win32
