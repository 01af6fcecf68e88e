// Protect and unprotect of a large file, beside the engine's own work on the
// same bytes in memory (encode or decode plus SM3 of every block), so that the
// library's overhead shows as the ratio of the two rates.
//
//   files_bench [size in MiB, default 256] [repetitions, default 3]
//   files_bench --peak-memory [size in MiB, default 1024]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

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
#include "engine/label_engine_api.h"

namespace {

using Clock = std::chrono::steady_clock;
using seclabel::engine::labelEngineApi;

// A 106-byte label of classification level 3.
std::vector<uint8_t> exampleLabel() {
  std::vector<uint8_t> label = {0x30, 0x68, 0x02, 0x01, 0x01, 0x02,
                                0x01, 0x03, 0x30, 0x11, 0x18, 0x0F};
  for (char c : std::string("20240101080000Z")) label.push_back(static_cast<uint8_t>(c));
  const uint8_t middle[] = {0x0C, 0x01, 0x41, 0x0C, 0x00, 0x0C, 0x00, 0x30, 0x00, 0x30, 0x02,
                            0x31, 0x00, 0x30, 0x05, 0x0A, 0x01, 0x00, 0x31, 0x00, 0x04, 0x20};
  label.insert(label.end(), std::begin(middle), std::end(middle));
  label.insert(label.end(), 32, 0);
  const uint8_t tail[] = {0x0A, 0x01, 0x07, 0x30, 0x00, 0x30, 0x12, 0x30, 0x10,
                          0x02, 0x01, 0x04, 0x04, 0x0B, 0x30, 0x09, 0x80, 0x01,
                          0x01, 0x81, 0x01, 0x00, 0x82, 0x01, 0x01};
  label.insert(label.end(), std::begin(tail), std::end(tail));
  return label;
}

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
  double protect = 0, unprotect = 0, encode = 0, decode = 0;
};

// Best of `repetitions` runs for each, in MiB/s.
Rates measure(const std::string& folder, uint64_t size, int repetitions) {
  seclabel::zMackSecLabelCore core;
  const std::string plain = folder + "/plain", sealed = folder + "/sealed",
                    restored = folder + "/restored";
  writeContent(plain, size);
  std::vector<uint8_t> label = exampleLabel();
  const double mib = static_cast<double>(size) / (1 << 20);
  Rates best;
  for (int r = 0; r < repetitions; ++r) {
    auto start = Clock::now();
    if (core.ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                         static_cast<int32_t>(label.size()), nullptr) != 0) {
      std::fprintf(stderr, "ProtectFile failed\n");
      std::exit(1);
    }
    best.protect = std::max(best.protect, mib / seconds(start));
    start = Clock::now();
    if (core.UnprotectFile(sealed.c_str(), restored.c_str()) != 0) {
      std::fprintf(stderr, "UnprotectFile failed\n");
      std::exit(1);
    }
    best.unprotect = std::max(best.unprotect, mib / seconds(start));
  }

  // The engine alone, on the same bytes held in memory.
  std::vector<uint8_t> content(size), encoded(size / 256 * 264 + 264);
  std::ifstream(plain, std::ios::binary)
      .read(reinterpret_cast<char*>(content.data()), static_cast<std::streamsize>(size));
  KeyHandle key = 0;
  labelEngineApi.label_open_key(&key, 3);
  const uint64_t blocks = size / 256;
  for (int r = 0; r < repetitions; ++r) {
    seclabel::engine::Sm3Context sm3{};
    auto start = Clock::now();
    labelEngineApi.Sm3HashInit(&sm3, nullptr, 0);
    for (uint64_t j = 0; j < blocks; ++j) {
      labelEngineApi.Sm3HashPending(&sm3, content.data() + 256 * j, 256);
      labelEngineApi.label_encode(key, content.data() + 256 * j, encoded.data() + 264 * j);
    }
    uint8_t digest[32];
    labelEngineApi.Sm3HashFinal(digest, &sm3);
    best.encode = std::max(best.encode, mib / seconds(start));

    start = Clock::now();
    labelEngineApi.Sm3HashInit(&sm3, nullptr, 0);
    for (uint64_t j = 0; j < blocks; ++j) {
      labelEngineApi.label_decode(key, encoded.data() + 264 * j, content.data() + 256 * j);
      labelEngineApi.Sm3HashPending(&sm3, content.data() + 256 * j, 256);
    }
    labelEngineApi.Sm3HashFinal(digest, &sm3);
    best.decode = std::max(best.decode, mib / seconds(start));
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "--run") == 0) {
    seclabel::zMackSecLabelCore core;
    if (std::strcmp(argv[2], "load") == 0) return 0;
    if (std::strcmp(argv[2], "protect") == 0) {
      std::vector<uint8_t> label = exampleLabel();
      return core.ProtectFile(argv[3], argv[4], label.data(), static_cast<int32_t>(label.size()),
                              nullptr) == 0
                 ? 0
                 : 1;
    }
    return core.UnprotectFile(argv[3], argv[4]) == 0 ? 0 : 1;
  }

  const std::string folder = std::filesystem::temp_directory_path() / "seclabel-files-bench";
  std::filesystem::create_directories(folder);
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

  const uint64_t mib = argc >= 2 ? std::strtoull(argv[1], nullptr, 10) : 256;
  const int repetitions = argc >= 3 ? std::atoi(argv[2]) : 3;
  const Rates r = measure(folder, mib << 20, repetitions);
  std::printf("%-34s %10s\n", "", "MiB/s");
  std::printf("%-34s %10.1f\n", "ProtectFile", r.protect);
  std::printf("%-34s %10.1f\n", "engine encode + SM3, in memory", r.encode);
  std::printf("%-34s %10.1f\n", "UnprotectFile", r.unprotect);
  std::printf("%-34s %10.1f\n", "engine decode + SM3, in memory", r.decode);
  std::printf("protect / engine   %.2fx (goal >= 0.90x)\n", r.protect / r.encode);
  std::printf("unprotect / engine %.2fx (goal >= 0.90x)\n", r.unprotect / r.decode);
  std::filesystem::remove_all(folder);
  return 0;
}
