/*
 * Serves reads from the shared answer string and merely counts written bytes; the read position
 * lives in the shared state, so its owner can rewind it between runs.
 */
#include "FuzzLine.h"

#include <algorithm>
#include <cstring>

namespace kiv::fuzz {

bool TFuzzLine::Open(const std::string&, TPortError&)
{
    Open_ = true;
    return true;
}

bool TFuzzLine::SetLine(const TPortLineParams&, TPortError&) { return true; }

std::uint32_t TFuzzLine::Read(void* Buffer, std::uint32_t Count,
                              std::chrono::steady_clock::time_point)
{
    // Position must not exceed the answer size, or this unsigned difference wraps. With 5 answers,
    // Position 3 and Count 4, two bytes are served.
    const std::size_t left = State_->Answers.size() - State_->Position;
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(Count, left));
    if (n > 0)
        std::memcpy(Buffer, State_->Answers.data() + State_->Position, n);
    State_->Position += n;
    return n;
}

std::uint32_t TFuzzLine::Write(const void*, std::uint32_t Count,
                               std::chrono::steady_clock::time_point)
{
    State_->BytesWritten += Count;
    return Count;
}

bool TFuzzLine::SetBreak(bool, TPortError&) { return true; }

}  // namespace kiv::fuzz
