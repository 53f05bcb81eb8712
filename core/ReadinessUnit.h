#pragma once
// The readiness verdict: whether the loaded firmware may be written into the connected
// device and, if not, why, in the lines the window's state memo shows. The window and the
// command line build it here, so both say the same.
//
// Errors: never raises for a missing file, link or device (each is a reason line);
// Threads: the UI thread, like the updater it reads.

#include <string>
#include <vector>

namespace kiv {

class TKivUpdater;

struct TReadiness {
    // File loaded with firmware in it, link up, headers agree, no device message: writing
    // and comparing allowed.
    bool Ready = false;
    // Link up without a device message: an image may be read.
    bool CanMakeImage = false;
    // "Прибор готов для записи", or "Запись невозможна:" followed by the reasons.
    std::vector<std::string> Lines;
};

// FieldCaptions: the settings document's field captions by header field index; a missing
// index gives an empty caption. DeviceMessage: the device's status message, or empty.
// Runs CheckCompatibility when file and link are up and there is no message.
TReadiness BuildReadiness(TKivUpdater& Updater, const std::vector<std::string>& FieldCaptions,
                          const std::string& DeviceMessage);

// The state memo's line for one mismatch line "tag=file value:device value":
// caption + ": в файле: " + file value + ", в приборе: " + device value.
std::string MismatchText(const std::string& Mismatch,
                         const std::vector<std::string>& FieldCaptions);

}  // namespace kiv
