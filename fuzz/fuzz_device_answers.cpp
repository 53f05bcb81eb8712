// A device that answers with arbitrary bytes. Input: operation, shape, boot (see
// DeviceScenario.h), then everything the device sends back, echoes included, served as
// fast as it is asked for. Every input must end in success or a kiv::Exception.

#include "DeviceScenario.h"
#include "FuzzLine.h"
#include "Trace.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // Trace lines would go to syslog, one connection attempt each: far slower than a run.
    kiv::SetTraceSink([](std::string_view) {});
    (void)kiv::fuzz::SampleFiles();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size)
{
    if (Size < 3)
        return 0;
    // One line state for the process: the device kept across inputs holds its line.
    static const auto line = std::make_shared<kiv::fuzz::TFuzzLineState>();
    line->Answers = std::span<const std::uint8_t>(Data + 3, Size - 3);
    line->Position = 0;
    kiv::fuzz::RunDeviceScenarioReused(Data[0], Data[1], Data[2], [] {
        return std::make_unique<kiv::fuzz::TFuzzLine>(line);
    });
    if (line->Position > line->Answers.size())
        std::abort();
    return 0;
}
