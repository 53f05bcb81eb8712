// The computer and its Windows version for the report.

#include "ErrorReportErrors.h"
#include "SystemInfoUnit.h"
#include "Win32Text.h"

#include <windows.h>

#include <cstdio>

namespace kiv {

std::string ComputerName() {
    wchar_t buffer[ComputerNameBufferLength] = {};
    DWORD length = ComputerNameBufferLength;
    // A NetBIOS name has at most 15 characters, so it always fits; a failure gives no name.
    if (!::GetComputerNameW(buffer, &length)) return {};
    return win32::Narrow(std::wstring_view(buffer, length));
}

TOSVersionInfo ReadOSVersionInfo() {
    // ntdll's own record: GetVersionExW answers 6.2 to every program that does not declare
    // the newer systems in a manifest.
    using TRtlGetVersion = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    const auto rtlGetVersion =
        ntdll ? reinterpret_cast<TRtlGetVersion>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")))
              : nullptr;
    if (rtlGetVersion == nullptr)
        throw EErrorCatcherException("Cannot read the operating system version: " +
                                     win32::SystemMessage(::GetLastError()));
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof version;
    if (const LONG status = rtlGetVersion(&version); status < 0) {
        char text[48];
        std::snprintf(text, sizeof text, "NTSTATUS 0x%08lX", static_cast<unsigned long>(status));
        throw EErrorCatcherException(std::string("Cannot read the operating system version: ") + text);
    }
    TOSVersionInfo info;
    info.MajorVersion = version.dwMajorVersion;
    info.MinorVersion = version.dwMinorVersion;
    info.BuildNumber = version.dwBuildNumber;
    info.PlatformId = version.dwPlatformId;
    info.ServicePack = CutToCharacters(win32::Narrow(version.szCSDVersion), ServicePackLength);
    return info;
}

}  // namespace kiv
