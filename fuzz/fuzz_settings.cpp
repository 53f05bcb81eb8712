// The settings document reader (TSettings from a stream) on arbitrary bytes, followed by
// the lookups the window makes with what was read. Every input must end in a loaded
// document or a kiv::Exception.

#include "SettingsUnit.h"

#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    std::istringstream stream(std::string(reinterpret_cast<const char*>(Data), Size));
    pugi::xml_document document;
    kiv::TSettings settings("", document, &stream);
    try {
        settings.Load();
        for (int field = -1; field <= static_cast<int>(settings.Fields().size()); ++field) {
            (void)settings.FindValue("Kiv-9", field);
            if (field >= 0 && field < static_cast<int>(settings.Fields().size()))
                for (const auto& entry : settings.Fields()[field].Values)
                    (void)settings.FindValue(entry.Text, field);
        }
        settings.SetPathHexFile("a.hex");
        settings.Save();  // stream mode: changes the document in memory only
        settings.Load();  // and the same stream read again gives the same fields
    } catch (const kiv::Exception&) {
    }
    return 0;
}
