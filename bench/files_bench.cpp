// SPDX-License-Identifier: Apache-2.0
// Protect and unprotect of a large file, beside the engine's own work on the
// same bytes in memory (encode or decode plus SM3 of every block), so that the
// library's overhead shows as the ratio of the two rates.
//
//   files_bench [size in MiB, default 256] [repetitions, default 3]
//   files_bench --peak-memory [size in MiB, default 1024]
//   files_bench --relabel [large size in MiB, default 1024] [re-encoded size, default 256]
//   files_bench --table [size in MiB, default 1024] [rounds, default 3]
//   files_bench --parallel-verify [size in MiB, default 3] [processes, default 8]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "api/core_object.h"
#include "cpu_paths.h"
#include "engine/label_engine.h"
#include "engine/label_engine_api.h"
#include "example_label.h"

namespace {

// Ends the benchmark when a call it times fails: figures of failed calls are
// no figures.
void mustSucceed(int32_t status, const char* call) {
  if (status == 0) return;
  std::fprintf(stderr, "%s failed: 0x%08x\n", call, static_cast<unsigned>(status));
  std::exit(1);
}

using Clock = std::chrono::steady_clock;
using seclabel::engine::labelEngineApi;

void writeContent(const std::string& path, uint64_t bytes) {
  std::vector<uint8_t> chunk(1 << 20);
  std::mt19937 generator(7);
  for (auto& b : chunk) b = static_cast<uint8_t>(generator());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  for (uint64_t done = 0; done < bytes; done += chunk.size()) {
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(std::min<uint64_t>(chunk.size(), bytes - done)));
  }
}

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Rates {
  double protect = 0, unprotect = 0, encode = 0, decode = 0, sm3 = 0;
};

// The engine's own work on content held in memory, a window of blocks per
// call (the block-run pair when the engine has it), each window also through
// the content digest: what ProtectFile and UnprotectFile cost without the
// file system and the library. In MiB/s.
constexpr size_t kWindowBlocks = 256;

// Encoding digests each window before coding it, decoding after.
double engineRate(KeyHandle key, bool encode, std::vector<uint8_t>& content,
                  std::vector<uint8_t>& encoded) {
  const size_t blocks = content.size() / 256;
  seclabel::engine::Sm3Context sm3{};
  const auto start = Clock::now();
  labelEngineApi.Sm3HashInit(&sm3, nullptr, 0);
  for (size_t j = 0; j < blocks; j += kWindowBlocks) {
    const size_t n = std::min(kWindowBlocks, blocks - j);
    uint8_t* plain = content.data() + 256 * j;
    uint8_t* coded = encoded.data() + 264 * j;
    if (encode) {
      labelEngineApi.Sm3HashPending(&sm3, plain, static_cast<uint32_t>(256 * n));
      mustSucceed(seclabel::engine::encodeBlocks(key, plain, coded, n), "encodeBlocks");
    } else {
      mustSucceed(seclabel::engine::decodeBlocks(key, coded, plain, n), "decodeBlocks");
      labelEngineApi.Sm3HashPending(&sm3, plain, static_cast<uint32_t>(256 * n));
    }
  }
  uint8_t digest[32];
  labelEngineApi.Sm3HashFinal(digest, &sm3);
  return static_cast<double>(content.size()) / (1 << 20) / seconds(start);
}

// The floor of every operation: one SM3 stream over the content.
double sm3Rate(const std::vector<uint8_t>& content) {
  seclabel::engine::Sm3Context sm3{};
  const auto start = Clock::now();
  labelEngineApi.Sm3HashInit(&sm3, nullptr, 0);
  for (size_t j = 0; j < content.size(); j += 256 * kWindowBlocks) {
    const size_t n = std::min(256 * kWindowBlocks, content.size() - j);
    labelEngineApi.Sm3HashPending(&sm3, content.data() + j, static_cast<uint32_t>(n));
  }
  uint8_t digest[32];
  labelEngineApi.Sm3HashFinal(digest, &sm3);
  return static_cast<double>(content.size()) / (1 << 20) / seconds(start);
}

// Best of `repetitions` rounds for each, in MiB/s. Every round runs each
// measurement once, file runs and in-memory runs alternating, so that a
// change of load on a shared machine reaches both sides of every ratio.
Rates measure(const std::string& folder, uint64_t size, int repetitions) {
  seclabel::zMackSecLabelCore core;
  const std::string plain = folder + "/plain", sealed = folder + "/sealed",
                    restored = folder + "/restored";
  writeContent(plain, size);
  std::vector<uint8_t> label = seclabel::examples::exampleLabel();
  const double mib = static_cast<double>(size) / (1 << 20);
  std::vector<uint8_t> content(size), encoded(size / 256 * 264 + 264);
  std::ifstream(plain, std::ios::binary)
      .read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size));
  KeyHandle key = 0;
  mustSucceed(labelEngineApi.label_open_key(&key, 3), "label_open_key");
  Rates best;
  for (int r = 0; r < repetitions; ++r) {
    auto start = Clock::now();
    if (core.ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                         static_cast<int32_t>(label.size()), nullptr) != 0) {
      std::fprintf(stderr, "ProtectFile failed\n");
      std::exit(1);
    }
    best.protect = std::max(best.protect, mib / seconds(start));
    best.encode = std::max(best.encode, engineRate(key, true, content, encoded));
    start = Clock::now();
    if (core.UnprotectFile(sealed.c_str(), restored.c_str()) != 0) {
      std::fprintf(stderr, "UnprotectFile failed\n");
      std::exit(1);
    }
    best.unprotect = std::max(best.unprotect, mib / seconds(start));
    best.decode = std::max(best.decode, engineRate(key, false, content, encoded));
    best.sm3 = std::max(best.sm3, sm3Rate(content));
  }
  labelEngineApi.label_close_key(&key);
  return best;
}

// Runs one operation in a child process and reports that child's peak
// resident memory in KiB.
long childPeak(const char* self, const char* operation, const std::string& a,
               const std::string& b) {
  const pid_t child = fork();
  if (child == 0) {
    execl(self, self, "--run", operation, a.c_str(), b.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  wait4(child, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "%s failed in the child\n", operation);
    std::exit(1);
  }
  return usage.ru_maxrss;
}

// Same level, same label blocks: the cost must not grow with the content.
double sameLevelRelabelSeconds(seclabel::zMackSecLabelCore& core, const std::string& folder,
                               uint64_t size) {
  const std::string plain = folder + "/r-plain", sealed = folder + "/r-sealed";
  writeContent(plain, size);
  std::vector<uint8_t> label = seclabel::examples::exampleLabel();
  mustSucceed(core.ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                               static_cast<int32_t>(label.size()), nullptr),
              "ProtectFile");
  ::sync();  // the relabel makes the file durable: start from a clean page cache
  const int runs = 10;
  auto start = Clock::now();
  for (int r = 0; r < runs; ++r) {
    label[23] = static_cast<uint8_t>('A' + r);  // a different text1 each time
    if (core.ReplaceFileLabel(sealed.c_str(), label.data(), static_cast<int32_t>(label.size())) !=
        0) {
      std::fprintf(stderr, "ReplaceFileLabel failed\n");
      std::exit(1);
    }
  }
  return seconds(start) / runs;
}

void relabel(const std::string& folder, uint64_t largeMiB, uint64_t reencodeMiB) {
  seclabel::zMackSecLabelCore core;
  const double small = sameLevelRelabelSeconds(core, folder, 1 << 20);
  const double large = sameLevelRelabelSeconds(core, folder, largeMiB << 20);
  std::printf(
      "same-level relabel: 1 MiB file %.2f ms, %llu MiB file %.2f ms, ratio %.2fx "
      "(goal <= 2x)\n",
      small * 1e3, static_cast<unsigned long long>(largeMiB), large * 1e3, large / small);

  const uint64_t size = reencodeMiB << 20;
  const std::string plain = folder + "/e-plain", sealed = folder + "/e-sealed";
  writeContent(plain, size);
  std::vector<uint8_t> label = seclabel::examples::exampleLabel();
  mustSucceed(core.ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                               static_cast<int32_t>(label.size()), nullptr),
              "ProtectFile");
  const double mib = static_cast<double>(reencodeMiB);
  // The engine alone: decode with one key, encode with another, in memory,
  // a window of blocks per call; and the same with the content digest that
  // re-encoding must also compute.
  std::vector<uint8_t> content(size), encoded(size / 256 * 264);
  std::ifstream(plain, std::ios::binary)
      .read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size));
  KeyHandle oldKey = 0, newKey = 0;
  mustSucceed(labelEngineApi.label_open_key(&oldKey, 3), "label_open_key");
  mustSucceed(labelEngineApi.label_open_key(&newKey, 0x40), "label_open_key");
  const size_t blocks = size / 256;
  mustSucceed(seclabel::engine::encodeBlocks(oldKey, content.data(), encoded.data(), blocks),
              "encodeBlocks");
  std::vector<uint8_t> window(256 * kWindowBlocks);
  auto reencode = [&](bool digest) {
    seclabel::engine::Sm3Context sm3{};
    const auto start = Clock::now();
    labelEngineApi.Sm3HashInit(&sm3, nullptr, 0);
    for (size_t j = 0; j < blocks; j += kWindowBlocks) {
      const size_t n = std::min(kWindowBlocks, blocks - j);
      mustSucceed(
          seclabel::engine::decodeBlocks(oldKey, encoded.data() + 264 * j, window.data(), n),
          "decodeBlocks");
      if (digest)
        labelEngineApi.Sm3HashPending(&sm3, window.data(), static_cast<uint32_t>(256 * n));
      mustSucceed(
          seclabel::engine::encodeBlocks(newKey, window.data(), encoded.data() + 264 * j, n),
          "encodeBlocks");
    }
    uint8_t out[32];
    labelEngineApi.Sm3HashFinal(out, &sm3);
    const double rate = mib / seconds(start);
    std::swap(oldKey, newKey);
    return rate;
  };
  // Rounds alternate the file run with the in-memory runs; best of each.
  double relabelRate = 0, engineRate = 0, engineDigestRate = 0, digestRate = 0;
  for (int r = 0; r < 3; ++r) {
    label[7] = r % 2 == 0 ? 0x40 : 0x03;  // classificationLevel: another level each time
    const auto start = Clock::now();
    if (core.ReplaceFileLabel(sealed.c_str(), label.data(), static_cast<int32_t>(label.size())) !=
        0) {
      std::fprintf(stderr, "re-encoding ReplaceFileLabel failed\n");
      std::exit(1);
    }
    relabelRate = std::max(relabelRate, mib / seconds(start));
    engineRate = std::max(engineRate, reencode(false));
    engineDigestRate = std::max(engineDigestRate, reencode(true));
    digestRate = std::max(digestRate, sm3Rate(content));
  }
  labelEngineApi.label_close_key(&oldKey);
  labelEngineApi.label_close_key(&newKey);
  std::printf("re-encoding relabel of %llu MiB: %.1f MiB/s\n",
              static_cast<unsigned long long>(reencodeMiB), relabelRate);
  std::printf("  engine decode + encode in memory %.1f MiB/s, ratio %.2fx (goal >= 0.80x)\n",
              engineRate, relabelRate / engineRate);
  std::printf("  engine decode + SM3 + encode in memory %.1f MiB/s, ratio %.2fx\n",
              engineDigestRate, relabelRate / engineDigestRate);
  std::printf("  SM3 of the content in memory %.1f MiB/s, ratio %.2fx (goal >= 0.60x)\n",
              digestRate, relabelRate / digestRate);
}

// Every whole-file operation beside the floor, one SM3 stream over the same
// content in memory: each round runs every operation once and then the floor,
// and each keeps its best round. The engine's CPU path is the one the loaded
// engine takes (LABEL_ENGINE_CPU caps it).
void table(const std::string& folder, uint64_t mib, int rounds) {
  seclabel::zMackSecLabelCore core;
  const uint64_t size = mib << 20;
  const std::string plain = folder + "/t-plain", sealed = folder + "/t-sealed",
                    restored = folder + "/t-restored";
  writeContent(plain, size);
  std::vector<uint8_t> label = seclabel::examples::exampleLabel();
  std::vector<uint8_t> content(size);
  std::ifstream(plain, std::ios::binary)
      .read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size));
  const double amount = static_cast<double>(mib);
  struct Row {
    const char* name;
    double best = 0;
  };
  Row rows[] = {{"ProtectFile"},
                {"UnprotectFile"},
                {"UnprotectFile, verify only"},
                {"ReplaceFileLabel, another level"},
                {"ResealFile"}};
  double floor = 0;
  auto must = [](bool ok, const char* what) {
    if (!ok) {
      std::fprintf(stderr, "%s failed\n", what);
      std::exit(1);
    }
  };
  for (int r = 0; r < rounds; ++r) {
    auto run = [&](Row& row, auto&& operation) {
      const auto start = Clock::now();
      must(operation(), row.name);
      row.best = std::max(row.best, amount / seconds(start));
    };
    run(rows[0], [&] {
      return core.ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                              static_cast<int32_t>(label.size()), nullptr) == 0;
    });
    run(rows[1], [&] { return core.UnprotectFile(sealed.c_str(), restored.c_str()) == 0; });
    run(rows[2], [&] { return core.UnprotectFile(sealed.c_str(), nullptr) == 0; });
    run(rows[3], [&] {
      std::vector<uint8_t> other = label;
      other[7] = 0x40;  // classificationLevel: another level than the file's
      return core.ReplaceFileLabel(sealed.c_str(), other.data(),
                                   static_cast<int32_t>(other.size())) == 0;
    });
    run(rows[4], [&] { return core.ResealFile(sealed.c_str()); });
    floor = std::max(floor, sm3Rate(content));
  }
  const char* forced = std::getenv("LABEL_ENGINE_CPU");
  std::printf("engine CPU path %s (LABEL_ENGINE_CPU=%s); %llu MiB, best of %d rounds\n",
              labelengine::CpuPathName(labelengine::ChooseCpuPath(forced)),
              forced != nullptr ? forced : "", static_cast<unsigned long long>(mib), rounds);
  std::printf("%-34s %10s %10s\n", "", "MiB/s", "/ SM3");
  for (const Row& row : rows) {
    std::printf("%-34s %10.1f %9.2fx\n", row.name, row.best, row.best / floor);
  }
  std::printf("%-34s %10.1f\n", "SM3 of the content (the floor)", floor);
}

// `processes` processes at once each verifying `sealed` (UnprotectFile with
// no destination), with whatever lies beside it; the best of `rounds`, in
// seconds from the first fork to the last exit.
double parallelVerifySeconds(const std::string& sealed, int processes, int rounds) {
  double best = 1e9;
  for (int r = 0; r < rounds; ++r) {
    const auto start = Clock::now();
    std::vector<pid_t> children;
    for (int p = 0; p < processes; ++p) {
      const pid_t child = ::fork();
      if (child == 0) {
        seclabel::zMackSecLabelCore core;
        _exit(core.UnprotectFile(sealed.c_str(), nullptr) == 0 ? 0 : 1);
      }
      children.push_back(child);
    }
    bool failed = false;
    for (const pid_t child : children) {
      int status = 0;
      ::waitpid(child, &status, 0);
      failed = failed || !WIFEXITED(status) || WEXITSTATUS(status) != 0;
    }
    if (failed) {
      std::fprintf(stderr, "a verify failed\n");
      std::exit(1);
    }
    best = std::min(best, seconds(start));
  }
  return best;
}

// Parallel verifies of one file, without and with a file planted under its
// journal's name (one that is no journal, and, when run as root, a copy of
// that owned by another user): a planted file should cost readers nothing.
void parallelVerify(const std::string& folder, uint64_t mib, int processes) {
  const std::string plain = folder + "/v-plain", sealed = folder + "/v-sealed";
  writeContent(plain, mib << 20);
  seclabel::zMackSecLabelCore core;
  std::vector<uint8_t> label = seclabel::examples::exampleLabel();
  if (core.ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                       static_cast<int32_t>(label.size()), nullptr) != 0) {
    std::fprintf(stderr, "ProtectFile failed\n");
    std::exit(1);
  }
  const std::string planted = sealed + ".seclabel-journal";
  const int rounds = 7;
  const double clean = parallelVerifySeconds(sealed, processes, rounds);
  std::printf("%d parallel verifies of a %llu MiB file (best of %d): %.3f s\n", processes,
              static_cast<unsigned long long>(mib), rounds, clean);
  // Another user's file first: it is never removed, so it stays for every round.
  if (::geteuid() == 0) {
    std::ofstream(planted, std::ios::binary) << "another user's\n";
    if (::chown(planted.c_str(), 65534, 65534) == 0) {
      const double other = parallelVerifySeconds(sealed, processes, rounds);
      std::printf("  with another user's file planted beside it: %.3f s (%.2fx)\n", other,
                  other / clean);
    }
    std::filesystem::remove(planted);
  }
  std::ofstream(planted, std::ios::binary) << "mine\n";
  const double own = parallelVerifySeconds(sealed, processes, rounds);
  std::printf("  with the caller's own non-journal beside it: %.3f s (%.2fx); it is %s\n", own,
              own / clean, std::filesystem::exists(planted) ? "still there" : "gone (removed)");
  std::filesystem::remove(planted);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
    seclabel::zMackSecLabelCore core;
    if (std::strcmp(argv[2], "load") == 0) return 0;
    if (std::strcmp(argv[2], "protect") == 0) {
      std::vector<uint8_t> label = seclabel::examples::exampleLabel();
      return core.ProtectFile(argv[3], argv[4], label.data(), static_cast<int32_t>(label.size()),
                              nullptr) == 0
                 ? 0
                 : 1;
    }
    return core.UnprotectFile(argv[3], argv[4]) == 0 ? 0 : 1;
  }

  // A folder of this run's own: other runs on the same machine may be
  // measuring at the same time.
  std::string pattern = std::filesystem::temp_directory_path() / "seclabel-files-bench-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const std::string folder = pattern;
  setenv("LABEL_ENGINE_HOME", folder.c_str(), 1);

  if (argc >= 2 && std::strcmp(argv[1], "--peak-memory") == 0) {
    const uint64_t mib = argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    writeContent(folder + "/big", mib << 20);
    const long idle = childPeak(argv[0], "load", "", "");
    const long protect = childPeak(argv[0], "protect", folder + "/big", folder + "/big.sealed");
    const long unprotect =
        childPeak(argv[0], "unprotect", folder + "/big.sealed", folder + "/big.restored");
    std::printf(
        "peak resident memory, %llu MiB file: protect %ld KiB, unprotect %ld KiB "
        "(a process that only loads the engine: %ld KiB)\n",
        static_cast<unsigned long long>(mib), protect, unprotect, idle);
    std::filesystem::remove_all(folder);
    return 0;
  }

  if (argc >= 2 && std::strcmp(argv[1], "--table") == 0) {
    table(folder, argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 1024,
          argc >= 4 ? std::atoi(argv[3]) : 3);
    std::filesystem::remove_all(folder);
    return 0;
  }

  if (argc >= 2 && std::strcmp(argv[1], "--parallel-verify") == 0) {
    parallelVerify(folder, argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 3,
                   argc >= 4 ? std::atoi(argv[3]) : 8);
    std::filesystem::remove_all(folder);
    return 0;
  }

  if (argc >= 2 && std::strcmp(argv[1], "--relabel") == 0) {
    relabel(folder, argc >= 3 ? std::strtoull(argv[2], nullptr, 10) : 1024,
            argc >= 4 ? std::strtoull(argv[3], nullptr, 10) : 256);
    std::filesystem::remove_all(folder);
    return 0;
  }

  const uint64_t mib = argc >= 2 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int repetitions = argc >= 3 ? std::atoi(argv[2]) : 3;
  const Rates r = measure(folder, mib << 20, repetitions);
  std::printf("%-34s %10s\n", "", "MiB/s");
  std::printf("%-34s %10.1f\n", "ProtectFile", r.protect);
  std::printf("%-34s %10.1f\n", "engine encode + SM3, in memory", r.encode);
  std::printf("%-34s %10.1f\n", "UnprotectFile", r.unprotect);
  std::printf("%-34s %10.1f\n", "engine decode + SM3, in memory", r.decode);
  std::printf("%-34s %10.1f\n", "SM3 of the content, in memory", r.sm3);
  std::printf("protect / engine   %.2fx (goal >= 0.90x)\n", r.protect / r.encode);
  std::printf("unprotect / engine %.2fx (goal >= 0.90x)\n", r.unprotect / r.decode);
  std::printf("protect / SM3      %.2fx (goal >= 0.60x)\n", r.protect / r.sm3);
  std::printf("unprotect / SM3    %.2fx (goal >= 0.60x)\n", r.unprotect / r.sm3);
  std::filesystem::remove_all(folder);
  return 0;
}
