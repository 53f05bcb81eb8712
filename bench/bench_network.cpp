// Network port benchmark: kivupdater-cli write (with its verification) to a real-time
// simulated device (9600 baud, 10 bits a byte) three ways: on its pseudo-terminal, through
// ser2net on 127.0.0.1 by RFC 2217, and through the same ser2net behind a proxy that puts a
// round trip of RTT ms between the program and the server. Prints the wall times, the ratio of
// ser2net to the pseudo-terminal, and the delayed run's extra time beside frames x round trip.
//
// Usage: bench_network [BYTES] [RTT_MS] [RUNS]   (defaults 4096, 40, 2; device type 56)
// A frame is one request and its answer: each write page, each 64-byte read of the
// verification. The link's pings run beside them and are not counted.

#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "Ser2Net.h"
#include "SimDeviceUnit.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string MakeFile(const std::filesystem::path& Folder, std::int32_t Bytes, std::uint32_t& Frames)
{
    auto image = std::make_unique<kiv::TImage>();
    // Half erased flash, as a real image has: every 0xFF is doubled on the telnet stream.
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = (i / 128) % 2 ? 0xFF : static_cast<std::uint8_t>((i * 31 + 7) & 0xFF);
    pugi::xml_document document;
    kiv::TImageConverter converter(document);
    converter.SetImage(*image, 56, 20, 0, Bytes);
    const std::string path = (Folder / "fw.kfu").string();
    converter.SaveToFile(path, {{"processor", "2"}, {"deviceID", "56"}, {"bootID", "1"}, {"bootVer", "1"},
                                {"verSecF", "1"}, {"name", "Kiv-9"}, {"revision", "1"},
                                {"modification", "0"}, {"keyID", "0"}, {"ParAppBoot", "1"}});
    pugi::xml_document loaded;
    kiv::TKivUpdater updater(loaded);
    updater.LoadFromFile(path);
    const auto pages = static_cast<std::uint32_t>(updater.GetCountPages());
    Frames = pages + pages * static_cast<std::uint32_t>(updater.GetPageSize()) / 64;
    return path;
}

// The best of Runs write-and-verify runs to Port, in seconds; negative when one failed.
double BestWrite(const std::string& Port, const std::string& File, const std::filesystem::path& Folder, int Runs)
{
    double best = 1e9;
    for (int i = 0; i < Runs; ++i) {
        const auto run = kiv::test::RunProgram(KIV_CLI_PATH, {"write", "--port", Port, "--file", File},
                                               (Folder / "err.txt").string(), 600);
        if (run.Code != 0) {
            std::fprintf(stderr, "write to %s failed (%d): %s\n", Port.c_str(), run.Code, run.Err.c_str());
            return -1;
        }
        best = std::min(best, std::chrono::duration<double>(run.Took).count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::int32_t bytes = argc > 1 ? std::atoi(argv[1]) : 4096;
    const int rttMs = argc > 2 ? std::atoi(argv[2]) : 40;
    const int runs = argc > 3 ? std::atoi(argv[3]) : 2;
    const auto folder = kiv::test::MakeTempDir("kiv-bench-network");
    std::uint32_t frames = 0;
    const std::string file = MakeFile(folder, bytes, frames);

    kiv::sim::TSimOptions options;
    options.DeviceType = 56;
    options.Processor = 2;
    options.ParAppBoot = 1;
    kiv::sim::TSimDevice sim(options);
    sim.SetRealtime(true);
    sim.Start(true);
    kiv::test::TSer2Net server(sim.SlavePath(), folder.string());
    kiv::test::TDelayProxy proxy(server.Port(), std::chrono::milliseconds(rttMs));

    std::printf("write + verify of %d bytes to device 56 (%u frames), real-time simulator, best of %d\n",
                bytes, frames, runs);
    const double pty = BestWrite(sim.SlavePath(), file, folder, runs);
    const double net = BestWrite(server.Url(), file, folder, runs);
    const double slow = BestWrite(proxy.Url(), file, folder, runs);
    if (pty < 0 || net < 0 || slow < 0)
        return 1;
    const double allowed = 1.2 * frames * rttMs / 1000.0;
    std::printf("%-44s %8.2f s\n", "pseudo-terminal", pty);
    std::printf("%-44s %8.2f s   ratio %.3f (at most 1.05)\n", "ser2net RFC 2217 on 127.0.0.1", net, net / pty);
    std::printf("%-44s %8.2f s   extra %.2f s, 1.2 x frames x RTT = %.2f s (%.2f frames' trips)\n",
                ("ser2net behind a " + std::to_string(rttMs) + " ms round trip").c_str(), slow, slow - net, allowed,
                (slow - net) / (rttMs / 1000.0));
    std::filesystem::remove_all(folder);
    return 0;
}
