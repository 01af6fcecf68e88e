// SPDX-License-Identifier: Apache-2.0
// Two processes changing one protected file at the same time, with a third
// reading it throughout. Every call must succeed, every read must see a whole
// file, and the file must end under one of the labels it was given.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "files/replace_label_fixture.h"

namespace seclabel::testing {
namespace {

// Five kinds of writer give 25 ordered pairs, each with 2 * 25 changes, so 1250 changes in all.
constexpr int kRounds = 25;

// What the processes report, in memory shared with the parent.
struct Shared {
  // A failed EXPECT in a forked child would be lost with that child, so the children only count
  // here and the parent does the checking.
  std::atomic<int> stop{0};
  std::atomic<int> writerFailures{0};
  std::atomic<int> reads{0};
  std::atomic<int> readFailures{0};
  std::atomic<int32_t> lastReadStatus{0};
};

class ConcurrentWriters : public ReplaceLabel {
 protected:
  void SetUp() override {
    // MAP_SHARED matters because of fork: with private memory each child would change a copy of
    // its own, and the parent's stop would never reach the reader.
    void* memory =
        ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    shared = new (memory) Shared;
  }
  void TearDown() override { ::munmap(shared, sizeof(Shared)); }

  template <typename Body>
  pid_t spawn(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
      body();
      // _exit ends the child at once, so it does not go on with the parent's test loop, run the
      // fixture's clean-up or print output buffered before the fork a second time.
      _exit(0);
    }
    return child;
  }

  Shared* shared = nullptr;
};

TEST_F(ConcurrentWriters, EveryPairOfWritersWithAReader) {
  const Bytes content = randomBytes(40'000, 41);
  Bytes first = exampleLabel();
  const std::string original = protect(content, first);
  const Bytes intact = readWholeFile(original);
  // 40000 is 156 * 256 + 64, so this is 192. It is the count this content's length requires, so
  // setting it again leaves what the file restores to unchanged.
  const uint8_t padCount = static_cast<uint8_t>(256 - content.size() % 256);

  // Labels that all carry the content's digest, so that every state of the
  // file restores to the content.
  std::vector<Bytes> labels{first};
  // Returns a copy; a reference into labels would dangle once a later push_back moved the
  // elements.
  auto label = [&](uint32_t length, uint8_t level) {
    labels.push_back(relabelFor(original, length, level));
    return labels.back();
  };
  const Bytes inPlaceA = label(150, 3), inPlaceB = label(200, 3);
  const Bytes longer = label(700, 3);
  const Bytes otherLevel = label(400, 0x40), backAgain = label(400, 3);

  const struct {
    const char* name;
    std::function<bool(const std::string&, int round)> write;
  } writers[] = {
      {"relabel in place",
       [&](const std::string& f, int round) {
         Bytes l = round % 2 ? inPlaceA : inPlaceB;
         return core.ReplaceFileLabel(f.c_str(), l.data(), static_cast<int32_t>(l.size())) == 0;
       }},
      {"relabel with a longer label",
       [&](const std::string& f, int) {
         Bytes l = longer;
         return core.ReplaceFileLabel(f.c_str(), l.data(), static_cast<int32_t>(l.size())) == 0;
       }},
      {"relabel to another level and back",
       [&](const std::string& f, int round) {
         Bytes l = round % 2 ? otherLevel : backAgain;
         return core.ReplaceFileLabel(f.c_str(), l.data(), static_cast<int32_t>(l.size())) == 0;
       }},
      {"reseal", [&](const std::string& f, int) { return core.ResealFile(f.c_str()); }},
      {"set the pad count",
       [&](const std::string& f, int) { return core.SetPadCount(f.c_str(), padCount); }},
  };

  // On a memory file system where there is one, where flushing costs
  // nothing: the races are in the order of the writes, not in their speed.
  char shm[] = "/dev/shm/seclabel-writers-XXXXXX";
  // mkdtemp writes the chosen name into shm, which is why that is an array. It gives null when the
  // folder cannot be made, and the fixture's own folder serves instead.
  const bool inMemory = ::mkdtemp(shm) != nullptr;
  const std::string folder = inMemory ? std::string(shm) : dir.path();
  const std::string file = folder + "/shared.sl";
  for (const auto& a : writers) {
    for (const auto& b : writers) {
      SCOPED_TRACE(std::string(a.name) + " while " + b.name);
      writeWholeFile(file, intact);
      // The previous pair left stop at 1; without fresh values the next reader would end before
      // its first read.
      new (shared) Shared;
      const pid_t reader = spawn([&] {
        while (shared->stop.load() == 0) {
          // Starts as null because FreeBuffer is reached even when ReadFileLabel was not called.
          uint8_t* stored = nullptr;
          int32_t length = 0;
          int32_t status = core.UnprotectFile(file.c_str(), nullptr);
          if (status == 0) status = core.ReadFileLabel(file.c_str(), &stored, &length);
          if (status == 0 && std::find(labels.begin(), labels.end(),
                                       Bytes(stored, stored + length)) == labels.end()) {
            // The test's own mark for a label that was read without error but is none of the six
            // in labels.
            status = -2;
          }
          core.FreeBuffer(stored);
          shared->reads.fetch_add(1);
          if (status != 0) {
            shared->readFailures.fetch_add(1);
            shared->lastReadStatus.store(status);
          }
        }
      });
      const pid_t one = spawn([&] {
        for (int round = 0; round < kRounds; ++round) {
          if (!a.write(file, round)) shared->writerFailures.fetch_add(1);
        }
      });
      const pid_t two = spawn([&] {
        for (int round = 0; round < kRounds; ++round) {
          // This writer is one round ahead, so two writers of the same alternating kind start on
          // different labels: inPlaceB in the first process, inPlaceA in this one.
          if (!b.write(file, round + 1)) shared->writerFailures.fetch_add(1);
        }
      });
      for (const pid_t writer : {one, two}) {
        int status = 0;
        ::waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
      // Set only after both writers have ended, so the reader keeps reading while they work.
      // Waiting for the reader before this would never return, as nothing else ends its loop.
      shared->stop.store(1);
      int status = 0;
      ::waitpid(reader, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

      EXPECT_EQ(shared->writerFailures.load(), 0) << "every change succeeded";
      EXPECT_EQ(shared->readFailures.load(), 0)
          << "of " << shared->reads.load() << " reads; last status " << std::hex
          << shared->lastReadStatus.load();
      Bytes restored;
      EXPECT_EQ(restoresTo(file, restored), 0);
      EXPECT_TRUE(restored == content);
      EXPECT_NE(std::find(labels.begin(), labels.end(), storedLabel(file)), labels.end());
      // By now all three processes have ended, so a name containing ".seclabel" is a leftover and
      // not a change still under way; shared.sl does not match.
      for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        EXPECT_EQ(entry.path().filename().string().find(".seclabel"), std::string::npos)
            << "left behind: " << entry.path();
      }
    }
  }
  // Only the folder made here is removed; the fallback folder belongs to the fixture.
  if (inMemory) std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace seclabel::testing
