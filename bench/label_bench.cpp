// SPDX-License-Identifier: Apache-2.0
// Decoding and fingerprinting labels of 1, 100 and 10,000 items. Time per item should stay flat
// across the sizes: decoding is one forward pass and the fingerprint's sorts are O(n log n).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "der/der_writer.h"
#include "label/label_decoder.h"
#include "label/label_fingerprint.h"

namespace {

using seclabel::label::computeLabelFingerprint;
using seclabel::label::LabelRecord;
using seclabel::label::parseLabel;

// One element with the shortest length form, from the project's DER writer.
std::string tlv(uint8_t tag, const std::string& content) {
  const std::vector<uint8_t> element = seclabel::der::element(tag, content);
  return std::string(element.begin(), element.end());
}

std::string byte(uint8_t b) { return std::string(1, static_cast<char>(b)); }

std::string labelItem(uint8_t type, const std::string& wrapperContent) {
  return tlv(0x30, tlv(0x02, byte(type)) + tlv(0x04, wrapperContent));
}

// A label whose item list holds `count` items of mixed types in a scrambled order, so that the
// fingerprint's sort has work to do; every other list is small.
std::string buildLabel(int count) {
  std::string items;
  uint32_t state = 2024;
  for (int i = 0; i < count; ++i) {
    state = state * 1103515245u + 12345u;
    const uint32_t r = state >> 8;
    switch (r % 5) {
      case 0:
        items += labelItem(
            4, tlv(0x30, tlv(0x80, byte(1)) + tlv(0x81, byte(r & 1)) + tlv(0x82, byte(1))));
        break;
      case 1:
        items += labelItem(5, tlv(0x0C, "text " + std::to_string(r % 1000)));
        break;
      case 2:
        items += labelItem(124, "b" + std::to_string(r % 97) + "/2;a/" + std::to_string(r % 13));
        break;
      case 3:
        items += labelItem(2, tlv(0x02, byte(static_cast<uint8_t>(r >> 4)) + byte(1)));
        break;
      default:
        items += labelItem(static_cast<uint8_t>(6 + r % 100), "raw" + std::to_string(r % 7));
        break;
    }
  }
  std::string content;
  content += tlv(0x02, byte(1)) + tlv(0x02, byte(3));
  content += tlv(0x30, tlv(0x18, "20240101080000Z"));
  content += tlv(0x0C, "A") + tlv(0x0C, "") + tlv(0x0C, "");
  content += tlv(0x30, tlv(0x0C, "b") + tlv(0x0C, "a"));
  content += tlv(0x30, tlv(0x31, tlv(0x30, tlv(0x0C, "x") + tlv(0x0C, "y"))));
  content +=
      tlv(0x30, tlv(0x0A, byte(0)) + tlv(0x31, tlv(0x30, tlv(0x02, byte(1)) + tlv(0x0C, "c"))));
  content += tlv(0x04, std::string(32, '\0'));
  content += tlv(0x0A, byte(7));
  content += tlv(0x30, "");
  content += tlv(0x30, items);
  return tlv(0x30, content);
}

void BM_ParseLabel(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string label = buildLabel(count);
  for (auto _ : state) {
    LabelRecord record;
    const int32_t result = parseLabel(record, reinterpret_cast<const uint8_t*>(label.data()),
                                      static_cast<int32_t>(label.size()));
    if (result <= 0) state.SkipWithError("label does not decode");
    benchmark::DoNotOptimize(record);
  }
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(label.size()));
}

void BM_ComputeLabelFingerprint(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  const std::string label = buildLabel(count);
  char out[33] = {};
  for (auto _ : state) {
    const int32_t result =
        computeLabelFingerprint(reinterpret_cast<const uint8_t*>(label.data()),
                                static_cast<int32_t>(label.size()), out, sizeof out);
    if (result != 0) state.SkipWithError("fingerprint failed");
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations() * count);
}

// Every size, several repetitions of each; "min" is the fastest (for times).
double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
void SizesRepeated(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(100)->Arg(10000)->Repetitions(5)->ComputeStatistics("min", MinOf);
  b->ReportAggregatesOnly(true);
}

BENCHMARK(BM_ParseLabel)->Apply(SizesRepeated);
BENCHMARK(BM_ComputeLabelFingerprint)->Apply(SizesRepeated);

}  // namespace

BENCHMARK_MAIN();
