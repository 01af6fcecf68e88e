// SPDX-License-Identifier: Apache-2.0
// The instruction budget of content coding per engine CPU path, for machines
// whose performance counters are out of reach (virtual machines often have
// none): instructions are counted by single-stepping one call of each piece
// in a traced child, and split into vector instructions (VEX/EVEX on vector
// registers) and the rest; cycles come from the time per call and the core's
// clock, measured with a chain of dependent one-cycle additions. Per path:
//   (a) the content SM3 over one window of 32 plain blocks (8 KiB),
//   (b) an encode (and a decode) run of those 32 blocks,
//   (c) the two apart, as the library calls them,
//   (d) the two woven into one loop, where the path does that,
// and the lower bound on cycles per byte if every instruction of (c) were
// issued at the given width, beside the SM3 floor (cycles per byte of (a)).
// Linux, x86-64 only.
//   instruction_budget [issue width, default 6] [--time: cycles only, no count]
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/types.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

using labelengine::CpuPath;

constexpr size_t kBlocks = 32;
constexpr size_t kPlainBytes = kBlocks * 256;

struct Work {
  std::vector<uint8_t> plain = std::vector<uint8_t>(kPlainBytes);
  std::vector<uint8_t> encoded = std::vector<uint8_t>(kBlocks * 264);
  std::vector<uint8_t> decoded = std::vector<uint8_t>(kPlainBytes);
  std::unique_ptr<labelengine::KeyObject> key;
  uint32_t state[8] = {};
  labelengine::Sm3State sm3 = {};
};

enum Piece {
  kSm3,
  kEncode,
  kDecode,
  kEncodeApart,
  kDecodeApart,
  kEncodeWoven,
  kDecodeWoven,
  kPieces
};
constexpr const char* kPieceNames[kPieces] = {
    "sm3", "encode run", "decode run", "encode+sm3", "decode+sm3", "encode woven", "decode woven"};

void Run(Work& w, CpuPath path, Piece piece) {
  switch (piece) {
    case kSm3:
      labelengine::Sm3CompressOnPath(path, w.state, w.plain.data(), kPlainBytes / 64);
      break;
    case kEncode:
      labelengine::EncodeBlocks(*w.key, w.plain.data(), w.encoded.data(), kBlocks, path);
      break;
    case kDecode:
      if (labelengine::DecodeBlocks(*w.key, w.encoded.data(), w.decoded.data(), kBlocks, path) !=
          0) {
        std::abort();
      }
      break;
    case kEncodeApart:
      labelengine::Sm3CompressOnPath(path, w.state, w.plain.data(), kPlainBytes / 64);
      labelengine::EncodeBlocks(*w.key, w.plain.data(), w.encoded.data(), kBlocks, path);
      break;
    case kDecodeApart:
      if (labelengine::DecodeBlocks(*w.key, w.encoded.data(), w.decoded.data(), kBlocks, path) !=
          0) {
        std::abort();
      }
      labelengine::Sm3CompressOnPath(path, w.state, w.decoded.data(), kPlainBytes / 64);
      break;
    case kEncodeWoven:
      labelengine::EncodeBlocksDigest(*w.key, w.plain.data(), w.encoded.data(), kBlocks, &w.sm3,
                                      kPlainBytes, path);
      break;
    case kDecodeWoven:
      if (labelengine::DecodeBlocksDigest(*w.key, w.encoded.data(), w.decoded.data(), kBlocks,
                                          &w.sm3, kPlainBytes, path) != 0) {
        std::abort();
      }
      break;
    case kPieces:
      break;
  }
}

// True for an instruction at `code` that works on vector registers: VEX or
// EVEX encoded, less the VEX-encoded scalar BMI instructions (ANDN, BZHI,
// PDEP, PEXT, SARX, SHLX, SHRX, MULX, RORX), or a legacy 0F-map SSE one.
bool IsVector(const uint8_t* code) {
  size_t i = 0;
  while (i < 4 && (code[i] == 0x66 || code[i] == 0xf2 || code[i] == 0xf3 || code[i] == 0x2e ||
                   code[i] == 0x3e || code[i] == 0x26 || code[i] == 0x36 || code[i] == 0x64 ||
                   code[i] == 0x65 || code[i] == 0x67)) {
    ++i;
  }
  const bool rex = (code[i] & 0xf0) == 0x40;
  if (code[i] == 0x62) return true;
  if (code[i] == 0xc5) return true;
  if (code[i] == 0xc4) {
    const int map = code[i + 1] & 0x1f;
    const uint8_t op = code[i + 3];
    if (map == 2 && (op == 0xf2 || op == 0xf3 || op == 0xf5 || op == 0xf6 || op == 0xf7)) {
      return false;
    }
    if (map == 3 && op == 0xf0) return false;
    return true;
  }
  if (rex) ++i;
  // Legacy SSE: 0F 10-17, 28-2F, 38/3A maps, 50-7F, C2, C4-C6, D0-FF.
  if (code[i] != 0x0f) return false;
  const uint8_t op = code[i + 1];
  return (op >= 0x10 && op <= 0x17) || (op >= 0x28 && op <= 0x2f) || op == 0x38 || op == 0x3a ||
         (op >= 0x50 && op <= 0x7f) || op == 0xc2 || (op >= 0xc4 && op <= 0xc6) || op >= 0xd0;
}

struct Count {
  uint64_t total = 0;
  uint64_t vector = 0;
};

// Counts the instructions the child runs between its two SIGUSR1 stops.
Count Trace(pid_t child) {
  Count count;
  int status = 0;
  waitpid(child, &status, 0);  // the child's first SIGUSR1, before the piece
  bool inside = true;
  while (true) {
    if (ptrace(PTRACE_SINGLESTEP, child, nullptr, nullptr) != 0) break;
    if (waitpid(child, &status, 0) < 0 || !WIFSTOPPED(status)) break;
    if (WSTOPSIG(status) == SIGUSR1) {
      inside = false;
      break;
    }
    user_regs_struct regs;
    ptrace(PTRACE_GETREGS, child, nullptr, &regs);
    uint8_t code[16];
    for (int k = 0; k < 2; ++k) {
      const long word = ptrace(PTRACE_PEEKTEXT, child, regs.rip + 8 * k, nullptr);
      std::memcpy(code + 8 * k, &word, 8);
    }
    ++count.total;
    if (IsVector(code)) ++count.vector;
  }
  if (!inside) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  return count;
}

Count CountPiece(Work& w, CpuPath path, Piece piece) {
  const pid_t child = fork();
  if (child == 0) {
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    Run(w, path, piece);  // warm: first-call set-up is not the piece
    raise(SIGUSR1);
    Run(w, path, piece);
    raise(SIGUSR1);
    _exit(0);
  }
  return Trace(child);
}

// Seconds per call of body(): the best of 7 rounds of at least 0.05 s.
template <typename F>
double BestSeconds(F&& body) {
  double best = 1e9;
  for (int r = 0; r < 7; ++r) best = std::min(best, seclabel::bench::PerCall(body, 0.05));
  return best;
}

// Cycles per second: a chain of dependent additions, one cycle each.
double CoreHz() {
  constexpr uint64_t kSteps = 200000000;
  return 1.0 / BestSeconds([] {
           uint64_t x = 0;
           for (uint64_t i = 0; i < kSteps / 8; ++i) {
             __asm__ volatile(
                 "add $1, %0\n add $1, %0\n add $1, %0\n add $1, %0\n"
                 "add $1, %0\n add $1, %0\n add $1, %0\n add $1, %0"
                 : "+r"(x));
           }
         }) *
         static_cast<double>(kSteps);
}

}  // namespace

int main(int argc, char** argv) {
  const double width = argc >= 2 ? std::atof(argv[1]) : 6.0;
  const bool count = !(argc >= 3 && std::strcmp(argv[2], "--time") == 0);
  Work w;
  for (size_t i = 0; i < kPlainBytes; ++i) w.plain[i] = static_cast<uint8_t>(i * 131 + 7);
  labelengine::FileSecret secret;
  labelengine::LevelKey levelKey;
  for (size_t i = 0; i < secret.size(); ++i) secret.data()[i] = static_cast<uint8_t>(i + 1);
  for (size_t i = 0; i < levelKey.size(); ++i) levelKey.data()[i] = static_cast<uint8_t>(i + 2);
  w.key = labelengine::MakeKeyObject(3, secret, levelKey);
  if (!w.key) return 1;
  labelengine::EncodeBlocks(*w.key, w.plain.data(), w.encoded.data(), kBlocks);

  // The markers' own instructions, taken off every count.
  Count empty;
  {
    const pid_t child = fork();
    if (child == 0) {
      ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
      raise(SIGUSR1);
      raise(SIGUSR1);
      _exit(0);
    }
    empty = Trace(child);
  }
  const double hz = CoreHz();
  std::printf("core clock %.2f GHz; issue width %.0f; per content byte, window of %zu blocks\n",
              hz / 1e9, width, kBlocks);
  std::printf("%-12s %-11s %9s %9s %9s %6s\n", "path", "piece", "instr/B", "vector/B", "cycles/B",
              "IPC");
  for (const CpuPath path : {CpuPath::kAvx2Gfni, CpuPath::kAvx512Vaes, CpuPath::kAvx512Gfni}) {
    if (!labelengine::CpuSupports(path)) continue;
    double instr[kPieces], cycles[kPieces];
    for (int p = 0; p < kPieces; ++p) {
      const auto piece = static_cast<Piece>(p);
      Count c = count ? CountPiece(w, path, piece) : Count{};
      c.total -= std::min(c.total, empty.total);
      c.vector -= std::min(c.vector, empty.vector);
      instr[p] = static_cast<double>(c.total) / kPlainBytes;
      cycles[p] = BestSeconds([&] { Run(w, path, piece); }) * hz / kPlainBytes;
      std::printf("%-12s %-11s %9.2f %9.2f %9.2f %6.2f\n", labelengine::CpuPathName(path),
                  kPieceNames[p], instr[p], static_cast<double>(c.vector) / kPlainBytes, cycles[p],
                  instr[p] / cycles[p]);
    }
    for (const Piece apart : {kEncodeApart, kDecodeApart}) {
      const double bound = std::max(instr[apart] / width, cycles[kSm3]);
      std::printf(
          "%-12s %-11s issue bound %.2f cycles/B: best ratio to the floor %.2f "
          "(apart today %.2f)\n",
          labelengine::CpuPathName(path), kPieceNames[apart], bound, cycles[kSm3] / bound,
          cycles[kSm3] / cycles[apart]);
    }
    std::printf("%-12s woven/floor: encode %.2f, decode %.2f\n", labelengine::CpuPathName(path),
                cycles[kSm3] / cycles[kEncodeWoven], cycles[kSm3] / cycles[kDecodeWoven]);
  }
  return 0;
}
