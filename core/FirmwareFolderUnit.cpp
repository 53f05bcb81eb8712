/*
 * Keeps an index of the .kfu files below one folder and judges which of them suit a given device.
 * Rescan lists the disk, loads what is new or changed through TKivUpdater and stores the outcome
 * in Files_; ChooseFor and FileReadiness then work from the stored headers and sizes without
 * opening a file. Both go through Verdict, which runs the updater's own compatibility check. The
 * indices in a TFolderChoice refer to Files_ as it stood at the ChooseFor call, so a later Rescan
 * can make them stale.
 */
#include "FirmwareFolderUnit.h"

#include "KivUpdaterUnit.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include <pugixml.hpp>

namespace kiv {

namespace fs = std::filesystem;

namespace {

// Names are UTF-8 everywhere; path(std::string) would read the ANSI code page on Windows.
fs::path PathOf(const std::string& Utf8) { return fs::path(std::u8string(Utf8.begin(), Utf8.end())); }

// Uses the generic form, so the parts of a path are joined with '/' on Windows too.
std::string Utf8Of(const fs::path& Path)
{
    const std::u8string text = Path.generic_u8string();
    return std::string(text.begin(), text.end());
}

bool IsFirmwareName(const fs::path& Path)
{
    std::string extension = Utf8Of(Path.extension());
    // Folds ASCII letters by hand: the result does not depend on the locale and UTF-8 bytes above
    // 127 pass unchanged. ".KFU" and ".Kfu" both match.
    std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return extension == ".kfu";
}

// The updater's own compatibility check, on a header taken from the index instead of a link.
class THeaderCheck final : public TKivUpdater {
public:
    explicit THeaderCheck(pugi::xml_document& Xml) : TKivUpdater(Xml) {}
    // Overwrites both headers first, so one object can serve many pairs in turn; GetMismatches
    // then speaks of the last pair. Neither a loaded file nor a device is needed.
    bool Compatible(const TBootHeader& File, const TBootHeader& Linked)
    {
        FileHeader = File;
        DeviceHeader = Linked;
        return CheckCompatibility();
    }
};

struct TListed {
    fs::path Path;
    std::int64_t Size = 0;
    std::int64_t Modified = 0;
    std::int64_t ModifiedUnix = 0;
};

}  // namespace

// Reads nothing from the disk: the index stays empty until the first Rescan.
TFirmwareFolder::TFirmwareFolder(std::string Folder, int Depth)
    : Folder_(std::move(Folder)), Depth_(Depth)
{
}

bool TFirmwareFolder::Rescan()
{
    const fs::path root = PathOf(Folder_);
    std::error_code ec;
    std::string folderError;
    std::map<std::string, TListed> listed;  // by Name
    const fs::file_status status = fs::status(root, ec);
    if (!fs::exists(status))
        folderError = "Папка не найдена: " + Folder_;
    else if (!fs::is_directory(status))
        folderError = "Это не папка: " + Folder_;
    else {
        fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec);
        if (ec)
            folderError = "Папка не читается: " + Folder_;
        for (const fs::recursive_directory_iterator end; !ec && it != end; it.increment(ec)) {
            // Must come before the continue below, which skips folders too, and before the
            // increment, where the descent happens. With Depth_ 3 the file a/b/c/x.kfu has depth 3
            // and is still listed, while a folder at that depth is not entered.
            if (it.depth() >= Depth_)
                it.disable_recursion_pending();
            std::error_code entryError;
            if (!it->is_regular_file(entryError) || !IsFirmwareName(it->path()))
                continue;
            TListed entry{it->path(), 0, 0, 0};
            const auto size = it->file_size(entryError);
            const auto time = it->last_write_time(entryError);
            // A file that vanished between listing and stat is simply not there this time.
            if (entryError)
                continue;
            entry.Size = static_cast<std::int64_t>(size);
            entry.Modified = static_cast<std::int64_t>(time.time_since_epoch().count());
            // The file clock may count from another epoch than 1970, so to_sys converts it before
            // the cut to seconds. Modified keeps the raw ticks, which can tell two changes within
            // one second apart.
            entry.ModifiedUnix = std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::file_clock::to_sys(time).time_since_epoch())
                                     .count();
            // The map's order by this key becomes the order of Files_, on which the sort in
            // ChooseFor relies.
            listed.emplace(Utf8Of(it->path().lexically_relative(root)), std::move(entry));
        }
        // A subfolder that stops listing half-way leaves what was found so far.
    }

    // Compared before the next line moves the text away. After a folder error listed is empty, so
    // the files of the last scan are dropped.
    bool changed = folderError != FolderError_;
    FolderError_ = std::move(folderError);
    std::map<std::string, TFolderFile> previous;
    for (TFolderFile& file : Files_)
        previous.emplace(file.Name, std::move(file));
    // Catches files that only vanished. If a, b becomes a, c the sizes are equal, but c is not
    // found in previous and sets changed in the loop below.
    changed = changed || previous.size() != listed.size();

    std::vector<TFolderFile> files;
    files.reserve(listed.size());
    pugi::xml_document document;
    std::optional<TKivUpdater> loader;
    for (auto& [name, entry] : listed) {
        const auto old = previous.find(name);
        // A file that failed to load is carried over the same way, with its Error, and is not
        // tried again until its size or time stamp differs.
        if (old != previous.end() && old->second.Size == entry.Size &&
            old->second.Modified == entry.Modified) {
            files.push_back(std::move(old->second));
            continue;
        }
        changed = true;
        TFolderFile file;
        file.Path = Utf8Of(entry.Path);
        file.Name = name;
        file.Size = entry.Size;
        file.Modified = entry.Modified;
        file.ModifiedUnix = entry.ModifiedUnix;
        // Built at the first file that needs loading and reused for the rest, so a scan without
        // changes allocates no image.
        if (!loader)
            loader.emplace(document);
        // A failure leaves Loaded false and the header and counts at their defaults; the file
        // stays in the list so that its reason can be shown.
        try {
            loader->LoadFromFile(file.Path);
            file.Loaded = true;
            file.Header = loader->GetFileHeader();
            file.CountBytes = loader->GetCountBytes();
            file.WriteLength = loader->GetWriteLength();
        } catch (const std::exception& e) {
            file.Error = e.what();
        }
        files.push_back(std::move(file));
    }
    Files_ = std::move(files);
    return changed;
}

namespace {

TReadiness Verdict(THeaderCheck& check, const TFolderFile& File, const TFolderDevice& Device,
                   const std::vector<std::string>& FieldCaptions)
{
    TReadiness result;
    const bool firmwareInFile = File.CountBytes > 0;
    // An unknown Boot address (0) refuses nothing. A write that ends exactly at the address fits:
    // 8192 bytes against 8192 passes, 8320 does not.
    const bool fits = Device.BootAddress <= 0 || File.WriteLength <= Device.BootAddress;
    // Run ahead of the tests because it also fills the mismatch list read at the end.
    const bool compatible = check.Compatible(File.Header, Device.Header);
    if (File.Loaded && firmwareInFile && fits && compatible) {
        result.Ready = true;
        result.Lines.push_back("Прибор готов для записи");
        return result;
    }
    result.Lines.push_back("Запись невозможна:");
    if (!File.Loaded) {
        result.Lines.push_back(File.Error);
        return result;
    }
    // The same lines, in the same order, as the verdict on a linked device.
    if (!firmwareInFile) {
        result.Lines.push_back(NoFirmwareInFileText);
        return result;
    }
    if (!fits)
        result.Lines.push_back(DoesNotFitText(File.WriteLength, Device.BootAddress));
    if (compatible)
        return result;
    result.Lines.push_back("Прошивка в файле не подходит для данного прибора");
    for (const std::string& mismatch : check.GetMismatches())
        result.Lines.push_back(MismatchText(mismatch, FieldCaptions));
    return result;
}

}  // namespace

TReadiness FileReadiness(const TFolderFile& File, const TFolderDevice& Device,
                         const std::vector<std::string>& FieldCaptions)
{
    // Declared before check, which keeps a reference to it, so that it is destroyed after it.
    pugi::xml_document document;
    THeaderCheck check(document);
    return Verdict(check, File, Device, FieldCaptions);
}

TFolderChoice TFirmwareFolder::ChooseFor(const TFolderDevice& Device,
                                         const std::vector<std::string>& FieldCaptions) const
{
    TFolderChoice choice;
    pugi::xml_document document;
    THeaderCheck check(document);  // one: each holds a whole image
    for (std::size_t i = 0; i < Files_.size(); ++i) {
        const TFolderFile& file = Files_[i];
        if (!file.Loaded) {
            choice.Broken.push_back({i, file.Error});
            continue;
        }
        const TReadiness readiness = Verdict(check, file, Device, FieldCaptions);
        if (readiness.Ready)
            choice.Ready.push_back(i);
        else
            choice.Unsuitable.push_back({i, ReasonsOf(readiness)});
    }
    // Files_ is by name, so a stable sort keeps names in order within one version.
    std::ranges::stable_sort(choice.Ready, [this](std::size_t a, std::size_t b) {
        // Versions a=19, b=21, c=21 come out as b, c, a.
        return Files_[a].Header.AppVersion > Files_[b].Header.AppVersion;
    });
    return choice;
}

std::string FolderChoiceText(const std::vector<TFolderFile>& Files, const TFolderChoice& Choice,
                             const std::string& DeviceName, std::int32_t DeviceType)
{
    if (Choice.Ready.empty())
        return "В папке прошивок нет прошивки для этого прибора (" +
               (DeviceName.empty() ? std::string() : DeviceName + ", ") + "тип " +
               std::to_string(DeviceType) + ")";
    const TFolderFile& chosen = Files[Choice.Ready.front()];
    std::string text = "Выбран файл из папки прошивок: " + chosen.Name + " (версия " +
                       std::to_string(chosen.Header.AppVersion) + ")";
    for (std::size_t k = 1; k < Choice.Ready.size(); ++k)
        text += (k == 1 ? "; подходят также: " : ", ") + Files[Choice.Ready[k]].Name;
    return text;
}

std::string ReasonsOf(const TReadiness& Readiness)
{
    std::string text;
    for (const std::string& line : Readiness.Lines) {
        // The heading is matched by its exact text, so it must stay the same as the one Verdict
        // pushes; otherwise it would show up among the reasons.
        if (line == HalfWrittenText || line == "Запись невозможна:")
            continue;
        text += (text.empty() ? "" : "; ") + line;
    }
    return text;
}

}  // namespace kiv
