/*
 * Decides whether the loaded file may be written into the connected device and lists the reasons
 * when it may not. Missing prerequisites are collected first; header differences are listed only
 * when nothing else stands in the way. The updater supplies those differences as packed text,
 * which is split and captioned here for display.
 */
#include "ReadinessUnit.h"

#include "KivUpdaterUnit.h"

namespace kiv {

std::string MismatchText(const std::string& Mismatch,
                         const std::vector<std::string>& FieldCaptions)
{
    // Without '=' the whole text becomes the tag and both values stay empty.
    const auto equals = Mismatch.find('=');
    const std::string tag = Mismatch.substr(0, equals);
    std::string fileValue;
    std::string deviceValue;
    if (equals != std::string::npos) {
        // A board name may hold ':' itself; the first one after '=' separates the values.
        const auto colon = Mismatch.find(':', equals + 1);
        // For "0=5:7" equals is 1 and colon is 3, so one character, "5", is taken; without a colon
        // the rest is the file value.
        fileValue = Mismatch.substr(equals + 1, colon == std::string::npos
                                                    ? std::string::npos
                                                    : colon - equals - 1);
        if (colon != std::string::npos)
            deviceValue = Mismatch.substr(colon + 1);
    }
    std::string caption;
    // Only a one-digit tag is looked up, so the index stays within 0 to 9 and needs no number
    // parsing.
    if (tag.size() == 1 && tag[0] >= '0' && tag[0] <= '9') {
        const auto index = static_cast<std::size_t>(tag[0] - '0');
        if (index < FieldCaptions.size())
            caption = FieldCaptions[index];
    }
    return caption + ": " + "в файле: " + fileValue + ", " + "в приборе: " + deviceValue;
}

TReadiness BuildReadiness(TKivUpdater& Updater, const std::vector<std::string>& FieldCaptions,
                          const std::string& DeviceMessage)
{
    TReadiness result;
    const bool fileLoaded = Updater.GetFileLoaded();
    const bool connected = Updater.GetConnected();
    result.CanMakeImage = connected && DeviceMessage.empty();

    // Also true without a file, so that a missing file is not reported as an empty one too.
    const bool firmwareInFile = !fileLoaded || Updater.GetCountBytes() > 0;
    // The order matters: CheckCompatibility rewrites the updater's Mismatches, and runs only once
    // file, firmware and link are there.
    if (fileLoaded && firmwareInFile && connected && Updater.CheckCompatibility() &&
        DeviceMessage.empty()) {
        result.Ready = true;
        result.Lines.push_back("Прибор готов для записи");
        return result;
    }

    result.Lines.push_back("Запись невозможна:");
    if (!fileLoaded)
        result.Lines.push_back("Не загружен файл с прошивкой");
    if (!firmwareInFile)
        result.Lines.push_back(NoFirmwareInFileText);
    if (!connected)
        result.Lines.push_back("Не установлена связь с прибором");
    if (!DeviceMessage.empty())
        result.Lines.push_back(DeviceMessage);
    // The heading is one line, so a larger size means that a reason was found.
    if (result.Lines.size() > 1)
        return result;

    // Reached only after the first check answered false. This call refreshes Mismatches for the
    // loop below; should it now answer true, the heading stands alone and Ready stays false.
    if (Updater.CheckCompatibility())
        return result;
    result.Lines.push_back("Прошивка в файле не подходит для данного прибора");
    for (const std::string& mismatch : Updater.GetMismatches())
        result.Lines.push_back(MismatchText(mismatch, FieldCaptions));
    return result;
}

}  // namespace kiv
