// SPDX-License-Identifier: Apache-2.0
// The file system's own floor under a batch protect of many small files:
// the system calls the tool makes for each file (read the input; make an
// unnamed output in the output folder, write as many bytes as a protected
// file of it holds, start its writing; then, 64 at a time, one flush of the
// file system and a name for each), with no work of the library or the
// engine, on 1 and on N threads. What N threads gain here bounds what
// `seclabel protect -j N` can gain on the same folders; the second figure
// leaves out every flush, for the file system's scaling alone.
//
//   batch_floor INPUT-FOLDER OUTPUT-FOLDER [threads, default 8] [rounds, default 5]
//
// INPUT-FOLDER holds the files f0, f1, ... (of at most 64 KiB); each round
// writes into a folder of its own under OUTPUT-FOLDER and removes nothing.
// Prints the figures, asserts nothing.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

constexpr size_t kGroup = 64;          // outputs flushed at once, as the tool does
constexpr size_t kMaxInput = 1 << 16;  // bytes read of each input

struct Run {
  std::string input, output;
  size_t files = 0;
  bool flush = true;
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, size_t>> gathered, flushed;  // handle, file number
  size_t workersLeft = 0;
  bool flushingEnded = false;
};

[[noreturn]] void cannotName(const std::string& name) {
  std::fprintf(stderr, "batch_floor: cannot name %s\n", name.c_str());
  std::exit(1);
}

void work(Run& run, bool writeBack) {
  std::vector<char> bytes(kMaxInput + kMaxInput / 32 + 1024, 'x');
  for (size_t i; (i = run.next.fetch_add(1)) < run.files;) {
    const std::string in = run.input + "/f" + std::to_string(i);
    const int from = ::open(in.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (from < 0 || ::fstat(from, &st) != 0) {
      std::fprintf(stderr, "batch_floor: cannot read %s\n", in.c_str());
      std::exit(1);
    }
    const size_t length = std::min<size_t>(static_cast<size_t>(st.st_size), kMaxInput);
    const bool read = ::pread(from, bytes.data(), length, 0) == static_cast<ssize_t>(length);
    ::close(from);
    const std::string destination = run.output + "/f" + std::to_string(i) + ".sl";
    struct stat there {};
    const bool absent = ::stat(destination.c_str(), &there) != 0;
    const int to = ::open(run.output.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
    // A protected file: 520 bytes of header and label, 264 for every 256.
    const size_t encoded = 520 + (length + 255) / 256 * 264;
    if (!read || !absent || to < 0 ||
        ::pwrite(to, bytes.data(), encoded, 0) != static_cast<ssize_t>(encoded)) {
      std::fprintf(stderr, "batch_floor: cannot write %s\n", destination.c_str());
      std::exit(1);
    }
    if (writeBack) (void)::sync_file_range(to, 0, 0, SYNC_FILE_RANGE_WRITE);
    if (!run.flush) {
      if (::linkat(to, "", AT_FDCWD, destination.c_str(), AT_EMPTY_PATH) != 0) {
        cannotName(destination);
      }
      ::close(to);
      continue;
    }
    const std::lock_guard lock(run.mutex);
    run.gathered.emplace_back(to, i);
    if (run.gathered.size() == kGroup) run.changed.notify_all();
  }
  const std::lock_guard lock(run.mutex);
  if (--run.workersLeft == 0) run.changed.notify_all();
}

// One flush of the file system per group gathered...
void flushGroups(Run& run) {
  const int folder = ::open(run.output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (;;) {
    std::vector<std::pair<int, size_t>> taken;
    {
      std::unique_lock lock(run.mutex);
      run.changed.wait(lock, [&] { return run.gathered.size() >= kGroup || run.workersLeft == 0; });
      taken.swap(run.gathered);
      if (taken.empty()) {
        run.flushingEnded = true;
        run.changed.notify_all();
        break;
      }
    }
    (void)::syncfs(folder);
    const std::lock_guard lock(run.mutex);
    run.flushed.insert(run.flushed.end(), taken.begin(), taken.end());
    run.changed.notify_all();
  }
  ::close(folder);
}

// ...while the groups flushed get their names, then the folder its flush.
void nameGroups(Run& run) {
  const int folder = ::open(run.output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  for (;;) {
    std::vector<std::pair<int, size_t>> taken;
    {
      std::unique_lock lock(run.mutex);
      run.changed.wait(lock, [&] { return !run.flushed.empty() || run.flushingEnded; });
      if (run.flushed.empty()) break;
      taken.swap(run.flushed);
    }
    for (const auto& [file, number] : taken) {
      const std::string name = run.output + "/f" + std::to_string(number) + ".sl";
      if (::linkat(file, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) != 0) cannotName(name);
      ::close(file);
    }
    (void)::fsync(folder);
  }
  ::close(folder);
}

// Seconds for one round on `threads` threads, into a new folder.
double round(const std::string& input, const std::string& output, size_t files, size_t threads,
             bool flush) {
  Run run;
  run.input = input;
  run.output = output;
  run.files = files;
  run.flush = flush;
  run.workersLeft = threads;
  std::filesystem::create_directories(output);
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> all;
  if (flush) {
    all.emplace_back([&run] { flushGroups(run); });
    all.emplace_back([&run] { nameGroups(run); });
  }
  for (size_t t = 0; t < threads; ++t) {
    all.emplace_back([&run, threads] { work(run, threads > 1); });
  }
  for (std::thread& t : all) t.join();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: batch_floor INPUT-FOLDER OUTPUT-FOLDER [threads] [rounds]\n");
    return 2;
  }
  const std::string input = argv[1], output = argv[2];
  const size_t threads = argc > 3 ? std::max(1, std::atoi(argv[3])) : 8;
  const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
  size_t files = 0;
  while (std::filesystem::exists(input + "/f" + std::to_string(files))) ++files;
  if (files == 0) {
    std::fprintf(stderr, "batch_floor: no files f0, f1, ... in %s\n", input.c_str());
    return 1;
  }
  for (const bool flush : {true, false}) {
    double one = 1e9, many = 1e9;
    for (int r = 0; r < rounds; ++r) {  // alternating, best of each
      const std::string base = output + "/" + (flush ? "f" : "b") + std::to_string(r);
      one = std::min(one, round(input, base + ".1", files, 1, flush));
      many = std::min(many, round(input, base + ".n", files, threads, flush));
    }
    std::printf("%s, %zu files: 1 thread %.1f ms, %zu threads %.1f ms: %.1fx\n",
                flush ? "file-system floor of the tool's calls" : "the same without any flush",
                files, one * 1e3, threads, many * 1e3, one / many);
  }
  return 0;
}
