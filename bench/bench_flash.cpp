// Flashing benchmark: kivupdater-cli write (with its verification), compare and read
// against simulated devices in real-time mode (9600 baud, 10 bits a byte), each beside the
// least time the protocol allows, and the CLI's CPU time as a share of the wall time.
//
// Usage: bench_flash [--quick] [--scaling]
//   --quick    write and compare 1/16 of each application area; read only the expander
//   --scaling  also write to 1, 2, 4 and 8 devices at once (the CLI's multi-port write)
//   --scaling-only  only that
//        bench_flash --wine WINE64 CLI.EXE WINESERVER-PID [BYTES]
//   the Windows build's CLI under Wine: write+verify of BYTES (8192) to device 56 on COM5,
//   which is pointed at the simulator in $WINEPREFIX/dosdevices. The CPU share counts the
//   program and the Wine server, which carries every serial call.
//
// The minimum. Every byte the PC sends comes back as an echo while the frame is still going
// out, so per frame the slower direction is device → PC: echo plus answer, 1.0417 ms a byte.
// To that come the pauses the protocol prescribes: 100 ms before each write acknowledgement,
// 1 ms after a RAM read, 2 ms after a ping, and the drain that starts each transfer and
// each link cycle (20 ms + a 5-byte read that waits 50 ms on a quiet line + 1 ms). A CLI run
// also waits for the first link cycle, which starts 1000 ms after the link does.

#include "ImageConverterUnit.h"
#include "SimDeviceUnit.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr double ByteMs = 10.0 * 1000.0 / 9600.0;  // 1.0417
constexpr double DrainMs = 20 + 50 + 1;

struct TKind {
    const char* Label;
    std::int32_t Type;
    std::uint8_t Processor;
    std::int32_t BootArea;  // -1: by kind
};

const TKind Kinds[] = {
    {"56 (128-byte pages, Boot E000)", 56, 2, -1},
    {"101 expander (1024-byte pages, Boot 7000)", 101, 2, -1},
    {"130 TKiv9C18 (32-bit addresses)", 130, 5, -1},
};

struct TRun {
    double WallS = 0;
    double CpuS = 0;
    int Exit = -1;
};

// The program to run: the CLI itself, or the loader and the .exe under Wine.
std::vector<std::string> CliCommand{KIV_CLI_PATH};

// Runs the CLI with its standard output in OutPath and its standard error in ErrPath.
TRun RunCli(const std::vector<std::string>& Args, const std::string& OutPath,
            const std::string& ErrPath)
{
    std::vector<char*> argv;
    for (const auto& c : CliCommand)
        argv.push_back(const_cast<char*>(c.c_str()));
    for (const auto& a : Args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(stdout);  // or the child's freopen writes our buffered lines a second time
    const auto start = Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (!std::freopen(OutPath.c_str(), "w", stdout) ||
            !std::freopen(ErrPath.c_str(), "w", stderr))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    TRun run;
    run.WallS = std::chrono::duration<double>(Clock::now() - start).count();
    run.CpuS = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
               static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.Exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

std::string FileText(const std::filesystem::path& Path)
{
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The Boot address the device reports (probe --json): a read covers the application area
// below it, and a full image fills it.
std::uint32_t ReportedBootAddress(const std::string& Port, const std::filesystem::path& Folder)
{
    const auto out = Folder / "probe.json";
    RunCli({"probe", "--port", Port, "--json"}, out.string(), (Folder / "probe.err").string());
    const std::string json = FileText(out);
    const std::string key = "\"bootAddress\":";
    const auto at = json.find(key);
    return at == std::string::npos ? 0 : static_cast<std::uint32_t>(std::stoul(json.substr(at + key.size())));
}

std::string MakeFile(const std::filesystem::path& Folder, const TKind& Kind, std::int32_t Count)
{
    auto image = std::make_unique<kiv::TImage>();
    for (std::size_t i = 0; i < image->size(); ++i)
        (*image)[i] = static_cast<std::uint8_t>((i * 31 + 7) & 0xFF);
    const kiv::TAttributeList attributes = {
        {"processor", std::to_string(Kind.Processor)}, {"deviceID", std::to_string(Kind.Type)},
        {"bootID", "1"}, {"bootVer", "1"}, {"verSecF", "1"}, {"name", "Kiv-9"},
        {"revision", "1"}, {"modification", "0"}, {"keyID", "0"}, {"ParAppBoot", "1"}};
    pugi::xml_document document;
    kiv::TImageConverter converter(document);
    converter.SetImage(*image, Kind.Type, 20, 0, Count);
    const std::string path = (Folder / ("fw" + std::to_string(Kind.Type) + ".kfu")).string();
    converter.SaveToFile(path, attributes);
    return path;
}

kiv::sim::TSimOptions DeviceOf(const TKind& Kind)
{
    kiv::sim::TSimOptions o;
    o.DeviceType = Kind.Type;
    o.Processor = Kind.Processor;
    o.BootArea = Kind.BootArea;
    o.ParAppBoot = 1;
    return o;
}

// The least time of a CLI run up to a ready device: the first link cycle starts 1000 ms
// after the link, drains, pings, and the link-up identifies the device.
double SessionMinimumMs(std::int32_t Type)
{
    double ms = 1000 + DrainMs + 2 * ByteMs + 2;                // ping: echo, answer, 2 ms
    ms += 2 * (4 * ByteMs + 1);                                  // two RAM reads
    const bool shortBlock = kiv::sim::UsesShortBlock(Type);
    ms += shortBlock ? (1 + 128) * ByteMs : (3 + 64) * ByteMs;  // boot parameters
    return ms;
}

struct TRow {
    std::string Device, Operation;
    TRun Run;
    double MinimumS;
};

void Print(const TRow& r, const std::filesystem::path& Folder)
{
    std::printf("| %-42s | %-14s | %8.2f | %8.2f | %6.3f | %5.2f %% | %d |\n", r.Device.c_str(),
                r.Operation.c_str(), r.Run.WallS, r.MinimumS, r.Run.WallS / r.MinimumS,
                100.0 * r.Run.CpuS / r.Run.WallS, r.Run.Exit);
    if (r.Run.Exit != 0) {
        // What the failing run said, for the reader of the table.
        const std::string err = FileText(Folder / "cli.err");
        std::printf("    stderr ends: %s\n", err.substr(err.size() > 400 ? err.size() - 400 : 0).c_str());
    }
    std::fflush(stdout);
}

// CPU seconds a running process has used so far (utime + stime from /proc).
double ProcessCpuS(const std::string& Pid)
{
    const std::string stat = FileText("/proc/" + Pid + "/stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0;
    for (int i = 3; fields >> field && i <= 15; ++i)
        if (i == 14 || i == 15)
            ticks += std::stod(field);
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Write+verify through the Windows build under Wine.
int RunUnderWine(const std::string& Wine, const std::string& Exe, const std::string& ServerPid,
                 std::uint32_t Bytes, const std::filesystem::path& Folder)
{
    const char* prefix = std::getenv("WINEPREFIX");
    if (prefix == nullptr) {
        std::fprintf(stderr, "bench_flash --wine: WINEPREFIX is not set\n");
        return 2;
    }
    CliCommand = {Wine, Exe};
    const TKind& kind = Kinds[0];
    kiv::sim::TSimDevice sim(DeviceOf(kind));
    sim.SetRealtime(true);
    sim.Start(true);
    const auto link = std::filesystem::path(prefix) / "dosdevices" / "com5";
    std::filesystem::remove(link);
    std::filesystem::create_symlink(sim.SlavePath(), link);

    const std::uint32_t page = sim.PageSize();
    const std::uint32_t header = sim.Address4b() ? 5 : 3;
    const std::uint32_t count = Bytes / page * page;
    const std::string file = MakeFile(Folder, kind, static_cast<std::int32_t>(count));
    const double pages = count / page;
    const double blocks = (count + 63) / 64;
    const double writeMs = DrainMs + pages * ((header + page + 1) * ByteMs + 100);
    const double compareMs = DrainMs + blocks * (header + 64) * ByteMs;
    const double minimumS = (SessionMinimumMs(kind.Type) + writeMs + compareMs) / 1000;

    // Wine starts its own services with the first program of a session: a cost of the
    // emulation, not of this program, so it is paid before the measured run.
    RunCli({"ports"}, (Folder / "warm.out").string(), (Folder / "warm.err").string());
    const double serverBefore = ProcessCpuS(ServerPid);
    TRun run = RunCli({"write", "--port", "COM5", "--file", "Z:" + file},
                      (Folder / "cli.out").string(), (Folder / "cli.err").string());
    const double serverCpu = ProcessCpuS(ServerPid) - serverBefore;
    std::printf("| device | operation | measured s | minimum s | ratio | CPU share (program + "
                "Wine server) | exit |\n|---|---|---|---|---|---|---|\n");
    std::printf("| %s | write+verify %u bytes under Wine | %.2f | %.2f | %.3f | %.2f %% (%.2f + "
                "%.2f) | %d |\n",
                kind.Label, count, run.WallS, minimumS, run.WallS / minimumS,
                100.0 * (run.CpuS + serverCpu) / run.WallS, 100.0 * run.CpuS / run.WallS,
                100.0 * serverCpu / run.WallS, run.Exit);
    if (run.Exit != 0)
        std::printf("    stderr: %s\n", FileText(Folder / "cli.err").c_str());
    std::filesystem::remove(link);
    return run.Exit == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 5 && std::strcmp(argv[1], "--wine") == 0) {
        const auto folder = std::filesystem::temp_directory_path() /
                            ("kiv-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        const int code = RunUnderWine(argv[2], argv[3], argv[4],
                                      argc >= 6 ? static_cast<std::uint32_t>(std::stoul(argv[5])) : 8192,
                                      folder);
        std::filesystem::remove_all(folder);
        return code;
    }
    bool quick = false;
    bool scaling = false;
    bool table = true;
    for (int i = 1; i < argc; ++i) {
        quick = quick || std::strcmp(argv[i], "--quick") == 0;
        scaling = scaling || std::strcmp(argv[i], "--scaling") == 0;
        if (std::strcmp(argv[i], "--scaling-only") == 0)
            scaling = true, table = false;
    }
    const auto folder = std::filesystem::temp_directory_path() /
                        ("kiv-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    std::printf("| device | operation | measured s | minimum s | ratio | CPU share | exit |\n");
    std::printf("|---|---|---|---|---|---|---|\n");
    for (const TKind& kind : table ? std::span<const TKind>(Kinds) : std::span<const TKind>()) {
        kiv::sim::TSimDevice sim(DeviceOf(kind));
        sim.SetRealtime(true);
        sim.Start(true);
        const std::uint32_t boot = ReportedBootAddress(sim.SlavePath(), folder);
        if (boot == 0) {
            std::printf("| %s | probe found no Boot address: %s |\n", kind.Label,
                        FileText(folder / "probe.err").c_str());
            continue;
        }
        const std::uint32_t page = sim.PageSize();
        const std::uint32_t header = sim.Address4b() ? 5 : 3;
        std::uint32_t count = quick ? boot / 16 : boot;
        count = count / page * page;
        const std::string file = MakeFile(folder, kind, static_cast<std::int32_t>(count));
        const double session = SessionMinimumMs(kind.Type);
        const double pages = count / page;
        const double blocks = (count + 63) / 64;
        const double writeMs = DrainMs + pages * ((header + page + 1) * ByteMs + 100);
        const double compareMs = DrainMs + blocks * (header + 64) * ByteMs;
        const double readMs = DrainMs + (boot / 64) * (header + 64) * ByteMs;

        const std::string port = sim.SlavePath();
        const std::string out = (folder / "cli.out").string();
        const std::string err = (folder / "cli.err").string();
        Print({kind.Label, "write+verify",
               RunCli({"write", "--port", port, "--file", file}, out, err),
               (session + writeMs + compareMs) / 1000},
              folder);
        Print({kind.Label, "compare", RunCli({"compare", "--port", port, "--file", file}, out, err),
               (session + compareMs) / 1000},
              folder);
        if (!quick || kind.Type == 101)
            Print({kind.Label, "read",
                   RunCli({"read", "--port", port, "--out", (folder / "read.kfu").string()}, out,
                          err),
                   (session + readMs) / 1000},
                  folder);
    }

    if (scaling) {
        // Expander, a few pages: every process waits on its own line nearly all the time.
        const TKind& kind = Kinds[1];
        std::printf("\n| devices | wall s | ratio to one |\n|---|---|---|\n");
        double one = 0;
        for (const int n : {1, 2, 4, 8}) {
            std::vector<std::unique_ptr<kiv::sim::TSimDevice>> sims;
            for (int i = 0; i < n; ++i) {
                sims.push_back(std::make_unique<kiv::sim::TSimDevice>(DeviceOf(kind)));
                sims.back()->SetRealtime(true);
                sims.back()->Start(true);
            }
            const std::string file = MakeFile(folder, kind, 4 * 1024);
            // One CLI process writing every port at once (write --port A --port B ...).
            std::vector<std::string> args{"write"};
            for (const auto& sim : sims) {
                args.push_back("--port");
                args.push_back(sim->SlavePath());
            }
            args.push_back("--file");
            args.push_back(file);
            const TRun run =
                RunCli(args, (folder / "cli.out").string(), (folder / "cli.err").string());
            const int failed = run.Exit == 0 ? 0 : 1;
            const double wall = run.WallS;
            if (n == 1)
                one = wall;
            std::printf("| %d | %.2f | %.3f |%s\n", n, wall, wall / one,
                        failed ? (" exit " + std::to_string(run.Exit)).c_str() : "");
            if (failed)  // the final table says which port failed and why
                std::printf("%s\n", FileText(folder / "cli.out").c_str());
            std::fflush(stdout);
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
