// SPDX-License-Identifier: Apache-2.0
// The library under many threads at once, loaded from the output folder as a
// caller loads it: objects created concurrently, each thread on its own
// files, with its own object or with one object shared by all. Every call's
// result is checked in the thread, and afterwards every file is checked from
// a fresh object: it must restore its exact content and carry its last label.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/loaded_core.h"
#include "files/label_fields.h"
#include "support/label_builder.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

namespace seclabel::testing {
namespace {

constexpr char kName[] = "IMarkSecLabelCore";
constexpr int kThreads = 8;
constexpr int kRounds = 200;  // per thread
// Label lengths the rounds cycle through: one block, a block boundary, several.
constexpr uint32_t kLabelLengths[] = {106, 256, 300, 700};

// Releases every waiting thread at once, so that the first calls overlap.
class StartGate {
 public:
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (++waiting_ == kThreads) {
      open_ = true;
      opened_.notify_all();
    }
    opened_.wait(lock, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  int waiting_ = 0;
  bool open_ = false;
};

// A label of `length` bytes at `level` whose first text starts with `mark`
// and whose content digest is copied from `digestFrom` (the label the file
// carries), as a caller that relabels a file passes it.
Bytes labelFor(uint32_t length, uint8_t level, char mark, const Bytes& digestFrom) {
  Bytes label = labelOfLength(length, level);
  files::LabelFieldMap map, from;
  files::locateLabelFields(label.data(), static_cast<int32_t>(label.size()), map);
  files::locateLabelFields(digestFrom.data(), static_cast<int32_t>(digestFrom.size()), from);
  const files::LabelField& text = map.fields[3];
  if (text.length > 0) label[text.position] = static_cast<uint8_t>(mark);
  const int digest = files::LabelFieldMap::kContentDigest;
  std::memcpy(label.data() + map.fields[digest].position,
              digestFrom.data() + from.fields[digest].position, kDigestSize);
  return label;
}

// What one round leaves behind, to be checked afterwards.
struct FileRecord {
  std::string path;
  uint32_t contentStream = 0;
  size_t contentSize = 0;
  Bytes lastLabel;
};

// One thread's rounds. Failures are collected, not asserted, so that the
// thread runs every round and the main thread reports them all.
class Worker {
 public:
  Worker(int index, const TempDir& dir) : index_(index), dir_(dir) {}

  // One round on a new protected file: protect, relabel three ways (same
  // level and size, one block longer, another level), verify and reseal.
  void round(IMarkSecLabelCore& core, int r) {
    FileRecord file;
    file.path = dir_.file("t" + std::to_string(index_) + "-r" + std::to_string(r) + ".slf");
    file.contentStream = static_cast<uint32_t>(index_ * 100003 + r);
    // Sizes from empty through several blocks, on and off block boundaries.
    file.contentSize = static_cast<size_t>((index_ * 7919 + r * 1237) % 3000);
    if (r % 7 == 0) file.contentSize = static_cast<size_t>(256 * (r % 5));
    const std::string plain = dir_.file("t" + std::to_string(index_) + "-plain");
    writeWholeFile(plain, randomBytes(file.contentSize, file.contentStream));

    const uint32_t length = kLabelLengths[(index_ + r) % std::size(kLabelLengths)];
    const auto level = static_cast<uint8_t>(1 + (index_ + r) % 5);
    const auto otherLevel = static_cast<uint8_t>(1 + (index_ + r + 2) % 5);
    Bytes label = labelOfLength(length, level);
    check(r, "ProtectFile",
          core.ProtectFile(plain.c_str(), file.path.c_str(), label.data(),
                           static_cast<int32_t>(label.size()), nullptr));
    // ProtectFile stored the content digest in `label`.
    const Bytes relabels[] = {
        labelFor(length, level, 'S', label),
        labelFor(length + 256, level, 'L', label),
        labelFor(length + 256, otherLevel, 'O', label),
    };
    for (const Bytes& next : relabels) {
      Bytes copy = next;
      check(
          r, "ReplaceFileLabel",
          core.ReplaceFileLabel(file.path.c_str(), copy.data(), static_cast<int32_t>(copy.size())));
    }
    check(r, "UnprotectFile (verify)", core.UnprotectFile(file.path.c_str(), nullptr));
    check(r, "ResealFile", core.ResealFile(file.path.c_str()) ? 0 : -1);
    int32_t fileLevel = -1;
    check(r, "GetFileClassificationLevel",
          core.GetFileClassificationLevel(file.path.c_str(), &fileLevel));
    if (fileLevel != otherLevel) fail(r, "level " + std::to_string(fileLevel));
    file.lastLabel = relabels[2];
    files_.push_back(std::move(file));
  }

  int index() const { return index_; }
  const std::vector<FileRecord>& files() const { return files_; }
  const std::vector<std::string>& failures() const { return failures_; }
  void fail(int r, const std::string& what) {
    failures_.push_back("thread " + std::to_string(index_) + " round " + std::to_string(r) + ": " +
                        what);
  }

 private:
  void check(int r, const char* call, int32_t status) {
    if (status != 0) {
      std::ostringstream text;
      text << call << " gave 0x" << std::hex << static_cast<uint32_t>(status);
      fail(r, text.str());
    }
  }

  int index_;
  const TempDir& dir_;
  std::vector<FileRecord> files_;
  std::vector<std::string> failures_;
};

class Threads : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(library.ok()); }

  // Runs `body` on kThreads threads released together, then reports every
  // failure they collected.
  void runWorkers(const std::function<void(Worker&)>& body) {
    for (int i = 0; i < kThreads; ++i) workers.emplace_back(i, dir);
    std::vector<std::thread> threads;
    for (Worker& worker : workers) {
      threads.emplace_back([&, w = &worker] {
        gate.wait();
        body(*w);
      });
    }
    for (std::thread& thread : threads) thread.join();
    size_t total = 0;
    for (const Worker& worker : workers) {
      total += worker.failures().size();
      for (size_t i = 0; i < worker.failures().size() && i < 5; ++i) {
        ADD_FAILURE() << worker.failures()[i];
      }
    }
    EXPECT_EQ(total, 0u) << "failed calls in " << kThreads << " x " << kRounds << " rounds";
  }

  // From a fresh object: each file restores its exact content and carries
  // its last label.
  void checkEveryFile() {
    IMarkSecLabelCore* core = library.create(kName);
    ASSERT_NE(core, nullptr);
    size_t checked = 0, damaged = 0;
    for (const Worker& worker : workers) {
      for (const FileRecord& file : worker.files()) {
        ++checked;
        const std::string out = file.path + ".out";
        const int32_t status = core->UnprotectFile(file.path.c_str(), out.c_str());
        const bool sameContent =
            readWholeFile(out) == randomBytes(file.contentSize, file.contentStream);
        uint8_t* label = nullptr;
        int32_t length = 0;
        const int32_t read = core->ReadFileLabel(file.path.c_str(), &label, &length);
        const bool sameLabel =
            read == 0 && label != nullptr && Bytes(label, label + length) == file.lastLabel;
        library.free(label);
        if (status != 0 || !sameContent || !sameLabel) {
          if (++damaged <= 5) {
            ADD_FAILURE() << file.path << ": UnprotectFile " << status
                          << (sameContent ? "" : ", other content") << ", ReadFileLabel " << read
                          << (sameLabel ? "" : ", other label");
          }
        }
      }
    }
    library.release(kName, core);
    EXPECT_EQ(checked, static_cast<size_t>(kThreads) * kRounds);
    EXPECT_EQ(damaged, 0u) << "damaged files of " << checked;
  }

  TempDir dir;
  ScopedEnv engineHome{"LABEL_ENGINE_HOME", dir.path().c_str()};
  LoadedCore library{kCoreLibrary};
  StartGate gate;
  std::vector<Worker> workers;
};

TEST_F(Threads, EachThreadWithItsOwnObjectsCreatedConcurrently) {
  // A new object every round: constructions reload the engine table while
  // the other threads are calling through it.
  runWorkers([&](Worker& worker) {
    for (int r = 0; r < kRounds; ++r) {
      IMarkSecLabelCore* core = library.create(kName);
      if (core == nullptr) {
        worker.fail(r, "zCreateObject gave null");
        continue;
      }
      worker.round(*core, r);
      library.release(kName, core);
    }
  });
  checkEveryFile();
}

TEST_F(Threads, AllThreadsSharingOneObject) {
  IMarkSecLabelCore* shared = library.create(kName);
  ASSERT_NE(shared, nullptr);
  runWorkers([&](Worker& worker) {
    for (int r = 0; r < kRounds; ++r) worker.round(*shared, r);
  });
  library.release(kName, shared);
  checkEveryFile();
}

}  // namespace
}  // namespace seclabel::testing
