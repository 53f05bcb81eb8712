// Engine micro-benchmarks: loading and writing a maximum-size firmware file (393216-byte
// image), CompareMemory over the full image, CheckCompatibility. Peak memory is the
// process's ru_maxrss, reported as a counter after each benchmark.

#include "ImageConverterUnit.h"
#include "KivUpdaterUnit.h"
#include "Trace.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace {

// The path holds the process id, so two runs at once do not share files. The static's initializer
// runs once, at the first call, which also creates the directory; later calls return the same
// string.
std::string Folder()
{
    static const std::string folder = [] {
        const auto f = std::filesystem::temp_directory_path() /
                       ("kiv-bench-engine-" + std::to_string(::getpid()));
        std::filesystem::create_directories(f);
        return f.string();
    }();
    return folder;
}

const kiv::TAttributeList Attributes = {
    {"processor", "8"}, {"deviceID", "56"}, {"bootID", "1"}, {"bootVer", "1"},
    {"verSecF", "1"}, {"name", "Kiv-9"}, {"revision", "1"}, {"modification", "0"},
    {"keyID", "0"}, {"ParAppBoot", "1"}};

// Byte i is (31 * i + 7) mod 256: 7, 38, 69 and so on, 255 at i = 8, then 30. As 31 is odd, each
// run of 256 bytes holds every value once. The image lives on the heap because 393216 bytes are a
// lot for a stack frame.
std::unique_ptr<kiv::TImage> Pattern()
{
    auto image = std::make_unique<kiv::TImage>();
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>((i * 31 + 7) & 0xFF);
    return image;
}

// The largest file: 192 pages of 2048 bytes, the whole image.
const std::string& MaxFile()
{
    // Written once, at the first call. Callers ask for the path before their timed loop, so
    // generating the file is not measured.
    static const std::string path = [] {
        const std::string p = Folder() + "/max.kfu";
        pugi::xml_document document;
        kiv::TImageConverter converter(document);
        converter.SetImage(*Pattern(), 56, 20, 0, kiv::ImageSize);
        converter.SaveToFile(p, Attributes);
        return p;
    }();
    return path;
}

// ru_maxrss is in KiB on Linux, hence the division by 1024. It is a high-water mark of the whole
// process and never falls, so a benchmark's figure also covers those run before it; select one
// alone to see its own peak.
void PeakMemory(benchmark::State& State)
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    State.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void LoadMaximumFile(benchmark::State& State)
{
    const std::string& file = MaxFile();
    pugi::xml_document document;
    kiv::TKivUpdater updater(document);
    for (auto _ : State) {
        updater.LoadFromFile(file);
        benchmark::DoNotOptimize(updater.GetFileLoaded());
    }
    PeakMemory(State);
}
BENCHMARK(LoadMaximumFile)->Unit(benchmark::kMillisecond);

void WriteMaximumFile(benchmark::State& State)
{
    const auto image = Pattern();
    pugi::xml_document document;
    const std::string file = Folder() + "/written.kfu";
    // The image is built outside the loop, while each pass times a new converter and a save over
    // the same path. The XML document is shared by all passes.
    for (auto _ : State) {
        kiv::TImageConverter converter(document);
        converter.SetImage(*image, 56, 20, 0, kiv::ImageSize);
        converter.SaveToFile(file, Attributes);
    }
    PeakMemory(State);
}
BENCHMARK(WriteMaximumFile)->Unit(benchmark::kMillisecond);

// A device with no line behind it: only its memory image and CompareMemory are used.
class TNoLine final : public kiv::IPortBackend {
public:
    bool Open(const std::string&, kiv::TPortError&) override { return true; }
    bool IsOpen() const override { return true; }
    void Close() override {}
    bool SetLine(const kiv::TPortLineParams&, kiv::TPortError&) override { return true; }
    std::uint32_t Read(void*, std::uint32_t, std::chrono::steady_clock::time_point) override { return 0; }
    // Reports the full count as written, so a caller sees no short write.
    std::uint32_t Write(const void*, std::uint32_t Count, std::chrono::steady_clock::time_point) override { return Count; }
    void Flush() override {}
    bool SetBreak(bool, kiv::TPortError&) override { return true; }
};

void CompareFullImage(benchmark::State& State)
{
    const auto image = Pattern();
    kiv::TLocalDevice device("none", std::make_unique<TNoLine>());
    std::copy(image->begin(), image->end(), device.Memory.begin());
    // Every 64th byte differs: 6144 differences of three texts each.
    const bool differing = State.range(0) != 0;
    // XOR with 0xFF flips all eight bits, so the byte differs whatever its value: 0x07 at index 0
    // becomes 0xF8.
    if (differing)
        for (std::size_t i = 0; i < device.Memory.size(); i += 64)
            device.Memory[i] ^= 0xFF;
    // The result is built and destroyed within each pass, so its allocations count towards the
    // time.
    for (auto _ : State) {
        auto differences = device.CompareMemory(*image, kiv::ImageSize);
        benchmark::DoNotOptimize(differences.data());
    }
    State.SetLabel(differing ? "every 64th byte differs" : "identical");
    PeakMemory(State);
}
BENCHMARK(CompareFullImage)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void CheckCompatibility(benchmark::State& State)
{
    pugi::xml_document document;
    kiv::TKivUpdater updater(document);
    // Loaded once before the loop, so only the check itself is timed.
    updater.LoadFromFile(MaxFile());
    for (auto _ : State)
        benchmark::DoNotOptimize(updater.CheckCompatibility());
    PeakMemory(State);
}
BENCHMARK(CheckCompatibility);

}  // namespace

int main(int argc, char** argv)
{
    // Set before the benchmarks run, so that trace output does not enter the timings.
    kiv::SetTraceSink([](std::string_view) {});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs last, since the benchmarks keep their files here. If a filter left them all out, this
    // call creates the directory and removes it again.
    std::filesystem::remove_all(Folder());
    return 0;
}
