// The firmware file loader on arbitrary file content. The bytes go into an in-memory file
// (memfd) that the loader opens by its /proc path, the way it opens any file. Every input
// must end in a loaded file or a kiv::Exception; a loaded file must satisfy the loader's
// own invariants. An input that starts with "FIFO" is offered as a named pipe instead (the
// loader must refuse it without blocking); one that starts with "HUGE" is first grown past
// the size bound by a sparse hole (refused before it is read).

#include "FileIOUnit.h"
#include "KivUpdaterUnit.h"
#include "Trace.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <sys/stat.h>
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
    void Fill(const std::uint8_t* Data, std::size_t Size, std::size_t Length) const
    {
        if (::ftruncate(Fd, 0) != 0 || ::pwrite(Fd, Data, Size, 0) != static_cast<ssize_t>(Size) ||
            ::ftruncate(Fd, static_cast<off_t>(Length)) != 0)
            std::abort();
    }
};

// A named pipe nobody writes to: opening it the ordinary way would block forever.
struct TFifo {
    std::string Path;
    TFifo()
    {
        char folder[] = "/tmp/fuzz-kfu-XXXXXX";
        if (!::mkdtemp(folder))
            std::abort();
        Path = std::string(folder) + "/fifo.kfu";
        if (::mkfifo(Path.c_str(), 0600) != 0)
            std::abort();
    }
};

bool Contains(const std::string& Text, std::string_view Part)
{
    return Text.find(Part) != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    kiv::SetTraceSink([](std::string_view) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    static const TMemFile file;
    static const TFifo fifo;
    const std::string_view head(reinterpret_cast<const char*>(Data), Size < 4 ? Size : 4);
    const bool asFifo = head == "FIFO";
    const bool huge = head == "HUGE";
    file.Fill(Data, Size, huge ? kiv::MaxDocumentFileSize + 1 + Size : Size);

    // One updater for the whole run, as the window keeps one: every load starts afresh,
    // and its 384 KiB image is not allocated and faulted in again for each input.
    static pugi::xml_document document;
    static kiv::TKivUpdater updater(document);
    try {
        updater.LoadFromFile(asFifo ? fifo.Path : file.Path);
    } catch (const kiv::Exception& e) {
        if (updater.GetFileLoaded())
            std::abort();  // a failed load must never leave the file marked as loaded
        if (asFifo && !(dynamic_cast<const kiv::EFileIOError*>(&e) &&
                        Contains(e.Message(), "не является обычным файлом")))
            std::abort();
        if (huge && !(dynamic_cast<const kiv::EInvalidXMLException*>(&e) &&
                      Contains(e.Message(), "файл слишком большой")))
            std::abort();
        return 0;
    }
    if (asFifo || huge)
        std::abort();
    // What a loaded file promises the write and the comparison.
    if (!updater.GetFileLoaded() || updater.GetCountBytes() < 0 || updater.GetCountPages() < 0 ||
        updater.GetPayloadLength() > kiv::ImageSize ||
        static_cast<std::int64_t>(updater.GetCountPages()) * updater.GetPageSize() >
            kiv::ImageSize ||
        static_cast<std::int64_t>(updater.GetCountPages()) * updater.GetPageSize() <
            updater.GetCountBytes() ||
        static_cast<std::int64_t>(updater.GetCompareBlocks()) * 64 <
            updater.GetCountBytes())
        std::abort();
    return 0;
}
