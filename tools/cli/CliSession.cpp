/*
 * Carries Ctrl-C into a running transfer and shows the transfer's progress and results. The signal
 * handler only sets a process-wide flag and calls an optional wake hook; the progress event reads
 * that flag at each step and passes it on as Cancel. The remaining functions turn a verdict or a
 * comparison into JSON or plain lines.
 */
#include "CliSession.h"

#include "CliPlatform.h"

#include "CliCommon.h"

#include <atomic>
#include <csignal>
#include <iterator>
#include <ostream>

namespace kiv::cli {
namespace {

// Global because a signal handler receives no object to work on.
std::atomic<bool> InterruptFlag{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

std::atomic<void (*)()> InterruptWake{nullptr};
static_assert(std::atomic<void (*)()>::is_always_lock_free, "the signal handler needs a lock-free hook");

extern "C" void OnInterrupt(int)
{
    InterruptFlag.store(true);
    // The pointer is loaded once into a local, so it cannot turn null between the test and the
    // call. The flag is already set by then, so whoever is woken sees it.
    if (void (*wake)() = InterruptWake.load())
        wake();
}

}  // namespace

TInterruptGuard::TInterruptGuard()
{
    // Cleared before the handler goes in: an interrupt from an earlier guard is forgotten, while
    // one arriving just after installation is kept.
    InterruptFlag.store(false);
    InstallInterruptHandler(OnInterrupt);
}

TInterruptGuard::~TInterruptGuard()
{
    // The handler goes first, then the hook it would call.
    RestoreInterruptHandler();
    InterruptWake.store(nullptr);
}

bool TInterruptGuard::Requested() { return InterruptFlag.load(); }

void TInterruptGuard::SetWake(void (*Wake)()) { InterruptWake.store(Wake); }

// ---------------------------------------------------------------------------------------

TProgressPrinter::TProgressPrinter(std::ostream& Err, bool Terminal)
    : Err_(Err), Terminal_(Terminal)
{
}

// The event captures this, so the printer must outlive the transfer that uses it.
TProgressEvent TProgressPrinter::Start(const std::string& Title)
{
    Begin(Title);
    return [this](TDevice&, std::int32_t Position, std::int32_t Total, bool& Cancel,
                  const std::string&) {
        Show(Position, Total);
        Cancel = TInterruptGuard::Requested();
    };
}

void TProgressPrinter::Begin(const std::string& Title)
{
    Finish();
    Title_ = Title;
    // No real tenth equals -1, so the first step is printed even at 0%.
    LastTenth_ = -1;
    if (!Terminal_)
        Err_ << Title_ << '\n' << std::flush;
}

void TProgressPrinter::Show(std::int32_t Position, std::int32_t Total)
{
    // Also keeps the division below from dividing by zero.
    if (Total <= 0)
        return;
    const auto percent = static_cast<int>(std::int64_t{Position} * 100 / Total);
    if (Terminal_) {
        // One piece, so an unbuffered stderr repaints the bar in one write.
        Err_ << ('\r' + Title_ + ' ' + ProgressBar(Position, Total, 30)) << std::flush;
        BarOpen_ = true;
        return;
    }
    // Steps within one tenth are skipped: 16 of 32 is 50% and prints, 17 of 32 is 53%, still tenth
    // 5, and does not. A transfer of four steps prints 25, 50, 75 and 100%.
    const int tenth = percent / 10;
    if (tenth == LastTenth_)
        return;
    LastTenth_ = tenth;
    Err_ << (std::to_string(percent) + "% (" + std::to_string(Position) + '/' +
             std::to_string(Total) + ")\n")
         << std::flush;
}

void TProgressPrinter::Finish()
{
    // Does nothing when no bar is open, so calling it again, as the destructor may, adds no blank
    // line.
    if (BarOpen_)
        Err_ << '\n' << std::flush;
    BarOpen_ = false;
}

nlohmann::ordered_json ReadinessToJson(TCliSession& Session, const TReadiness& Readiness)
{
    const TKivUpdater& updater = Session.Updater();
    nlohmann::ordered_json json;
    json["ready"] = Readiness.Ready;
    json["lines"] = Readiness.Lines;
    json["fileLoaded"] = updater.GetFileLoaded();
    json["connected"] = updater.GetConnected();
    json["deviceMessage"] = Session.DeviceMessage();
    json["mismatches"] = updater.GetMismatches();
    json["fileHeader"] = HeaderToJson(updater.GetFileHeader());
    json["deviceHeader"] = HeaderToJson(updater.GetDeviceHeader());
    return json;
}

nlohmann::ordered_json DifferencesToJson(const std::vector<std::string>& Differences)
{
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // The list is flat, three strings per difference: offset, file byte, device byte. Testing i +
    // 2 avoids unsigned wraparound on an empty list and ignores an incomplete tail, so seven
    // strings give two entries. stol reads the offset as decimal and throws if it does not start
    // with a number.
    for (std::size_t i = 0; i + 2 < Differences.size(); i += 3)
        list.push_back({{"offset", std::stol(Differences[i])},
                        {"file", Differences[i + 1]},
                        {"device", Differences[i + 2]}});
    return list;
}

void PrintDifferences(std::ostream& Out, const std::vector<std::string>& Differences)
{
    Out << "Ячейка Файл Прибор\n";
    for (std::size_t i = 0; i + 2 < Differences.size(); i += 3)
        Out << Printable(Differences[i] + ' ' + Differences[i + 1] + ' ' + Differences[i + 2])
            << '\n';
}

void PrintLines(std::ostream& Out, const std::vector<std::string>& Lines)
{
    // The line end is added outside Printable, which would turn it into \x0A.
    for (const std::string& line : Lines)
        Out << Printable(line) << '\n';
}

}  // namespace kiv::cli
