// The firmware file loader on arbitrary file content. The bytes go into an in-memory file
// (memfd) that the loader opens by its /proc path, the way it opens any file. Every input
// must end in a loaded file or a kiv::Exception; a loaded file must satisfy the loader's
// own invariants.

#include "KivUpdaterUnit.h"
#include "Trace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

namespace {

struct TMemFile {
    int Fd = -1;
    std::string Path;
    TMemFile()
    {
        Fd = ::memfd_create("fuzz.kfu", MFD_CLOEXEC);
        if (Fd < 0)
            std::abort();
        Path = "/proc/self/fd/" + std::to_string(Fd);
    }
    void Fill(const std::uint8_t* Data, std::size_t Size) const
    {
        if (::ftruncate(Fd, 0) != 0 || ::pwrite(Fd, Data, Size, 0) != static_cast<ssize_t>(Size))
            std::abort();
    }
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kiv::SetTraceSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static const TMemFile file;
    file.Fill(Data, Size);

    // One updater for the whole run, as the window keeps one: every load starts afresh,
    // and its 384 KiB image is not allocated and faulted in again for each input.
    static pugi::xml_document document;
    static kiv::TKivUpdater updater(document);
    try {
        updater.LoadFromFile(file.Path);
    } catch (const kiv::Exception&) {
        if (updater.GetFileLoaded())
            std::abort();  // a failed load must never leave the file marked as loaded
        return 0;
    }
    // What a loaded file promises the write and the comparison.
    if (!updater.GetFileLoaded() || updater.GetCountBytes() < 0 || updater.GetCountPages() < 0 ||
        updater.GetPayloadLength() > kiv::ImageSize ||
        static_cast<std::int64_t>(updater.GetCountPages()) * updater.GetPageSize() >
            kiv::ImageSize ||
        static_cast<std::int64_t>(updater.GetCompareBlocks()) * 64 <
            updater.GetCountBytes())
        std::abort();
    return 0;
}
