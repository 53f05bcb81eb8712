/*
 * Reads a whole file into memory and replaces a whole file, reporting failures as a system error
 * code plus the stage that failed. A replacement is written to a temporary file beside the target,
 * flushed and closed, and only then takes the target's name, so a failed write leaves the old
 * content in place.
 */
#include "Win32Files.h"

#include "Win32Text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <filesystem>

namespace kiv::win32 {
namespace {

// Sole owner of a handle: copying is barred so that it is not closed twice. After Close the
// destructor has nothing left to do.
class THandle {
public:
    explicit THandle(HANDLE h) : H_(h) {}
    ~THandle() { Close(); }
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    HANDLE Get() const { return H_; }
    bool Valid() const { return H_ != INVALID_HANDLE_VALUE; }
    bool Close()
    {
        if (!Valid()) return true;
        const BOOL ok = ::CloseHandle(H_);
        H_ = INVALID_HANDLE_VALUE;
        return ok != 0;
    }

private:
    HANDLE H_;
};

// For b.txt, process 12, tick 500 and counter 0 the name is .b.txt.12.500.0. Staying in the
// target's folder keeps the final swap on one volume.
std::wstring TemporaryNameBeside(const std::wstring& Target)
{
    static std::atomic<unsigned> counter{0};
    const std::filesystem::path target(Target);
    const std::wstring suffix = L"." + std::to_wstring(::GetCurrentProcessId()) + L"." +
                                std::to_wstring(::GetTickCount64()) + L"." +
                                std::to_wstring(counter.fetch_add(1));
    return (target.parent_path() / (L"." + target.filename().wstring() + suffix)).wstring();
}

}  // namespace

// A failed open leaves Out as it was; a failed read leaves the part read so far.
bool ReadAll(const std::string& FileName, std::string& Out, TFileFailure& Failure)
{
    THandle file(::CreateFileW(Widen(FileName).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        Failure.Code = ::GetLastError();
        return false;
    }
    Out.clear();
    char chunk[64 * 1024];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(file.Get(), chunk, sizeof chunk, &n, nullptr)) {
            Failure.Code = ::GetLastError();
            return false;
        }
        if (n == 0) break;
        Out.append(chunk, n);
    }
    return true;
}

bool ReplaceAll(const std::string& FileName, std::string_view Data, TFileFailure& Failure)
{
    const std::wstring target = Widen(FileName);
    const std::wstring temporary = TemporaryNameBeside(target);
    // CREATE_NEW fails on an existing name rather than overwrite that file.
    THandle file(::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        Failure.Code = ::GetLastError();
        Failure.WhileCreatingTemporary = true;
        return false;
    }
    const auto fail = [&](bool replacing) {
        // The code is taken first, since the cleanup calls can change it. The handle was opened
        // without sharing, so it must be closed before the delete.
        Failure.Code = ::GetLastError();
        Failure.WhileReplacing = replacing;
        file.Close();
        ::DeleteFileW(temporary.c_str());
        return false;
    };
    std::size_t done = 0;
    while (done < Data.size()) {
        // Writes at most 1 MiB at a time: 2.5 MiB takes three full writes.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(Data.size() - done, 1u << 20));
        DWORD n = 0;
        if (!::WriteFile(file.Get(), Data.data() + done, chunk, &n, nullptr)) return fail(false);
        done += n;
    }
    if (!::FlushFileBuffers(file.Get())) return fail(false);
    // The swap needs this unshared handle closed, and a failing close still counts as a failed
    // write.
    if (!file.Close()) return fail(false);
    // ReplaceFileW keeps the old file's attributes and security; a new file has none to keep.
    if (::ReplaceFileW(target.c_str(), temporary.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                       nullptr, nullptr))
        return true;
    // Saved before MoveFileExW can overwrite it. Not found means there is no target yet, so a
    // plain move finishes the job.
    const DWORD replaceError = ::GetLastError();
    if (replaceError == ERROR_FILE_NOT_FOUND &&
        ::MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH))
        return true;
    ::SetLastError(replaceError == ERROR_FILE_NOT_FOUND ? ::GetLastError() : replaceError);
    // fail reads GetLastError, hence the code set just above: the move's own error if it was
    // tried, else the replace error.
    return fail(true);
}

}  // namespace kiv::win32
