// SPDX-License-Identifier: Apache-2.0
// The timing loop the engine benchmarks share.
#ifndef SECLABEL_BENCH_PER_CALL_H_
#define SECLABEL_BENCH_PER_CALL_H_

#include <chrono>
#include <cstddef>

namespace seclabel::bench {

// Calls body() until at least `seconds` have passed; returns seconds per call.
template <typename F>
double PerCall(F&& body, double seconds) {
  using Clock = std::chrono::steady_clock;
  size_t calls = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    body();
    ++calls;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return elapsed / static_cast<double>(calls);
}

}  // namespace seclabel::bench

#endif  // SECLABEL_BENCH_PER_CALL_H_
