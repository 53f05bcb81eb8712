#include "SystemFacts.h"

#include "TestPlatform.h"

#include <windows.h>

#include <cstdint>

namespace kiv::test {
namespace {

std::string Narrow(const wchar_t* Wide)
{
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, Wide, -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 1), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, Wide, -1, text.data(), bytes, nullptr, nullptr);
    text.resize(text.size() - 1);
    return text;
}

// The version the system keeps in the page it shares with every process (KUSER_SHARED_DATA
// at 0x7FFE0000: NtMajorVersion at +0x26C, NtMinorVersion at +0x270, NtBuildNumber at
// +0x260): the true version, whatever a program's manifest says.
std::uint32_t SharedDataWord(std::uintptr_t Offset)
{
    return *reinterpret_cast<const volatile std::uint32_t*>(0x7FFE0000u + Offset);
}

// The service pack as the system's version key names it ("Service Pack 1"; none since 8).
std::string ServicePack()
{
    wchar_t text[256] = {};
    DWORD bytes = sizeof text - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows NT\\CurrentVersion", L"CSDVersion",
                       RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
        return {};
    return Narrow(text);
}

}  // namespace

std::vector<std::string> ExpectedSystemLines()
{
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD length = MAX_COMPUTERNAME_LENGTH + 1;
    ::GetComputerNameExW(ComputerNameNetBIOS, name, &length);
    return {"Computer information",
            "Computer = " + Narrow(name),
            "",
            "System information",
            "MajorVersion = " + std::to_string(SharedDataWord(0x26C)),
            "MinorVersion = " + std::to_string(SharedDataWord(0x270)),
            "BuildNumber = " + std::to_string(SharedDataWord(0x260) & 0xFFFF),
            "PlatformId = 2",
            "ServicePack = " + ServicePack(),
            ""};
}

std::optional<std::string> ExpectedReportBytes(const std::string& Utf8)
{
    if (::GetACP() != 1251) return std::nullopt;
    return EncodeUtf8As(Utf8, "windows-1251");
}

}  // namespace kiv::test
