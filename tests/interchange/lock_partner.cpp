// SPDX-License-Identifier: Apache-2.0
// One side of the lock test between the Linux and the Windows build: the
// same program, built by each, locks a file by the library's protocol
// (platform::lockFile) so that the other build's processes meet it.
//   lock_partner hold PATH shared|exclusive RELEASE_FILE
//     Locks PATH, prints "held", keeps the lock until RELEASE_FILE exists (at
//     most a minute), prints "released" and lets go.
//   lock_partner count PATH ROUNDS GO_FILE
//     Prints "ready", waits until GO_FILE exists, then ROUNDS times: locks PATH exclusively,
//     reads the counter at its start (8 bytes, little-endian), pauses, writes
//     it back plus one. Without exclusion between the two builds, updates are
//     lost and the final counter falls short. Prints "handoffs N": the rounds
//     that found the counter moved by someone else since its own last write.
// Exit status 0 on success, 1 when a lock was not had or a read or write
// failed, 2 on a usage error.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "platform/file_access.h"

namespace {

using seclabel::platform::FileHandle;
using seclabel::platform::LockKind;

// Long enough for a loaded machine; the other side holds the lock briefly.
constexpr uint32_t kLockWaitMilliseconds = 20'000;

class Opened {
 public:
  explicit Opened(const char* path)
      : file_(seclabel::platform::openFileByMode(
            path, seclabel::platform::OpenMode::ReadWriteExisting)) {}
  ~Opened() {
    if (file_ != nullptr) seclabel::platform::closeFile(file_);
  }
  Opened(const Opened&) = delete;
  Opened& operator=(const Opened&) = delete;
  FileHandle get() const { return file_; }

 private:
  FileHandle file_;
};

bool exists(const char* path) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::fclose(file);
  return true;
}

// Waits until `path` exists, or `limit` has passed.
void awaitFile(const char* path, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exists(path) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int hold(const char* path, const std::string& kind, const char* releaseFile) {
  if (kind != "shared" && kind != "exclusive") return 2;
  const Opened file(path);
  if (file.get() == nullptr ||
      !seclabel::platform::lockFile(file.get(),
                                    kind == "shared" ? LockKind::Shared : LockKind::Exclusive,
                                    kLockWaitMilliseconds)) {
    std::fprintf(stderr, "lock_partner: no lock on %s\n", path);
    return 1;
  }
  std::printf("held\n");
  std::fflush(stdout);
  awaitFile(releaseFile, std::chrono::seconds(60));
  std::printf("released\n");
  std::fflush(stdout);
  return 0;
}

int count(const char* path, const char* rounds, const char* goFile) {
  const unsigned long total = std::strtoul(rounds, nullptr, 10);
  std::printf("ready\n");
  std::fflush(stdout);
  awaitFile(goFile, std::chrono::seconds(60));
  uint64_t lastWritten = UINT64_MAX;
  unsigned long handoffs = 0;
  for (unsigned long round = 0; round < total; ++round) {
    const Opened file(path);
    if (file.get() == nullptr ||
        !seclabel::platform::lockFile(file.get(), LockKind::Exclusive, kLockWaitMilliseconds)) {
      std::fprintf(stderr, "lock_partner: no lock on %s in round %lu\n", path, round);
      return 1;
    }
    unsigned char bytes[8] = {};
    if (seclabel::platform::readAt(file.get(), bytes, sizeof bytes, 0) != sizeof bytes) return 1;
    uint64_t counter = 0;
    for (int i = 7; i >= 0; --i) counter = (counter << 8) | bytes[i];
    if (lastWritten != UINT64_MAX && counter != lastWritten) ++handoffs;
    // A pause while holding the lock: the window in which a writer that
    // does not see this lock would read the same counter.
    std::this_thread::sleep_for(std::chrono::microseconds(500));
    ++counter;
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(counter >> (8 * i));
    if (seclabel::platform::writeAt(file.get(), bytes, sizeof bytes, 0) != sizeof bytes) return 1;
    lastWritten = counter;
  }
  std::printf("handoffs %lu\n", handoffs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "hold") == 0) return hold(argv[2], argv[3], argv[4]);
  if (argc == 5 && std::strcmp(argv[1], "count") == 0) return count(argv[2], argv[3], argv[4]);
  std::fprintf(stderr,
               "usage: lock_partner hold PATH shared|exclusive RELEASE_FILE\n"
               "       lock_partner count PATH ROUNDS GO_FILE\n");
  return 2;
}
