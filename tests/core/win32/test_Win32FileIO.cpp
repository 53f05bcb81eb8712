// The Windows file unit where Windows differs: device names that stand in every folder, paths
// past the classic length, and the system's sharing and access errors in Russian. Run under
// Wine by scripts/test-windows.
#include "FileIOUnit.h"
#include "OutputCheckUnit.h"
#include "TempDir.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace {

using namespace kiv;
using namespace kiv::test;

// The message of the EFileIOError an action raises.
template <class TAction>
std::string FailureOf(TAction&& Action)
{
    try {
        Action();
    } catch (const EFileIOError& e) {
        return e.Message();
    }
    return "(nothing raised)";
}

bool Contains(const std::string& Text, const std::string& Part)
{
    return Text.find(Part) != std::string::npos;
}

class Win32FileIO : public TTempDirTest {};

// COM4, com4.kfu or C:\images\com4.bin all send the bytes down the serial line: refused
// before anything is read or written, by the save and by the check a read makes first.
TEST_F(Win32FileIO, DeviceNamesAreNoDiskFilesInAnyFolderAndCase)
{
    const std::string inFolder = PathOf("");
    for (const std::string& name :
         {std::string("COM4"), std::string("com4.bin"), inFolder + "com4.kfu",
          inFolder + "Lpt1.txt", std::string("AUX"), std::string("nul"), std::string("PRN.x"),
          inFolder + "COM9 .image.kfu", std::string("COM4:"), std::string("\\\\.\\COM12"),
          std::string("\\\\.\\C:")}) {
        const std::string expected = "Не удалось сохранить файл " + name + ": это не файл на диске";
        EXPECT_EQ(FailureOf([&] { SaveFile(name, "payload"); }), expected);
        EXPECT_EQ(FailureOf([&] { CheckOutputWritable(name); }), expected);
        EXPECT_TRUE(Contains(FailureOf([&] { ReadWholeFile(name); }), "не является обычным файлом"))
            << name;
    }
    // Names that only contain a device name are files.
    for (const char* name : {"com4x.kfu", "con-fig.kfu", "mycom4.kfu", "nul1"}) {
        const std::string path = PathOf(name);
        EXPECT_EQ(FailureOf([&] { CheckOutputWritable(path); }), "(nothing raised)") << name;
        SaveFile(path, "payload");
        EXPECT_EQ(ReadWholeFile(path), "payload") << name;
    }
}

// A pipe still takes the data directly, as on Linux.
TEST_F(Win32FileIO, APipeIsWrittenInto)
{
    const std::string name = "\\\\.\\pipe\\kiv-test-" + std::to_string(::GetCurrentProcessId());
    const HANDLE pipe = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0,
                                           4096, 0, nullptr);
    ASSERT_NE(pipe, INVALID_HANDLE_VALUE);
    std::string received;
    std::thread reader([&] {
        ::ConnectNamedPipe(pipe, nullptr);
        char buffer[64];
        DWORD n = 0;
        while (::ReadFile(pipe, buffer, sizeof buffer, &n, nullptr) && n > 0)
            received.append(buffer, n);
    });
    EXPECT_EQ(FailureOf([&] { SaveFile(name, "payload"); }), "(nothing raised)");
    reader.join();
    ::CloseHandle(pipe);
    EXPECT_EQ(received, "payload");
}

// A folder path of 300 characters: checked, saved into, replaced and read back.
TEST_F(Win32FileIO, FoldersPastTheClassicLengthWork)
{
    std::wstring folder = L"\\\\?\\" + std::filesystem::absolute(Dir).wstring();
    std::string utf8 = Utf8Of(std::filesystem::absolute(Dir));
    while (utf8.size() < 300) {
        folder += L"\\" + std::wstring(60, L'd');
        utf8 += "\\" + std::string(60, 'd');
        ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr)) << ::GetLastError();
    }
    const std::string image = utf8 + "\\образ.kfu";
    EXPECT_EQ(FailureOf([&] { CheckOutputWritable(image); }), "(nothing raised)");
    SaveFile(image, "first");
    SaveFile(image, "second");
    EXPECT_EQ(ReadWholeFile(image), "second");
    EXPECT_EQ(FailureOf([&] { CheckOutputWritable(utf8 + "\\нет\\образ.kfu"); }),
              "Не удалось сохранить файл " + utf8 +
                  "\\нет\\образ.kfu: папка не существует или в пути есть файл вместо папки");
    std::error_code ec;
    std::filesystem::remove_all(L"\\\\?\\" + std::filesystem::absolute(Dir).wstring(), ec);
}

// What stops a save is found before a device is read, and said in Russian.
TEST_F(Win32FileIO, ReadOnlyAndHeldTargetsAreRefusedInRussian)
{
    const std::string readOnly = WriteText("только-чтение.kfu", "old");
    const std::wstring readOnlyWide = (Dir / PathFromUtf8("только-чтение.kfu")).wstring();
    ASSERT_TRUE(::SetFileAttributesW(readOnlyWide.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(FailureOf([&] { CheckOutputWritable(readOnly); }),
              "Не удалось сохранить файл " + readOnly + ": файл только для чтения");
    ::SetFileAttributesW(readOnlyWide.c_str(), FILE_ATTRIBUTE_NORMAL);

    // Held the way another program holds a file it has open: no sharing at all.
    const std::string held = WriteText("занят.kfu", "old");
    const HANDLE holder =
        ::CreateFileW((Dir / PathFromUtf8("занят.kfu")).wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                      0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    EXPECT_EQ(FailureOf([&] { CheckOutputWritable(held); }),
              "Не удалось сохранить файл " + held + ": файл занят другой программой");
    EXPECT_EQ(FailureOf([&] { SaveFile(held, "new"); }),
              "Не удалось сохранить файл " + held + ": файл занят другой программой");
    EXPECT_EQ(FailureOf([&] { ReadWholeFile(held); }),
              "Не удалось прочитать файл " + held + ": файл занят другой программой");
    ::CloseHandle(holder);
    EXPECT_EQ(ReadWholeFile(held), "old");
}

}  // namespace
