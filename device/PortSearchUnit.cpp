/*
 * Opens a TLocalDevice on each listed port, lets their link threads look for devices at the same
 * time and returns one answer per port, in the order given. Link events run in the calling thread
 * inside loop.RunUntil, so the handlers set answers and flags without a lock. The wait ends when
 * each port has reported, on Stop or at Timeout; then the devices are shut down and their
 * identities copied out.
 */
#include "PortSearchUnit.h"

#include "ComPortUnit.h"
#include "LinkHandOver.h"
#include "LocalDeviceUnit.h"
#include "Trace.h"

#include <memory>

namespace kiv {

std::vector<TPortAnswer> SearchPorts(const std::vector<std::string>& Ports,
                                     std::chrono::milliseconds Timeout, std::stop_token Stop)
{
    struct TCandidate {
        std::unique_ptr<TLocalDevice> Device;
        bool Reported = false;
    };
    // Declared before candidates, so it outlives the devices whose wake functions come from it.
    TSimpleEventLoop loop;
    // Both vectors get their full size here and never grow, because the handlers keep references
    // to their elements.
    std::vector<TPortAnswer> answers(Ports.size());
    std::vector<TCandidate> candidates(Ports.size());
    for (std::size_t i = 0; i < Ports.size(); ++i) {
        TPortAnswer& answer = answers[i];
        answer.Port = Ports[i];
        try {
            candidates[i].Device = std::make_unique<TLocalDevice>(Ports[i]);
        } catch (const EPortException& e) {
            answer.Reason = e.Message();
            candidates[i].Reported = true;
            continue;
        }
        answer.Opened = true;
        TLocalDevice& device = *candidates[i].Device;
        bool& reported = candidates[i].Reported;
        device.SetWakeFunction(loop.WakeFunction());
        // A link-up raises its events inside one hand-over, so after either both are in.
        const auto up = [&answer, &reported](TDevice&) {
            answer.Answered = true;
            reported = true;
        };
        device.SetOnConnected(up);
        device.SetOnDeviceMessage(up);
        // A link-down settles the port with Answered still false; a link-up arriving while other
        // ports are awaited can still set it.
        device.SetOnDisconnected([&reported](TDevice&) { reported = true; });
    }
    // Started together once the handlers are in place, so the ports share one Timeout.
    for (TCandidate& candidate : candidates)
        if (candidate.Device)
            candidate.Device->StartLink();

    const auto allReported = [&] {
        if (Stop.stop_requested())
            return true;
        for (const TCandidate& candidate : candidates)
            if (!candidate.Reported)
                return false;
        return true;
    };
    loop.RunUntil(allReported, Timeout);

    for (std::size_t i = 0; i < candidates.size(); ++i) {
        TLocalDevice* device = candidates[i].Device.get();
        if (!device)
            continue;
        try {
            device->Shutdown();
        } catch (const std::exception& e) {
            Trace("Поиск прибора на " + Ports[i] + ": " + e.what());
        }
        TPortAnswer& answer = answers[i];
        if (!answer.Answered)
            continue;
        answer.AppDeviceID = device->GetAppDeviceID();
        answer.AppVersion = device->GetAppVersion();
        device->GetDeviceMessageLocked(answer.DeviceMessage);
        // Without a full block the answer's MAC stays as it was constructed.
        if (device->BootHeaderSource == TBootHeaderSource::FullBlock) {
            TBootHeader header;
            device->GetBootHeader(header);
            answer.MAC = header.MAC;
        }
    }
    return answers;
}

}  // namespace kiv
