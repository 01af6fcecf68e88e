// SPDX-License-Identifier: Apache-2.0
// Throughput of the engine's primitives and of its block codec.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "label_engine.h"
#include "sm3.h"
#include "sm4.h"

namespace {

std::vector<uint8_t> Pattern(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 131 + 7);
  return v;
}

void BM_Sm3(benchmark::State& state) {
  const std::vector<uint8_t> data = Pattern(static_cast<size_t>(state.range(0)));
  uint8_t digest[32];
  for (auto _ : state) {
    labelengine::Sm3Digest(data.data(), data.size(), digest);
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sm3)->Arg(64)->Arg(1 << 20);

void BM_Sm4Ctr(benchmark::State& state) {
  std::vector<uint8_t> data = Pattern(static_cast<size_t>(state.range(0)));
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {};
  const labelengine::Sm4 cipher(key);
  for (auto _ : state) {
    cipher.CtrXor(iv, data.data(), data.data(), data.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Sm4Ctr)->Arg(1 << 20);

// The block codec needs a key, hence a keystore: one in a scratch home.
class EngineHome {
 public:
  EngineHome() {
    char pattern[] = "/tmp/bench_engine_XXXXXX";
    if (mkdtemp(pattern) != nullptr) dir_ = pattern;
    setenv("LABEL_ENGINE_HOME", dir_.c_str(), 1);
  }
  ~EngineHome() {
    unlink((dir_ + "/label.keystore").c_str());
    rmdir(dir_.c_str());
  }

 private:
  std::string dir_;
};

// label_encode or label_decode per call (kRuns false: the time per call is
// the time per block), or label_encode_blocks or label_decode_blocks on runs
// of state.range(0) blocks (the time per block is the time per item).
template <bool kEncode, bool kRuns>
void BM_Label(benchmark::State& state) {
  const EngineHome home;
  LabelKeyHandle key = 0;
  if (label_open_key(&key, 3) != LABEL_OK) {
    state.SkipWithError("label_open_key failed");
    return;
  }
  const auto count = kRuns ? static_cast<uint32_t>(state.range(0)) : 1u;
  const std::vector<uint8_t> plain = Pattern(LABEL_PLAIN_BLOCK_SIZE * count);
  std::vector<uint8_t> encoded(LABEL_ENCODED_BLOCK_SIZE * count);
  for (uint32_t i = 0; i < count; ++i) {
    label_encode(key, &plain[LABEL_PLAIN_BLOCK_SIZE * i], &encoded[LABEL_ENCODED_BLOCK_SIZE * i]);
  }
  std::vector<uint8_t> out(kEncode ? encoded.size() : plain.size());
  for (auto _ : state) {
    if constexpr (kEncode && kRuns) {
      benchmark::DoNotOptimize(label_encode_blocks(key, plain.data(), out.data(), count));
    } else if constexpr (kEncode) {
      benchmark::DoNotOptimize(label_encode(key, plain.data(), out.data()));
    } else if constexpr (kRuns) {
      benchmark::DoNotOptimize(label_decode_blocks(key, encoded.data(), out.data(), count));
    } else {
      benchmark::DoNotOptimize(label_decode(key, encoded.data(), out.data()));
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * LABEL_PLAIN_BLOCK_SIZE *
                          count);
  label_close_key(&key);
}

// The label benchmarks run five times over; beside Google Benchmark's mean
// and median, "min" is the fastest repetition (for times; for the rates it is
// the slowest).
double MinOf(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
void Repeated(benchmark::internal::Benchmark* b) {
  b->Repetitions(5)->ComputeStatistics("min", MinOf)->ReportAggregatesOnly(true);
}
void RunsRepeated(benchmark::internal::Benchmark* b) {
  b->Arg(16)->Arg(256);
  Repeated(b);
}

BENCHMARK_TEMPLATE(BM_Label, true, false)->Name("BM_LabelEncode")->Apply(Repeated);
BENCHMARK_TEMPLATE(BM_Label, false, false)->Name("BM_LabelDecode")->Apply(Repeated);
BENCHMARK_TEMPLATE(BM_Label, true, true)->Name("BM_LabelEncodeBlocks")->Apply(RunsRepeated);
BENCHMARK_TEMPLATE(BM_Label, false, true)->Name("BM_LabelDecodeBlocks")->Apply(RunsRepeated);

}  // namespace

BENCHMARK_MAIN();
