// SPDX-License-Identifier: Apache-2.0
#include "batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "file_system.h"
#include "inputs_outputs.h"
#include "interrupt_cleanup.h"
#include "path_names.h"

namespace seclabel::tool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One file to do: where it is read and written, or why it cannot be.
struct Item {
  std::string input;
  std::string output;
  std::string refusal;  // non-empty: failed before any work
  uint64_t size = 0;
};

// Every line on standard error goes through here, so that a message from a
// worker never lands in the middle of the progress line.
class ErrorLines {
 public:
  void message(const std::string& line) {
    const std::lock_guard lock(mutex_);
    clearProgress();
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  void progress(const std::string& text) {
    const std::lock_guard lock(mutex_);
    std::fprintf(stderr, "\r%s", text.c_str());
    width_ = std::max(width_, text.size());
    std::fflush(stderr);
  }
  void end() {
    const std::lock_guard lock(mutex_);
    clearProgress();
  }

 private:
  void clearProgress() {
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    width_ = 0;
  }
  std::mutex mutex_;
  size_t width_ = 0;
};

ErrorLines& errorLines() {
  static ErrorLines lines;
  return lines;
}

std::string amount(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

std::string progressText(const char* command, uint64_t done, uint64_t total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string text = std::string("seclabel ") + command + ": " + amount(static_cast<double>(done)) +
                     " of " + amount(static_cast<double>(total)) + ", " + amount(rate) + "/s";
  if (rate > 0) {
    const auto left = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
    char eta[48];
    std::snprintf(eta, sizeof eta, ", %lld:%02lld left", left / 60, left % 60);
    text += eta;
  }
  return text;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The files to do, in the order given; a folder's files sorted by path.
std::vector<Item> listItems(const Options& o, const OutputName& outputName) {
  std::vector<Item> items;
  std::set<std::string> outputs;
  auto add = [&](const std::string& input, const std::string& outputFolder,
                 const std::string& name) {
    Item item{input, joined(outputFolder, outputName(name)), {}, 0};
    if (!outputs.insert(item.output).second) {
      item.refusal = "cannot write " + item.output + ": another input is written there too";
    }
    std::error_code ec;
    const auto size = fs::file_size(system::toPath(input), ec);
    if (!ec) item.size = size;
    items.push_back(std::move(item));
  };
  for (const std::string& input : o.files) {
    const system::PathInfo info = system::inspect(input);
    if (info.kind != system::Kind::Folder) {
      add(input, o.outDir, system::nameOf(input));
      continue;
    }
    if (!o.recursive) {
      items.push_back({input, {}, input + " is a folder; -r does the files in it", 0});
      continue;
    }
    // A folder's files keep their places under a folder of its name.
    const fs::path inputPath = system::toPath(input);
    fs::path base = inputPath.lexically_normal().filename();
    if (base.empty() || base == "." || base == "..") {
      base = fs::absolute(inputPath).lexically_normal().parent_path().filename();
    }
    std::error_code ec;
    std::vector<fs::path> found;
    // The regular files (or links to them) in the folder and its folders;
    // links to folders are not followed.
    std::function<void(const fs::path&)> collect = [&](const fs::path& folder) {
      for (const fs::path& entry : system::folderEntries(folder, ec)) {
        std::error_code kindError;
        if (fs::is_directory(fs::symlink_status(entry, kindError))) {
          collect(entry);
          if (ec) return;
        } else if (fs::is_regular_file(fs::status(entry, kindError))) {
          found.push_back(entry);
        }
      }
    };
    collect(inputPath);
    if (ec) {
      items.push_back({input, {}, "cannot read the folder " + input + ": " + ec.message(), 0});
    }
    std::sort(found.begin(), found.end());
    for (const fs::path& path : found) {
      const fs::path relative = path.lexically_relative(inputPath);
      const auto text = system::textOf(path);
      // The folder part with '/' (which both systems take), from the path's
      // own characters.
      const auto sub = system::textOf(
          fs::path((base / relative.parent_path()).generic_string<fs::path::value_type>()));
      const auto name = system::textOf(relative.filename());
      if (!text || !sub || !name) {
        const std::string shown = system::shownName(path);
        items.push_back(
            {shown, {}, "cannot pass the name " + shown + " on: " + system::kNoNarrowName, 0});
        continue;
      }
      add(*text, joined(o.outDir, *sub), *name);
    }
  }
  return items;
}

void checkOutDir(const std::string& folder) {
  const system::PathInfo info = system::inspect(folder);
  if (info.kind == system::Kind::Missing) {
    throw Failure("--out-dir " + folder + " does not exist" +
                  (info.error.empty() ? std::string() : ": " + info.error));
  }
  if (info.kind != system::Kind::Folder) throw Failure("--out-dir " + folder + " is not a folder");
}

}  // namespace

void errorLine(const std::string& line) { errorLines().message(line); }

int runBatch(const char* command, const Options& o, CoreSession& session,
             const OutputName& outputName, const FileAction& action) {
  for (const std::string& f : o.files) {
    if (isStandardStream(f)) {
      throw UsageError("standard input (-) cannot be one of the files of --out-dir");
    }
  }
  checkOutDir(o.outDir);
  session.core();  // a library that does not load fails the whole run, once
  const std::vector<Item> items = listItems(o, outputName);
  uint64_t total = 0;
  for (const Item& item : items) total += item.size;

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t wanted = o.jobs > 0 ? static_cast<size_t>(o.jobs)
                                   : std::min<size_t>(cores, static_cast<size_t>(kMaxWorkers));
  const size_t workers = std::max<size_t>(1, std::min(wanted, items.size()));

  ErrorLines& lines = errorLines();
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytesDone{0};
  std::atomic<size_t> done{0}, failed{0}, mismatched{0};
  std::mutex finishedMutex;
  std::condition_variable finishedSignal;
  size_t running = workers;
  const std::string prefix = std::string("seclabel ") + command + ": ";

  auto work = [&] {
    CoreSession own(session.folder());
    for (size_t at; !interrupted() && (at = next.fetch_add(1)) < items.size();) {
      const Item& item = items[at];
      try {
        if (!item.refusal.empty()) throw Failure(item.refusal);
        std::error_code ec;
        const fs::path folder = system::toPath(item.output).parent_path();
        if (!folder.empty()) fs::create_directories(folder, ec);
        if (ec) {
          throw Failure("cannot make the folder " + system::shownName(folder) + ": " +
                        ec.message());
        }
        if (action(item.input, item.output, own) == kExitMismatch) {
          ++mismatched;
        } else {
          ++done;
        }
      } catch (const std::exception& e) {
        ++failed;
        lines.message(prefix + e.what());
      }
      bytesDone += item.size;
    }
    const std::lock_guard lock(finishedMutex);
    --running;
    finishedSignal.notify_all();
  };

  installInterruptCleanup();
  std::vector<std::thread> threads;
  for (size_t i = 0; i < workers; ++i) threads.emplace_back(work);

  // Progress once the work has lasted a second, by the bytes of the files done.
  const bool showProgress = !o.quiet && system::standardErrorIsTerminal();
  const auto start = Clock::now();
  {
    std::unique_lock lock(finishedMutex);
    while (!finishedSignal.wait_for(lock, std::chrono::milliseconds(250),
                                    [&] { return running == 0; })) {
      const std::chrono::duration<double> elapsed = Clock::now() - start;
      if (showProgress && elapsed.count() >= 1.0) {
        lines.progress(progressText(command, bytesDone.load(), total, elapsed.count()));
      }
    }
  }
  for (std::thread& t : threads) t.join();
  lines.end();

  if (interrupted()) throw Failure("interrupted");
  note(o, std::to_string(done.load()) + " done, " + std::to_string(failed.load()) + " failed, " +
              std::to_string(mismatched.load()) + " mismatched");
  if (mismatched > 0) return kExitMismatch;
  return failed > 0 ? kExitFailure : kExitOk;
}

}  // namespace seclabel::tool
