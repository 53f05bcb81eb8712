#pragma once
// The firmware folder: every .kfu file of a folder and of its subfolders (a few levels deep),
// each loaded and checked once, and for a device the files ready for it, the others with
// their reasons and the broken ones with theirs. The station's catalogue and the window
// share it.
//
// Errors: nothing a file does raises out of the index: a file that fails to load is listed
// with its reason. A folder that cannot be listed leaves the index empty with FolderError set.
// Threads: one thread at a time. Rescan reads the disk, so the window runs it in a worker and
// hands a copy of Files() to its own thread; ChooseFor reads no file and may run anywhere.

#include "CommonTypesUnit.h"
#include "ReadinessUnit.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kiv {

// One .kfu file as it was when last loaded.
struct TFolderFile {
    std::string Path;  // UTF-8, as the window and the updater open it
    std::string Name;  // relative to the folder, '/' between the parts
    std::int64_t Size = 0;
    std::int64_t Modified = 0;  // the file system's time stamp, compared only for change
    std::int64_t ModifiedUnix = 0;  // the same in seconds since 1970 UTC, for showing
    bool Loaded = false;
    std::string Error;  // why it did not load (the loader's message)
    TBootHeader Header;  // the file's header, AppVersion included
    std::int32_t CountBytes = 0;
    std::int64_t WriteLength = 0;  // bytes a write of it sends: CountPages whole pages
};

// The device a choice is made for: its boot header as the link read it, and the size of its
// application area (0 while unknown: then no file is refused for its size).
struct TFolderDevice {
    TBootHeader Header;
    std::int64_t BootAddress = 0;
};

// One file with the reason it is not offered.
struct TFileVerdict {
    std::size_t File = 0;  // index into Files()
    std::string Reason;
};

struct TFolderChoice {
    std::vector<std::size_t> Ready;  // highest AppVersion first, then by name
    std::vector<TFileVerdict> Unsuitable;  // loaded, not for this device; by name
    std::vector<TFileVerdict> Broken;  // did not load; by name
    // The ready file with the highest AppVersion.
    std::optional<std::size_t> Best() const
    {
        return Ready.empty() ? std::nullopt : std::optional<std::size_t>(Ready.front());
    }
};

// How deep below the folder files are looked for: the folder itself is level 0.
inline constexpr int FirmwareFolderDepth = 3;

class TFirmwareFolder {
public:
    explicit TFirmwareFolder(std::string Folder, int Depth = FirmwareFolderDepth);

    // Lists the folder again. A file whose size and time stamp are those of the last scan is
    // not read again; a new or changed one is loaded, a vanished one dropped. Answers whether
    // anything changed (a folder error appearing or going counts).
    bool Rescan();

    const std::string& Folder() const { return Folder_; }
    // Empty, or why the folder could not be listed ("Папка не найдена: ...").
    const std::string& FolderError() const { return FolderError_; }
    // Sorted by Name.
    const std::vector<TFolderFile>& Files() const { return Files_; }

    // FieldCaptions: the settings document's captions of the header fields, as in the
    // readiness verdict's mismatch lines.
    TFolderChoice ChooseFor(const TFolderDevice& Device,
                            const std::vector<std::string>& FieldCaptions) const;

private:
    std::string Folder_;
    int Depth_;
    std::string FolderError_;
    std::vector<TFolderFile> Files_;
};

// The verdict of one loaded file for a device, in the readiness verdict's lines: "Прибор
// готов для записи", or "Запись невозможна:" and the reasons (no firmware in the file, too
// large for the device, the differing header fields).
TReadiness FileReadiness(const TFolderFile& File, const TFolderDevice& Device,
                         const std::vector<std::string>& FieldCaptions);

// The state memo's line for what the window took from the folder for a device:
// "Выбран файл из папки прошивок: kiv9r_v21.kfu (версия 21); подходят также: kiv9r_v19.kfu",
// or, with nothing ready, "В папке прошивок нет прошивки для этого прибора (Кив-9С, тип 62)"
// (without a DeviceName: "(тип 62)").
std::string FolderChoiceText(const std::vector<TFolderFile>& Files, const TFolderChoice& Choice,
                             const std::string& DeviceName, std::int32_t DeviceType);

// The reasons of a verdict without its heading ("Запись невозможна:") and without the
// half-written warning, joined with "; ".
std::string ReasonsOf(const TReadiness& Readiness);

}  // namespace kiv
