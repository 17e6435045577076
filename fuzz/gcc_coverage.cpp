// Coverage feedback for libFuzzer from code built by g++.
//
// g++ instruments each basic block with a call to __sanitizer_cov_trace_pc,
// which current libFuzzer refuses; the link redirects those calls here
// (-Wl,--wrap), where the caller's address is hashed into a table of 8-bit
// counters registered with libFuzzer as an inline-counter module.
#include <cstddef>
#include <cstdint>

extern "C" void __sanitizer_cov_8bit_counters_init(uint8_t* start, uint8_t* stop);

namespace {

constexpr size_t kCounters = 1 << 16;
uint8_t counters[kCounters];

// Nothing in this file may be instrumented itself.
#define JEV_UNTRACED __attribute__((no_sanitize_coverage, no_sanitize("address", "undefined")))

JEV_UNTRACED __attribute__((constructor)) void registerCounters() {
  __sanitizer_cov_8bit_counters_init(counters, counters + kCounters);
}

}  // namespace

extern "C" {

JEV_UNTRACED void __wrap___sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<uintptr_t>(__builtin_return_address(0));
  counters[(pc ^ (pc >> 16)) % kCounters]++;
}

// Comparisons of floating-point values carry nothing libFuzzer could use,
// and it does not define these two.
JEV_UNTRACED void __sanitizer_cov_trace_cmpf(float, float) {}
JEV_UNTRACED void __sanitizer_cov_trace_cmpd(double, double) {}
}
