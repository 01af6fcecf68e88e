// SPDX-License-Identifier: Apache-2.0
// Operations against a lock that another handle holds on the file: writers
// wait for any lock and readers for a writer's, and each gives up after the
// bounded wait with a failure that changes nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "files/file_io.h"
#include "files/replace_label_fixture.h"
#include "platform/file_access.h"

namespace seclabel::testing {
namespace {

TEST_F(ReplaceLabel, OperationsWaitForLocksAndThenGiveUp) {
  // Shortens the bounded wait for the whole test. Eleven combinations are blocked, seven by the
  // exclusive lock and four by the shared one, so at one wait each they cost about 1.65 seconds.
  ScopedEnv wait{"SECLABEL_LOCK_WAIT_MS", "150"};
  const Bytes content = randomBytes(3000, 51);
  Bytes label = exampleLabel();
  const std::string file = protect(content, label);
  const Bytes intact = readWholeFile(file);
  const Bytes sameLevel = relabelFor(file, 200, 3), otherLevel = relabelFor(file, 200, 0x40);

  const struct {
    const char* name;
    bool writes;
    std::function<bool()> run;  // true on success
  } operations[] = {
      {"relabel in place", true,
       [&] {
         Bytes l = sameLevel;
         return core.ReplaceFileLabel(file.c_str(), l.data(), static_cast<int32_t>(l.size())) == 0;
       }},
      {"relabel to another level", true,
       [&] {
         Bytes l = otherLevel;
         return core.ReplaceFileLabel(file.c_str(), l.data(), static_cast<int32_t>(l.size())) == 0;
       }},
      {"reseal", true, [&] { return core.ResealFile(file.c_str()); }},
      {"set the pad count", true, [&] { return core.SetPadCount(file.c_str(), 0); }},
      {"verify", false, [&] { return core.UnprotectFile(file.c_str(), nullptr) == 0; }},
      {"read the label", false,
       [&] { return core.ReadFileLabel(file.c_str(), nullptr, nullptr) == 0; }},
      {"classification level", false,
       [&] {
         // Starting at -1 means that a call which returns 0 without storing a level does not pass
         // for a success.
         int32_t level = -1;
         return core.GetFileClassificationLevel(file.c_str(), &level) == 0 && level == 3;
       }},
  };
  for (const auto held : {platform::LockKind::Exclusive, platform::LockKind::Shared}) {
    const bool exclusive = held == platform::LockKind::Exclusive;
    for (const auto& operation : operations) {
      SCOPED_TRACE(std::string(operation.name) +
                   (exclusive ? " against a writer's lock" : " against a reader's lock"));
      writeWholeFile(file, intact);
      platform::FileHandle other =
          platform::openFileByMode(file.c_str(), exclusive ? platform::OpenMode::ReadWriteExisting
                                                           : platform::OpenMode::ReadExisting);
      ASSERT_NE(other, nullptr);
      ASSERT_TRUE(platform::lockFile(other, held, 0));
      // An exclusive lock stops all seven operations; a shared lock stops the four writers and
      // lets the three readers through, which must then succeed while it is still held.
      const bool blocked = exclusive || operation.writes;
      EXPECT_EQ(operation.run(), !blocked);
      if (blocked) {
        EXPECT_TRUE(readWholeFile(file) == intact) << "nothing changed";
      }
      // Closing the handle gives up the lock, so this has to come before the second run, which
      // proves that the earlier failure was due to the lock alone.
      platform::closeFile(other);
      writeWholeFile(file, intact);
      EXPECT_TRUE(operation.run()) << "once the lock is gone";
    }
  }
}

// Holds the first write of a whole header at offset 0 until released.
struct HeaderPause {
  // The mutex guards the three flags. The condition variable serves both directions: the writer
  // announces paused, and the test announces released.
  std::mutex mutex;
  std::condition_variable changed;
  bool armed = false, paused = false, released = false;
};
HeaderPause headerPause;

uint32_t pausingWrite(files::FileHandle file, const void* buffer, uint32_t count, uint64_t offset) {
  if (offset == 0 && count == kFileHeaderSize) {
    std::unique_lock<std::mutex> lock(headerPause.mutex);
    if (headerPause.armed) {
      // Disarming lets later header writes, such as the second writer's, pass straight through.
      headerPause.armed = false;
      headerPause.paused = true;
      headerPause.changed.notify_all();
      // Waiting gives up the mutex, so the test can set released; the predicate covers spurious
      // wakeups and a release that came first.
      headerPause.changed.wait(lock, [] { return headerPause.released; });
    }
  }
  return files::platformFileOps().writeAt(file, buffer, count, offset);
}

files::FileOps pausingOps() {
  files::FileOps ops = files::platformFileOps();
  ops.writeAt = pausingWrite;
  return ops;
}
const files::FileOps kPausingOps = pausingOps();

// A writer held just before it writes the new header: a second writer and a
// reader wait for it instead of interleaving with it, and then run; the
// later writer's label stands.
TEST_F(ReplaceLabel, AWriterPausedBeforeItsHeaderKeepsOthersWaiting) {
  const Bytes content = randomBytes(9000, 52);
  Bytes first = exampleLabel();
  const std::string original = protect(content, first);
  const Bytes intact = readWholeFile(original);
  const std::string file = path("paused.sl");
  const Bytes inPlace = relabelFor(original, 150, 3), otherLevel = relabelFor(original, 400, 0x40),
              later = relabelFor(original, 200, 3);
  auto relabelTo = [&](const Bytes& label) {
    return [&, label] {
      Bytes copy = label;
      return core.ReplaceFileLabel(file.c_str(), copy.data(), static_cast<int32_t>(copy.size())) ==
             0;
    };
  };
  // Each entry must write a whole header at offset 0, or the wait for paused below would never
  // end. The pad count is the true one, 9000 % 256 = 40 and 256 - 40 = 216, so the content still
  // restores in full.
  const struct {
    const char* name;
    std::function<bool()> run;
  } firsts[] = {
      {"relabel in place", relabelTo(inPlace)},
      {"relabel to another level", relabelTo(otherLevel)},
      {"reseal", [&] { return core.ResealFile(file.c_str()); }},
      {"set the pad count",
       [&] { return core.SetPadCount(file.c_str(), static_cast<uint8_t>(256 - 9000 % 256)); }},
  };
  const struct {
    const char* name;
    std::function<bool()> run;
    bool laterLabelStands;
  } seconds[] = {
      {"a second relabel", relabelTo(later), true},
      {"a verifying reader", [&] { return core.UnprotectFile(file.c_str(), nullptr) == 0; }, false},
  };
  for (const auto& a : firsts) {
    for (const auto& b : seconds) {
      SCOPED_TRACE(std::string(b.name) + " while " + a.name + " is paused");
      writeWholeFile(file, intact);
      {
        std::lock_guard<std::mutex> lock(headerPause.mutex);
        headerPause.armed = true;
        // A released flag left over from the previous round would let the writer run through its
        // pause.
        headerPause.paused = headerPause.released = false;
      }
      files::setFileOpsForTesting(&kPausingOps);
      std::atomic<bool> firstOk{false}, secondOk{false}, secondDone{false};
      std::thread one([&] { firstOk = a.run(); });
      {
        std::unique_lock<std::mutex> lock(headerPause.mutex);
        // The second thread starts only once the first is inside its header write; started
        // earlier, it might take the lock first.
        headerPause.changed.wait(lock, [] { return headerPause.paused; });
      }
      std::thread two([&] {
        secondOk = b.run();
        secondDone = true;
      });
      // Long enough for an unhindered second operation to finish. The lock wait in force here has
      // to outlast this pause, since the second operation is expected to succeed afterwards.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      // This must not be an ASSERT: returning now would destroy two joinable threads, which ends
      // the process.
      EXPECT_FALSE(secondDone.load()) << "ran while the first writer was mid-way";
      {
        std::lock_guard<std::mutex> lock(headerPause.mutex);
        headerPause.released = true;
      }
      headerPause.changed.notify_all();
      one.join();
      two.join();
      // The table is swapped back only after both joins, because either thread may still be
      // writing through it until then.
      files::setFileOpsForTesting(nullptr);
      EXPECT_TRUE(firstOk.load());
      EXPECT_TRUE(secondOk.load());
      Bytes restored;
      EXPECT_EQ(restoresTo(file, restored), 0);
      EXPECT_TRUE(restored == content);
      // After a reader, the label is whatever the first operation left, so only a second relabel
      // has a known result. It also brings a file moved to level 0x40 back to level 3.
      if (b.laterLabelStands) {
        EXPECT_TRUE(storedLabel(file) == later);
      }
    }
  }
}

}  // namespace
}  // namespace seclabel::testing
