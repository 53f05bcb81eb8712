#pragma once
// Raises from a few calls deep, so that tests can tell the raise site from the catch site.

namespace kiv::test {

// Calls Level3 -> Level2 -> RaiseDeepest, which raises std::runtime_error with a Russian
// message naming `seed`.
int RaiseThreeDeep(int seed);

// Source line of the raise in RaiseDeepest.
int RaiseLine();

// Raises from another procedure (RaiseElsewhere) with std::logic_error.
int RaiseElsewhere(int seed);

// Asks the C++ library for an element past the end of a vector: the library raises.
int IndexPastEnd(int index);

}  // namespace kiv::test
