#include "ExceptionStackUnit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <typeinfo>

namespace kiv {
namespace {

constexpr std::size_t MaxFrames = 64;
constexpr std::size_t RingSize = 32;

struct TThrowRecord {
    std::uint64_t Serial = 0;  // 0: no raise recorded here
    const void* Object = nullptr;  // the std::exception part of the thrown object, if any
    std::size_t Count = 0;
    std::array<const void*, MaxFrames> Frames{};
};

// A lock that is ready before any constructor has run (std::mutex is not constant-initialised
// with every thread library); it is held only to copy one record.
class TSpinLock {
public:
    void lock() noexcept {
        while (Flag_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
    }
    void unlock() noexcept { Flag_.clear(std::memory_order_release); }

private:
    std::atomic_flag Flag_;
};

struct TThrowLog {
    TSpinLock Mutex;
    std::uint64_t LastSerial = 0;
    std::array<TThrowRecord, RingSize> Records{};
};

// Constant-initialised, so a raise during another module's static initialisation finds it
// ready; defined before the switch below, so it outlives the recording.
constinit TThrowLog ThrowLog;
constinit std::atomic<bool> Tracking{false};

// The calling thread's own last raise, which no number of raises elsewhere can push out of
// the ring's reach. Only its own thread touches it, so it needs no lock.
constinit thread_local TThrowRecord ThreadLastThrow;

struct TTrackingSwitch {
    TTrackingSwitch() { Tracking.store(detail::StartRecordingRaises()); }
    ~TTrackingSwitch() {
        Tracking.store(false);
        detail::StopRecordingRaises();
    }
};
TTrackingSwitch TrackingSwitch;

// Address of the std::exception part of a thrown object, or null when it is of another type;
// it is what a handler catching `const std::exception&` later holds.
const void* ExceptionPart(void* object, void* type) noexcept {
    void* adjusted = object;
    if (typeid(std::exception).__do_catch(static_cast<const std::type_info*>(type), &adjusted, 1))
        return adjusted;
    return nullptr;
}

void Fill(TThrowRecord& record, std::uint64_t serial, const void* object, const void* const* frames,
          std::size_t count) noexcept {
    record.Serial = serial;
    record.Object = object;
    record.Count = std::min(count, MaxFrames);
    std::copy(frames, frames + record.Count, record.Frames.begin());
}

}  // namespace

namespace detail {

void RememberThrow(void* thrown, void* type, const void* const* frames, std::size_t count) noexcept {
    const void* object = ExceptionPart(thrown, type);
    std::uint64_t serial = 0;
    {
        std::lock_guard lock(ThrowLog.Mutex);
        serial = ++ThrowLog.LastSerial;
        Fill(ThrowLog.Records[serial % RingSize], serial, object, frames, count);
    }
    Fill(ThreadLastThrow, serial, object, frames, count);
}

}  // namespace detail

namespace {

TStackFrames FramesOf(const TThrowRecord& record) {
    return TStackFrames(record.Frames.begin(), record.Frames.begin() + record.Count);
}

}  // namespace

bool ExceptionTrackingActive() noexcept { return Tracking.load(); }

TStackFrames ThrowStackOf(const std::exception* e) {
    const TThrowRecord& own = ThreadLastThrow;
    if (own.Serial != 0 && e != nullptr && own.Object == e) return FramesOf(own);
    std::lock_guard lock(ThrowLog.Mutex);
    const TThrowRecord* ofObject = nullptr;
    const TThrowRecord* last = nullptr;
    for (const TThrowRecord& record : ThrowLog.Records) {
        if (record.Serial == 0) continue;
        if (e != nullptr && record.Object == e && (ofObject == nullptr || record.Serial > ofObject->Serial))
            ofObject = &record;
        if (last == nullptr || record.Serial > last->Serial) last = &record;
    }
    if (ofObject != nullptr) return FramesOf(*ofObject);
    if (own.Serial != 0) return FramesOf(own);
    if (last != nullptr) return FramesOf(*last);
    return {};
}

std::vector<std::string> StackTraceLines(const TStackFrames& frames) {
    std::vector<std::string> lines;
    lines.reserve(frames.size());
    for (const void* frame : frames)
        if (frame != nullptr) lines.push_back(detail::FrameLine(frame));
    return lines;
}

}  // namespace kiv
