#include "StationCatalogue.h"

#include "CliFailure.h"
#include "FileIOUnit.h"
#include "FirmwareFolderUnit.h"
#include "JournalPlatform.h"
#include "ReadinessUnit.h"


namespace kiv::cli {

TCatalogue::TCatalogue(const std::vector<std::string>& Paths)
{
    for (const std::string& path : Paths) {
        TCatalogueFile file;
        file.Path = path;
        // The name after the last separator, the UTF-8 bytes as given: std::filesystem reads a
        // narrow path in the system's code page on Windows, which garbled Cyrillic names.
        const auto slash = path.find_last_of("/\\");
        file.Name = slash == std::string::npos ? path : path.substr(slash + 1);
        // Checked as the write command checks it: an invalid file stops the station at once.
        pugi::xml_document document;
        TKivUpdater updater(document);
        updater.LoadFromFile(path);
        file.AppVersion = updater.GetFileHeader().AppVersion;
        file.Bytes = ReadWholeFile(path);
        file.Sha256 = journal::Sha256Hex(file.Bytes);
        for (const TCatalogueFile& earlier : Files_)
            if (earlier.Sha256 == file.Sha256)
                throw EUsageError("файл " + path + " совпадает с файлом " + earlier.Path);
        Files_.push_back(std::move(file));
    }
}

TFileChoice TCatalogue::Choose(TCliSession& Session) const
{
    std::vector<std::size_t> ready;
    std::vector<std::string> reasons;
    for (std::size_t i = 0; i < Files_.size(); ++i) {
        const TCatalogueFile& file = Files_[i];
        std::string reason;
        if (ReadWholeFile(file.Path) != file.Bytes) {
            reason = "файл изменился после запуска станции";
        } else {
            Session.LoadFile(file.Path);
            const TReadiness readiness = Session.Readiness();
            if (readiness.Ready)
                ready.push_back(i);
            else
                reason = ReasonsOf(readiness);
        }
        // With a single file its name would add nothing, so the reason stands alone.
        if (!reason.empty())
            reasons.push_back(Files_.size() == 1 ? reason : file.Name + ": " + reason);
    }
    TFileChoice choice;
    if (ready.size() == 1) {
        // With three files and only index 0 ready, 0 + 1 != 3, so it is loaded again over the
        // later ones; index 2 is still loaded from the loop.
        choice.File = ready.front();
        // The last file loaded is the one to write.
        if (ready.front() + 1 != Files_.size())
            Session.LoadFile(Files_[ready.front()].Path);
        return choice;
    }
    if (ready.empty()) {
        for (const std::string& reason : reasons)
            choice.Reason += (choice.Reason.empty() ? "" : "; ") + reason;
        return choice;
    }
    // Three names A, B, C are joined as "A, B и C".
    choice.Reason = ready.size() == 2 ? "подходят два файла: " : "подходят несколько файлов: ";
    for (std::size_t k = 0; k < ready.size(); ++k)
        choice.Reason += (k == 0 ? "" : k + 1 == ready.size() ? " и " : ", ") + Files_[ready[k]].Name;
    return choice;
}

}  // namespace kiv::cli
