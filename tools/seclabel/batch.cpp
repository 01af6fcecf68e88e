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
#include <memory>
#include <mutex>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "file_system.h"
#include "folder_walk.h"
#include "inputs_outputs.h"
#include "interrupt_cleanup.h"
#include "path_names.h"
#include "protected_files.h"
#include "status_report.h"
#include "temporary_registry.h"

namespace seclabel::tool {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// One file to do: where it is read and written, or why it cannot be.
struct Item {
  std::string input;
  std::string output;
  std::string refusal;  // non-empty: failed before any work
  // Used only for the progress figures; stays 0 when the size cannot be read.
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
    // Keeps the widest progress text since the last wipe, since a shorter text drawn over a longer
    // one leaves the old tail on screen.
    width_ = std::max(width_, text.size());
    std::fflush(stderr);
  }
  void end() {
    const std::lock_guard lock(mutex_);
    clearProgress();
  }

 private:
  // The caller must hold mutex_. A width of 0 means that no progress line stands, and then nothing
  // is printed.
  void clearProgress() {
    if (width_ == 0) return;
    std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
    width_ = 0;
  }
  std::mutex mutex_;
  size_t width_ = 0;
};

ErrorLines& errorLines() {
  // One instance for the whole process, so that the workers, the progress loop and errorLine all
  // share the same lock and width.
  static ErrorLines lines;
  return lines;
}

}  // namespace

std::string amount(double bytes) {
  const char* units[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int unit = 0;
  // Stops at TiB, the last unit, however large the number. 1536 becomes 1.5 KiB, while 1023 stays
  // 1023 B without a decimal.
  while (bytes >= 1024 && unit < 4) {
    bytes /= 1024;
    ++unit;
  }
  char text[32];
  std::snprintf(text, sizeof text, unit == 0 ? "%.0f %s" : "%.1f %s", bytes, units[unit]);
  return text;
}

namespace {

std::string progressText(const char* command, uint64_t done, uint64_t total, double seconds) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string text = std::string("seclabel ") + command + ": " + amount(static_cast<double>(done)) +
                     " of " + amount(static_cast<double>(total)) + ", " + amount(rate) + "/s";
  if (rate > 0) {
    // Rounded to the nearest second: 150 MiB left at 2 MiB/s is 75 seconds, shown as 1:15 left.
    const auto left = static_cast<long long>(static_cast<double>(total - done) / rate + 0.5);
    char eta[48];
    std::snprintf(eta, sizeof eta, ", %lld:%02lld left", left / 60, left % 60);
    text += eta;
  }
  return text;
}

}  // namespace

uint64_t bytesInFlight(uint64_t numerator, uint64_t denominator) {
  uint64_t total = 0;
  for (const registry::Slot& slot : registry::slots) {
    if (slot.state.load() != 2) continue;
    std::error_code ec;
    const auto size = fs::file_size(system::toPath(slot.file), ec);
    if (!ec) total += size;
  }
  return total / denominator * numerator;
}

ProgressMeter::ProgressMeter(const char* command, uint64_t total, const Options& o,
                             uint64_t numerator, uint64_t denominator) {
  if (o.quiet || !system::standardErrorIsTerminal()) return;
  thread_ = std::thread([this, command, total, numerator, denominator] {
    const auto start = Clock::now();
    std::unique_lock lock(mutex_);
    while (!stop_) {
      stopped_.wait_for(lock, std::chrono::milliseconds(250));
      const std::chrono::duration<double> elapsed = Clock::now() - start;
      if (stop_ || elapsed.count() < 1.0) continue;
      const uint64_t done = std::min(total, bytesInFlight(numerator, denominator));
      errorLines().progress(progressText(command, done, total, elapsed.count()));
    }
  });
}

ProgressMeter::~ProgressMeter() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  stopped_.notify_all();
  thread_.join();
  errorLines().end();
}

namespace {

std::string joined(const std::string& folder, const std::string& name) {
  return folder.empty() ? name : folder + "/" + name;
}

// The files to do, in the order the walk finds them. A folder's files keep
// their places under a folder of its name.
std::vector<Item> listItems(const Options& o, const char* command, const OutputName& outputName) {
  std::vector<Item> items;
  std::set<std::string> outputs;
  auto add = [&](const FoundFile& found) {
    std::string outputFolder = o.inPlace ? system::folderOf(found.path) : o.outDir;
    std::string name = system::nameOf(found.path);
    std::string refusal;
    if (!found.folder.empty() && !o.inPlace) {
      const fs::path folder = system::toPath(found.folder);
      fs::path basePath = folder.lexically_normal().filename();
      if (basePath.empty() || basePath == "." || basePath == "..") {
        basePath = fs::absolute(folder).lexically_normal().parent_path().filename();
      }
      // found.relative is the walk's own text, names joined by '/'.
      const size_t slash = found.relative.rfind('/');
      const auto base = system::textOf(basePath);
      if (!base) {
        const std::string shown = system::shownName(basePath);
        refusal = "cannot pass the name " + shown + " on: " + system::kNoNarrowName;
      } else {
        outputFolder = joined(o.outDir, slash == std::string::npos
                                            ? *base
                                            : *base + "/" + found.relative.substr(0, slash));
      }
      name = found.relative.substr(slash == std::string::npos ? 0 : slash + 1);
    }
    Item item{found.path, joined(outputFolder, outputName(name)), refusal, 0};
    if (item.refusal.empty() && !outputs.insert(item.output).second) {
      item.refusal = "cannot write " + item.output + ": another input is written there too";
    }
    std::error_code ec;
    const auto size = fs::file_size(system::toPath(found.path), ec);
    if (!ec) item.size = size;
    items.push_back(std::move(item));
  };
  walkPaths(o.files, o.recursive,
            {add,
             [&](const std::string& path, const std::string& message) {
               items.push_back({path, {}, message, 0});
             },
             [&](const std::string& path, const std::string& why) {
               if (!o.quiet) {
                 errorLine(std::string("seclabel ") + command + ": skipped " + pathText(path) +
                           ": " + why);
               }
             }});
  return items;
}

// The output folder, made with its parents when missing, as mkdir -p does.
void prepareOutDir(const std::string& folder) {
  const system::PathInfo info = system::inspect(folder);
  if (info.kind == system::Kind::Missing) {
    std::error_code ec;
    fs::create_directories(system::toPath(folder), ec);
    if (ec) throw Failure("cannot make the folder --out-dir " + folder + ": " + ec.message());
    return;
  }
  if (info.kind != system::Kind::Folder) throw Failure("--out-dir " + folder + " is not a folder");
}

}  // namespace

void errorLine(const std::string& line) { errorLines().message(line); }

namespace {

void refuseStandardInput(const Options& o) {
  for (const std::string& f : o.files) {
    if (isStandardStream(f)) {
      throw UsageError("standard input (-) cannot be one of the files of --out-dir");
    }
  }
}

// -j N, else one per core; never more than there are files, never none.
size_t workerCount(const Options& o, size_t itemCount) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const size_t wanted = o.jobs > 0 ? static_cast<size_t>(o.jobs)
                                   : std::min<size_t>(cores, static_cast<size_t>(kMaxWorkers));
  return std::max<size_t>(1, std::min(wanted, itemCount));
}

// The counts live where an interruption can print them (see registry::Tally).
void startTally(const char* command) {
  registry::Tally& tally = registry::tally;
  for (std::atomic<size_t>* count :
       {&tally.done, &tally.failed, &tally.damaged, &tally.notProtected, &tally.skipped}) {
    *count = 0;
  }
  std::snprintf(tally.command, sizeof tally.command, "%s", command);
}

// The workers hand their whole outputs to one more thread, which puts
// them in place 64 at a time (see PendingOutputs) while they go on:
// at most as many as leave the process room for other files under the
// usual limit of 1,024 open files, and the interruption cleanup room for
// the files being written.
constexpr size_t kOpenOutputs = 512;
static_assert(kOpenOutputs + kMaxWorkers < static_cast<size_t>(registry::kSlots));

// What the threads of one batch share.
struct BatchRun {
  BatchRun(const char* command, CoreSession& session, const FileAction& action,
           const std::vector<Item>& items, size_t workers)
      : session(session),
        action(action),
        items(items),
        running(workers),
        prefix(std::string("seclabel ") + command + ": "),
        pending(kOpenOutputs, 64, workers > 1),
        workersLeft(workers) {}

  CoreSession& session;
  const FileAction& action;
  const std::vector<Item>& items;
  ErrorLines& lines = errorLines();
  registry::Tally& tally = registry::tally;
  std::atomic<size_t> next{0};
  std::atomic<uint64_t> bytesDone{0};
  std::mutex finishedMutex;
  std::condition_variable finishedSignal;
  size_t running;
  const std::string prefix;
  PendingOutputs pending;
  std::atomic<size_t> workersLeft;
};

// A thread of the batch has ended.
void threadFinished(BatchRun& run) {
  const std::lock_guard lock(run.finishedMutex);
  --run.running;
  run.finishedSignal.notify_all();
}

// One file, with the worker's own session; its outcome goes into the tally.
void doItem(BatchRun& run, const Item& item, CoreSession& own) {
  registry::Tally& tally = run.tally;
  try {
    if (!item.refusal.empty()) throw Failure(item.refusal);
    std::error_code ec;
    const fs::path folder = system::toPath(item.output).parent_path();
    if (!folder.empty()) fs::create_directories(folder, ec);
    if (ec) {
      throw Failure("cannot make the folder " + system::shownName(folder) + ": " + ec.message());
    }
    const size_t handed = outputsHandedOver();
    const int outcome = run.action(item.input, item.output, own);
    if (outcome == kSkipped) {
      ++tally.skipped;
    } else if (outputsHandedOver() == handed) {
      ++tally.done;  // nothing to put in place (verify), or standard output
    }
  } catch (const DamagedFile& e) {
    ++tally.damaged;
    run.lines.message(run.prefix + e.what());
  } catch (const NotProtectedFile& e) {
    ++tally.notProtected;
    run.lines.message(run.prefix + e.what());
  } catch (const std::exception& e) {
    ++tally.failed;
    run.lines.message(run.prefix + e.what());
  }
  run.bytesDone += item.size;
}

// A worker: takes the next file until none is left or the run is interrupted.
void work(BatchRun& run) {
  CoreSession own(run.session.folder());
  setPendingOutputs(&run.pending);
  for (size_t at; !interrupted() && (at = run.next.fetch_add(1)) < run.items.size();) {
    doItem(run, run.items[at], own);
  }
  setPendingOutputs(nullptr);
  if (--run.workersLeft == 0) run.pending.close();
  threadFinished(run);
}

// The file system is flushed for each group of outputs gathered...
void flushOutputs(BatchRun& run) {
  while (run.pending.waitForWork()) run.pending.flushGathered();
  threadFinished(run);
}

// ...while the groups flushed are put in place. An output handed over
// counts as done once it is in place.
void putInPlace(BatchRun& run) {
  while (run.pending.waitForFlushed()) {
    for (const std::string& failure : run.pending.putInPlace([&] { ++run.tally.done; })) {
      ++run.tally.failed;
      run.lines.message(run.prefix + failure);
    }
  }
  threadFinished(run);
}

// Waits for every thread to end; meanwhile, once the work has lasted a
// second, the progress line by the bytes of the files done.
void awaitThreads(BatchRun& run, const char* command, const Options& o, uint64_t total) {
  const bool showProgress = !o.quiet && system::standardErrorIsTerminal();
  // protect writes 264 bytes for every 256 it reads; restore as many as it writes.
  const uint64_t numerator = std::string_view(command) == "protect" ? 256 : 264;
  const auto start = Clock::now();
  std::unique_lock lock(run.finishedMutex);
  while (!run.finishedSignal.wait_for(lock, std::chrono::milliseconds(250),
                                      [&] { return run.running == 0; })) {
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    if (showProgress && elapsed.count() >= 1.0) {
      // The files done, and what the files in hand have written so far.
      const uint64_t done = std::min(total, run.bytesDone.load() + bytesInFlight(numerator, 264));
      run.lines.progress(progressText(command, done, total, elapsed.count()));
    }
  }
}

// The summary line, and the exit status of the worst outcome.
int finish(const Options& o) {
  registry::Tally& tally = registry::tally;
  if (interrupted()) {  // Windows: the handler let the process go on
    char line[256];
    std::fwrite(line, 1, registry::tallyLine(line, sizeof line), stderr);
    tally.active = false;
    throw Failure("interrupted");
  }
  tally.active = false;
  std::atomic<size_t>&done = tally.done, &failed = tally.failed, &damaged = tally.damaged,
  &notProtected = tally.notProtected, &skipped = tally.skipped;
  std::string summary = std::to_string(done.load()) + " done, " + std::to_string(failed.load()) +
                        " failed, " + std::to_string(damaged.load()) + " damaged";
  if (notProtected > 0) summary += ", " + std::to_string(notProtected.load()) + " not protected";
  if (skipped > 0) summary += ", " + std::to_string(skipped.load()) + " skipped";
  note(o, summary);
  if (damaged > 0) return kExitMismatch;
  if (failed > 0) return kExitFailure;
  return notProtected > 0 ? kExitNotProtected : kExitOk;
}

}  // namespace

int runBatch(const char* command, const Options& o, CoreSession& session,
             const OutputName& outputName, const FileAction& action) {
  refuseStandardInput(o);
  if (!o.inPlace) prepareOutDir(o.outDir);
  session.core();  // a library that does not load fails the whole run, once
  const std::vector<Item> items = listItems(o, command, outputName);
  uint64_t total = 0;
  for (const Item& item : items) total += item.size;
  const size_t workers = workerCount(o, items.size());

  startTally(command);
  BatchRun run(command, session, action, items, workers);
  installInterruptCleanup();
  registry::tally.active = !o.quiet;
  std::vector<std::thread> threads;
  run.running += 2;  // one thread flushes (two flushes of the file system at
                     // once only wait for each other), one puts in place
  threads.emplace_back([&run] { flushOutputs(run); });
  threads.emplace_back([&run] { putInPlace(run); });
  for (size_t i = 0; i < workers; ++i) threads.emplace_back([&run] { work(run); });
  awaitThreads(run, command, o, total);
  for (std::thread& t : threads) t.join();
  run.lines.end();
  return finish(o);
}

}  // namespace seclabel::tool
