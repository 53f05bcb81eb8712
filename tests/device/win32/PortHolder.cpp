// Holds a port or a file open with no sharing, as another program would, until its standard
// input ends. The Windows end-to-end test (scripts/test-windows) uses it to see a port reported
// busy and an output file reported held by another program.
// Usage: kiv_port_holder NAME    prints "holding NAME" once it is open. A bare name (COM6) is
// the device \\.\COM6; anything with a folder or a drive is a path.

#include "Win32Text.h"

#include <windows.h>
#include <shellapi.h>

#include <iostream>
#include <string>

int main()
{
    // argv comes in the ANSI code page, which has no Cyrillic: the name is read wide.
    int argc = 0;
    wchar_t** argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr || argc != 2) {
        std::cerr << "usage: kiv_port_holder NAME\n";
        return 64;
    }
    const std::string name = kiv::win32::Narrow(argv[1]);
    ::LocalFree(argv);
    const bool path = name.find_first_of(":\\/") != std::string::npos;
    const std::wstring wide = kiv::win32::Widen(path ? name : "\\\\.\\" + name);
    const HANDLE handle = ::CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        std::cerr << "cannot open " << name << ": " << kiv::win32::SystemMessage(::GetLastError())
                  << '\n';
        return 5;
    }
    std::cout << "holding " << name << std::endl;
    for (std::string line; std::getline(std::cin, line);) {
    }
    ::CloseHandle(handle);
    return 0;
}
