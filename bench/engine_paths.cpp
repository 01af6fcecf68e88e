// SPDX-License-Identifier: Apache-2.0
// The engine's code paths side by side on this CPU: SM4-CTR, SM3 and the
// block codec on runs of 16 blocks and one block at a time, for every path
// the CPU has. Paths alternate within each round; each figure is the best of
// the rounds. Plain C++ with no benchmark library, so that it also runs as
// the 32-bit Windows build under wine.
//   engine_paths [rounds, default 5]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "block_codec.h"
#include "cpu_paths.h"
#include "key_objects.h"
#include "per_call.h"
#include "sm3.h"
#include "sm4.h"

namespace {

using labelengine::CpuPath;

// Seconds per call of body(), over at least 0.2 s.
template <typename F>
double PerCall(F&& body) {
  return seclabel::bench::PerCall(body, 0.2);
}

struct Figures {
  double ctrMBs = 0;       // SM4-CTR over 1 MiB, MB/s
  double encodeRunNs = 0;  // EncodeBlocks of 16, ns per block
  double decodeRunNs = 0;  // DecodeBlocks of 16, ns per block
  double encodeOneNs = 0;  // EncodeBlocks of 1, ns per block
};

double Best(double current, double candidate, bool higherIsBetter) {
  if (current == 0) return candidate;
  return higherIsBetter ? std::max(current, candidate) : std::min(current, candidate);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc >= 2 ? std::atoi(argv[1]) : 5;
  std::vector<uint8_t> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  const uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const uint8_t iv[16] = {};
  const labelengine::Sm4 cipher(key);
  labelengine::FileSecret secret;
  labelengine::LevelKey levelKey;
  std::memcpy(secret.data(), key, secret.size());
  std::memcpy(levelKey.data(), key, levelKey.size());
  const auto object = labelengine::MakeKeyObject(3, secret, levelKey);
  if (!object) return 1;
  constexpr size_t kRun = 16;
  std::vector<uint8_t> encoded(kRun * 264), decoded(kRun * 256);

  Figures figures[labelengine::kCpuPathCount];
  double sm3MBs = 0;
  for (int r = 0; r < rounds; ++r) {
    for (int p = 0; p < labelengine::kCpuPathCount; ++p) {
      const auto path = static_cast<CpuPath>(p);
      if (!labelengine::CpuSupports(path)) continue;
      Figures& f = figures[p];
      const double ctr =
          PerCall([&] { cipher.CtrXorOnPath(path, iv, data.data(), data.data(), data.size()); });
      f.ctrMBs = Best(f.ctrMBs, static_cast<double>(data.size()) / ctr / 1e6, true);
      const double enc = PerCall(
          [&] { labelengine::EncodeBlocks(*object, data.data(), encoded.data(), kRun, path); });
      f.encodeRunNs = Best(f.encodeRunNs, enc / kRun * 1e9, false);
      const double dec = PerCall([&] {
        if (labelengine::DecodeBlocks(*object, encoded.data(), decoded.data(), kRun, path) != 0) {
          std::abort();
        }
      });
      f.decodeRunNs = Best(f.decodeRunNs, dec / kRun * 1e9, false);
      const double one = PerCall(
          [&] { labelengine::EncodeBlocks(*object, data.data(), encoded.data(), 1, path); });
      f.encodeOneNs = Best(f.encodeOneNs, one * 1e9, false);
    }
    uint8_t digest[32];
    const double sm3 = PerCall([&] { labelengine::Sm3Digest(data.data(), data.size(), digest); });
    sm3MBs = Best(sm3MBs, static_cast<double>(data.size()) / sm3 / 1e6, true);
  }
  std::printf("active path: %s; best of %d rounds\n",
              labelengine::CpuPathName(labelengine::ActiveCpuPath()), rounds);
  std::printf("%-12s %14s %18s %18s %16s\n", "path", "SM4-CTR MB/s", "encode 16 ns/blk",
              "decode 16 ns/blk", "encode 1 ns/blk");
  for (int p = 0; p < labelengine::kCpuPathCount; ++p) {
    const auto path = static_cast<CpuPath>(p);
    if (!labelengine::CpuSupports(path)) continue;
    const Figures& f = figures[p];
    std::printf("%-12s %14.1f %18.1f %18.1f %16.1f\n", labelengine::CpuPathName(path), f.ctrMBs,
                f.encodeRunNs, f.decodeRunNs, f.encodeOneNs);
  }
  std::printf("SM3 (one stream) %.1f MB/s\n", sm3MBs);
  return 0;
}
