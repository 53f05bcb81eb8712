/*
 * Raises exceptions from known places for the tests that look at stack traces. RaiseThreeDeep
 * hands its seed down through Level3 and Level2, each adding one, to RaiseDeepest, which raises
 * for a seed of zero or more. The writes to the volatile Sink after each call keep the calls out
 * of tail position.
 */
#include "Thrower.h"

#include <stdexcept>
#include <string>
#include <vector>

// Kept out of line and out of tail position, so every level has a frame of its own.
#define KIV_KEEP_FRAME __attribute__((noinline))

namespace kiv::test {
namespace {
volatile int Sink = 0;
}

// The offset leads to the throw below: adding or removing a line in between makes RaiseLine wrong.
static const int RaiseDeepestLine = __LINE__ + 4;
KIV_KEEP_FRAME int RaiseDeepest(int seed) {
    Sink = seed;
    if (seed >= 0)
        throw std::runtime_error("Глубокая ошибка " + std::to_string(seed));
    return seed;
}

KIV_KEEP_FRAME int Level2(int seed) {
    const int result = RaiseDeepest(seed + 1);
    Sink = result;
    return result + 1;
}

KIV_KEEP_FRAME int Level3(int seed) {
    const int result = Level2(seed + 1);
    Sink = result;
    return result + 1;
}

int RaiseThreeDeep(int seed) {
    const int result = Level3(seed);
    Sink = result;
    return result + 1;
}

int RaiseLine() { return RaiseDeepestLine; }

KIV_KEEP_FRAME int RaiseElsewhere(int seed) {
    Sink = seed;
    if (seed >= 0) throw std::logic_error("elsewhere " + std::to_string(seed));
    return seed;
}

// Only 0 and 1 are valid; -1 becomes a huge std::size_t, so it raises std::out_of_range too.
KIV_KEEP_FRAME int IndexPastEnd(int index) {
    std::vector<int> values(2, 7);
    const int value = values.at(static_cast<std::size_t>(index));
    Sink = value;
    return value + 1;
}

}  // namespace kiv::test
