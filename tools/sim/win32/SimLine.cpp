// The simulator's line on Windows: its end of a null-modem pair of COM ports; and its
// thread's priority.

#include "SimDeviceUnit.h"
#include "SimLineUnit.h"

#include "Win32Text.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace kiv::sim {

namespace {

struct TPair {
    std::string ProgramPort;
    std::string SimulatorPort;
    bool InUse = false;
};

std::mutex PairsLock;

// KIV_SIM_PORT_PAIRS, read once: "COM20:COM21,COM22:COM23".
std::vector<TPair>& Pairs()
{
    static std::vector<TPair> pairs = [] {
        std::vector<TPair> list;
        const char* text = std::getenv("KIV_SIM_PORT_PAIRS");
        std::string rest = text != nullptr ? text : "";
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            const std::string item = rest.substr(0, comma);
            rest = comma == std::string::npos ? std::string() : rest.substr(comma + 1);
            const auto colon = item.find(':');
            if (colon != std::string::npos && colon > 0 && colon + 1 < item.size())
                list.push_back({item.substr(0, colon), item.substr(colon + 1)});
        }
        return list;
    }();
    return pairs;
}

}  // namespace

struct TSimLine::TState {
    HANDLE Port = INVALID_HANDLE_VALUE;
    std::size_t Pair = 0;
    std::vector<std::uint8_t> Received;  // read while waiting, not yet taken
    DWORD ReadWait = MAXDWORD - 1;       // the read time-out set on the port
};

TSimLine::TSimLine() : State_(std::make_unique<TState>())
{
    std::lock_guard lock(PairsLock);
    std::vector<TPair>& pairs = Pairs();
    std::string failures;
    for (std::size_t i = 0; i < pairs.size(); ++i) {
        if (pairs[i].InUse)
            continue;
        const std::wstring name = L"\\\\.\\" + win32::Widen(pairs[i].SimulatorPort);
        const HANDLE port = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                          nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            failures += " " + pairs[i].SimulatorPort + ": " + win32::SystemMessage(::GetLastError()) + ";";
            continue;
        }
        DCB dcb{};
        dcb.DCBlength = sizeof dcb;
        ::GetCommState(port, &dcb);
        dcb.BaudRate = CBR_9600;
        dcb.ByteSize = 8;
        dcb.Parity = NOPARITY;
        dcb.StopBits = ONESTOPBIT;
        dcb.fBinary = TRUE;
        dcb.fParity = FALSE;
        dcb.fOutxCtsFlow = FALSE;
        dcb.fOutxDsrFlow = FALSE;
        dcb.fDtrControl = DTR_CONTROL_ENABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        dcb.fOutX = FALSE;
        dcb.fInX = FALSE;
        ::SetCommState(port, &dcb);
        // What a line that served an earlier device still held is not this device's.
        ::PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR);
        pairs[i].InUse = true;
        State_->Port = port;
        State_->Pair = i;
        ProgramPort_ = pairs[i].ProgramPort;
        return;
    }
    throw ESimError(pairs.empty() ? std::string("no simulator line: KIV_SIM_PORT_PAIRS is not set")
                                  : "no free simulator line in KIV_SIM_PORT_PAIRS:" + failures);
}

TSimLine::~TSimLine()
{
    ::CloseHandle(State_->Port);
    std::lock_guard lock(PairsLock);
    Pairs()[State_->Pair].InUse = false;
}

// The pair's ends keep their own settings: what the program sets on its end never reaches
// this one.
void TSimLine::Reset() {}

unsigned TSimLine::Wait(bool WantWrite, std::chrono::milliseconds Timeout)
{
    const unsigned writable = WantWrite ? Writable : None;
    if (!State_->Received.empty())
        return Readable | writable;
    // A read that returns a millisecond after the bytes stop coming, or when the wait is over:
    // the port's own way of waiting for input. (The documented "return at the first byte"
    // form, an interval and a multiplier of MAXDWORD, is taken under Wine as a 49-day
    // interval: the read then lasts its whole wait, and the answer comes too late for the
    // program's 10 ms.) With bytes to send it only looks.
    const DWORD wait = WantWrite ? 0 : static_cast<DWORD>(std::max<long long>(Timeout.count(), 1));
    if (wait != State_->ReadWait) {
        COMMTIMEOUTS timeouts{};
        timeouts.ReadIntervalTimeout = wait == 0 ? MAXDWORD : 1;
        timeouts.ReadTotalTimeoutConstant = wait;
        if (!::SetCommTimeouts(State_->Port, &timeouts))
            return HungUp;
        State_->ReadWait = wait;
    }
    std::uint8_t buffer[4096];
    DWORD count = 0;
    if (!::ReadFile(State_->Port, buffer, sizeof buffer, &count, nullptr))
        return HungUp;
    State_->Received.assign(buffer, buffer + count);
    return (count > 0 ? Readable : None) | writable;
}

long TSimLine::Read(std::uint8_t* Buffer, std::size_t Size)
{
    std::vector<std::uint8_t>& received = State_->Received;
    const std::size_t count = std::min(Size, received.size());
    std::copy_n(received.begin(), count, Buffer);
    received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(count));
    return static_cast<long>(count);
}

long TSimLine::Write(const std::uint8_t* Buffer, std::size_t Size)
{
    DWORD written = 0;
    if (!::WriteFile(State_->Port, Buffer, static_cast<DWORD>(Size), &written, nullptr))
        return -1;
    return static_cast<long>(written);
}

void TSimDevice::RaiseThreadPriority() { ::SetThreadPriority(::GetCurrentThread(), THREAD_PRIORITY_HIGHEST); }

}  // namespace kiv::sim
