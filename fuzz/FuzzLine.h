#pragma once
// An in-memory serial line for fuzzing: whatever the program writes is accepted whole, and
// every read is served at once from a fixed byte string that stands for the device's
// answers (echoes included). When the string runs out, reads come back short, which the
// port reports as its time-out would. Nothing waits, so deadlines are never reached.

#include "ComPortUnit.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace kiv::fuzz {

struct TFuzzLineState {
    std::span<const std::uint8_t> Answers;
    std::size_t Position = 0;
    std::uint64_t BytesWritten = 0;
};

class TFuzzLine final : public IPortBackend {
public:
    explicit TFuzzLine(std::shared_ptr<TFuzzLineState> State) : State_(std::move(State)) {}

    bool Open(const std::string& PortName, TPortError& Error) override;
    bool IsOpen() const override { return Open_; }
    void Close() override { Open_ = false; }
    bool SetLine(const TPortLineParams& Params, TPortError& Error) override;
    std::uint32_t Read(void* Buffer, std::uint32_t Count,
                       std::chrono::steady_clock::time_point Deadline) override;
    std::uint32_t Write(const void* Buffer, std::uint32_t Count,
                        std::chrono::steady_clock::time_point Deadline) override;
    // Keeps the answers: they stand for bytes that arrive after the flush.
    void Flush() override {}
    bool SetBreak(bool On, TPortError& Error) override;

private:
    std::shared_ptr<TFuzzLineState> State_;
    bool Open_ = false;
};

}  // namespace kiv::fuzz
