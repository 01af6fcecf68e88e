// SPDX-License-Identifier: Apache-2.0
// Every writer of a protected file killed (SIGKILL) in a forked child at each
// of its file-changing calls in turn: before, in the middle of and after the
// call; the rollback of such a change killed in its turn; and writers of
// large files killed at random moments. The file is afterwards in its old
// state or in its new one, a reader alone puts it back, and no side file is
// left beside it or in the user's state folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <ostream>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "files/file_io.h"
#include "files/label_fields.h"
#include "files/replace_label_fixture.h"
#include "files/rewrite_journal.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

using files::FileHandle;

enum class KillPoint { Before, Middle, After };

const char* nameOf(KillPoint point) {
  switch (point) {
    case KillPoint::Before:
      return "before";
    case KillPoint::Middle:
      return "in the middle of";
    case KillPoint::After:
      return "after";
  }
  return "?";
}

// One file-changing call of a clean run.
struct Call {
  std::string what;  // for messages
  bool isWrite = false;
};

// The killing layer: counts the calls that change files (writes, truncation,
// flushes, creation and removal of files, folder syncs) and kills the process
// at the chosen one. A write killed in its middle writes its first half.
struct Killer {
  int at = 0;  // 1-based number of the call to die at; 0: never
  KillPoint point = KillPoint::Before;
  int calls = 0;
  bool recording = false;
  std::vector<Call> log;              // the calls, when recording
  std::vector<FileHandle> sideFiles;  // handles of files the operation created
};
Killer killer;

const files::FileOps& real() { return files::platformFileOps(); }

[[noreturn]] void die() {
  ::raise(SIGKILL);
  _exit(99);  // not reached
}

// Counts a call; true when it is the one to die at.
bool chosen(const std::function<std::string()>& what, bool isWrite) {
  ++killer.calls;
  if (killer.recording) killer.log.push_back({what(), isWrite});
  return killer.calls == killer.at;
}

std::string target(FileHandle file) {
  for (FileHandle side : killer.sideFiles) {
    if (side == file) return "a side file";
  }
  return "the file";
}

uint32_t killingWrite(FileHandle file, const void* buffer, uint32_t count, uint64_t offset) {
  const bool now = chosen(
      [&] {
        return "write of " + std::to_string(count) + " bytes at " + std::to_string(offset) +
               " to " + target(file);
      },
      count > 1);
  if (now && killer.point == KillPoint::Before) die();
  if (now && killer.point == KillPoint::Middle) {
    real().writeAt(file, buffer, count / 2, offset);
    die();
  }
  const uint32_t written = real().writeAt(file, buffer, count, offset);
  if (now) die();
  return written;
}

// Any other file-changing call: `call` runs unless the kill comes before it.
template <typename Fn>
auto around(bool now, Fn call) {
  if (now && killer.point != KillPoint::After) die();
  auto result = call();
  if (now) die();
  return result;
}

bool killingTruncate(FileHandle file, uint64_t size) {
  const bool now = chosen(
      [&] { return "truncation of " + target(file) + " to " + std::to_string(size); }, false);
  return around(now, [&] { return real().truncate(file, size); });
}
bool killingFlush(FileHandle file) {
  const bool now = chosen([&] { return "flush of " + target(file); }, false);
  return around(now, [&] { return real().flush(file); });
}
void killingStartWriteback(FileHandle file, uint64_t offset, uint64_t length) {
  const bool now = chosen([&] { return "start of the writeback of " + target(file); }, false);
  around(now, [&] {
    real().startWriteback(file, offset, length);
    return 0;
  });
}
FileHandle killingCreateNew(const char* path) {
  const bool now = chosen([&] { return std::string("creation of ") + path; }, false);
  FileHandle file = around(now, [&] { return real().createNew(path); });
  if (file != nullptr) killer.sideFiles.push_back(file);
  return file;
}
FileHandle killingCreateUnpublished(const char* path, std::string& temporaryName) {
  const bool now = chosen([&] { return std::string("creation of a file for ") + path; }, false);
  FileHandle file = around(now, [&] { return real().createUnpublished(path, temporaryName); });
  if (file != nullptr) killer.sideFiles.push_back(file);
  return file;
}
bool killingPublish(FileHandle file, const std::string& temporaryName, const char* path) {
  const bool now = chosen([&] { return std::string("publication of ") + path; }, false);
  return around(now, [&] { return real().publish(file, temporaryName, path); });
}
void killingClose(FileHandle file) {
  std::erase(killer.sideFiles, file);
  real().close(file);
}
bool killingRemove(const char* path) {
  const bool now = chosen([&] { return std::string("removal of ") + path; }, false);
  return around(now, [&] { return real().remove(path); });
}
bool killingSyncFolder(const char* path) {
  const bool now = chosen([&] { return std::string("sync of the folder of ") + path; }, false);
  return around(now, [&] { return real().syncFolder(path); });
}

const files::FileOps kKillingOps = [] {
  files::FileOps ops = real();
  ops.writeAt = killingWrite;
  ops.truncate = killingTruncate;
  ops.flush = killingFlush;
  ops.startWriteback = killingStartWriteback;
  ops.createNew = killingCreateNew;
  ops.createUnpublished = killingCreateUnpublished;
  ops.publish = killingPublish;
  ops.close = killingClose;
  ops.remove = killingRemove;
  ops.syncFolder = killingSyncFolder;
  return ops;
}();

// What readers see of a protected file.
struct Seen {
  int32_t labelStatus = -1;
  Bytes label;
  int32_t level = -1;
  bool keyOpens = false;
  uint32_t padCount = 0;
  int32_t restoreStatus = -1;
  Bytes restored;
  uint64_t size = 0;
  bool operator==(const Seen&) const = default;
};

std::string describe(const Seen& seen);
void PrintTo(const Seen& seen, std::ostream* out) { *out << describe(seen); }

std::string describe(const Seen& seen) {
  return "label status " + std::to_string(seen.labelStatus) + ", label of " +
         std::to_string(seen.label.size()) + " bytes, level " + std::to_string(seen.level) +
         (seen.keyOpens ? ", padCount " + std::to_string(seen.padCount) : ", no key") +
         ", restore status " + std::to_string(seen.restoreStatus) + " with " +
         std::to_string(seen.restored.size()) + " bytes, file of " + std::to_string(seen.size) +
         " bytes";
}

struct Writer {
  std::string name;
  Bytes original;  // the file before the change
  std::function<bool(const std::string& file)> run;
  Seen after;  // what readers see once the change is done
};

// The kill points of a run that made `calls`: before, in the middle of
// (writes only) and after each call.
std::vector<std::pair<size_t, KillPoint>> killPointsOf(const std::vector<Call>& calls) {
  std::vector<std::pair<size_t, KillPoint>> points;
  for (size_t n = 1; n <= calls.size(); ++n) {
    for (const KillPoint point : {KillPoint::Before, KillPoint::Middle, KillPoint::After}) {
      if (point != KillPoint::Middle || calls[n - 1].isWrite) points.emplace_back(n, point);
    }
  }
  return points;
}

std::string killedAt(const std::vector<Call>& calls, size_t n, KillPoint point) {
  return std::string("killed ") + nameOf(point) + " call " + std::to_string(n) + " of " +
         std::to_string(calls.size()) + ", the " + calls[n - 1].what;
}

// Helpers to kill and observe writers.
class Kills : public ReplaceLabel {
 protected:
  Seen observe(const std::string& file) {
    Seen seen;
    uint8_t* label = nullptr;
    int32_t length = 0;
    seen.labelStatus = core.ReadFileLabel(file.c_str(), &label, &length);
    if (label != nullptr) seen.label.assign(label, label + length);
    core.FreeBuffer(label);
    EXPECT_EQ(core.GetFileClassificationLevel(file.c_str(), &seen.level), 0);
    uint32_t offset = 0;
    KeyHandle key = 0;
    seen.keyOpens = core.OpenFileKey(file.c_str(), &offset, &key, &seen.padCount);
    if (seen.keyOpens) core.OpenOrCloseKey(0, &key, false);
    seen.restoreStatus = restoresTo(file, seen.restored);
    std::filesystem::remove(path("restored" + std::to_string(counter)));
    seen.size = std::filesystem::file_size(file);
    return seen;
  }

  // The plain bytes of the file's last content block, padding included.
  Bytes lastPlainBlock(const std::string& file) {
    uint32_t offset = 0, pad = 0;
    KeyHandle key = 0;
    EXPECT_TRUE(core.OpenFileKey(file.c_str(), &offset, &key, &pad));
    const Bytes bytes = readWholeFile(file);
    Bytes plain(256);
    EXPECT_TRUE(core.CodeBlock(&key, bytes.data() + bytes.size() - 264, plain.data(), false));
    core.OpenOrCloseKey(0, &key, false);
    return plain;
  }

  // Reader-only operations, each of which must put back a file whose change
  // was interrupted; `which` picks one.
  int32_t readerPutsBack(const std::string& file, int which) {
    if (which % 2 == 0) {
      int32_t level = -1;
      return core.GetFileClassificationLevel(file.c_str(), &level);
    }
    uint8_t* label = nullptr;
    const int32_t status = core.ReadFileLabel(file.c_str(), &label, nullptr);
    core.FreeBuffer(label);
    return status;
  }

  // The side files beside the file (but `allowed`, which the test made) and
  // in the state folder.
  std::vector<std::filesystem::path> sideFiles(const std::string& allowed = {}) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      if (entry.path().string() != allowed &&
          entry.path().filename().string().find(".seclabel") != std::string::npos) {
        found.push_back(entry.path());
      }
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(stateHome.path())) {
      if (!entry.is_directory()) found.push_back(entry.path());
    }
    return found;
  }
  // Reports them, and removes them so that one case's leftovers do not
  // change the next.
  void expectNoSideFiles(const std::string& allowed = {}) {
    for (const auto& leftover : sideFiles(allowed)) {
      ADD_FAILURE() << "left behind: " << leftover;
      std::filesystem::remove(leftover);
    }
  }

  // The file-changing calls of `operation` run once without a kill.
  std::vector<Call> callsOf(const std::function<bool()>& operation) {
    killer = Killer{};
    killer.recording = true;
    files::setFileOpsForTesting(&kKillingOps);
    const bool done = operation();
    files::setFileOpsForTesting(nullptr);
    EXPECT_TRUE(done) << "a run without a kill succeeds";
    return killer.log;
  }

  // Runs `operation` in a child process killed at its `n`-th file-changing
  // call; true when it was killed there.
  static bool killedRun(const std::function<bool()>& operation, size_t n, KillPoint point) {
    const pid_t child = ::fork();
    if (child == 0) {
      killer = Killer{};
      killer.at = static_cast<int>(n);
      killer.point = point;
      files::setFileOpsForTesting(&kKillingOps);
      (void)operation();
      _exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  }

  const std::string work = path("work");
};

// Each writer on a small file (four content blocks, the last padded by 24,
// and a label of three blocks): ReplaceFileLabel in every case, ResealFile
// of an untouched file and of one whose content digest is stale, SetPadCount
// to another value and to the same.
class KilledWriters : public Kills {
 protected:
  void SetUp() override {
    content = randomBytes(1000, 41);
    Bytes label = labelOfLength(600);
    const std::string base = protect(content, label);
    original = readWholeFile(base);
    before = observe(base);
    ASSERT_EQ(before.restoreStatus, 0);
    ASSERT_EQ(before.padCount, 24u);

    // Content block 1 replaced by the encoding of other data: the content
    // digest is stale until the file is resealed.
    const Bytes other = randomBytes(256, 42);
    Bytes changedContent = content;
    std::copy(other.begin(), other.end(), changedContent.begin() + 256);
    Bytes stale = original;
    {
      uint32_t offset = 0, pad = 0;
      KeyHandle key = 0;
      ASSERT_TRUE(core.OpenFileKey(base.c_str(), &offset, &key, &pad));
      ASSERT_TRUE(core.CodeBlock(&key, other.data(), stale.data() + offset + 264, true));
      core.OpenOrCloseKey(0, &key, false);
    }
    writeWholeFile(work, stale);
    const Seen staleSeen = observe(work);
    ASSERT_STATUS(staleSeen.restoreStatus, STATUS_CONTENT_MISMATCH);
    ASSERT_TRUE(staleSeen.restored == changedContent);
    Seen resealed = staleSeen;
    files::LabelFieldMap map;
    files::locateLabelFields(label.data(), static_cast<int32_t>(label.size()), map);
    const Bytes digest = opensslSm3(changedContent);
    std::copy(digest.begin(), digest.end(),
              resealed.label.begin() + map.fields[files::LabelFieldMap::kContentDigest].position);
    resealed.restoreStatus = 0;

    // Padding count 0: the last block is restored whole and the content
    // digest no longer matches.
    Seen padZero = before;
    padZero.padCount = 0;
    padZero.restoreStatus = STATUS_CONTENT_MISMATCH;
    padZero.restored.assign(content.begin(), content.begin() + 768);
    const Bytes last = lastPlainBlock(base);
    padZero.restored.insert(padZero.restored.end(), last.begin(), last.end());

    auto relabelling = [&](const std::string& name, uint32_t length, uint8_t level) {
      const Bytes newLabel = relabelFor(base, length, level);
      Seen after = before;
      after.label = newLabel;
      after.level = level;
      const uint64_t blocks = (length + 255) / 256;
      after.size += 264 * (blocks > 3 ? blocks - 3 : 0);  // the file never loses label blocks
      return Writer{"ReplaceFileLabel, " + name, original,
                    [this, newLabel](const std::string& file) {
                      Bytes copy = newLabel;
                      return core.ReplaceFileLabel(file.c_str(), copy.data(),
                                                   static_cast<int32_t>(copy.size())) == 0;
                    },
                    after};
    };
    writers = {
        relabelling("same level, as many blocks", 700, 3),
        relabelling("same level, a shorter label", 300, 3),
        relabelling("same level, a longer label", 1300, 3),
        relabelling("another level", 600, 0x40),
        {"ResealFile, untouched", original,
         [this](const std::string& file) { return core.ResealFile(file.c_str()); }, before},
        {"ResealFile, after a content block changed", stale,
         [this](const std::string& file) { return core.ResealFile(file.c_str()); }, resealed},
        {"SetPadCount, another value", original,
         [this](const std::string& file) { return core.SetPadCount(file.c_str(), 0); }, padZero},
        {"SetPadCount, the same value", original,
         [this](const std::string& file) { return core.SetPadCount(file.c_str(), 24); }, before},
    };
  }

  Bytes content, original;
  Seen before;
  std::vector<Writer> writers;
};

// Each writer killed before, in the middle of and after each of the calls
// with which it changes files, in turn; once with the journal beside the file
// and once with it in the state folder. The file is then the old one, byte
// for byte, or reads as the new one.
TEST_F(KilledWriters, AtEveryFileChangingCall) {
  int killPoints = 0;
  for (const bool inStateFolder : {false, true}) {
    // A folder squatting the name beside the file sends its journal to the
    // state folder.
    const std::string squat = inStateFolder ? work + files::kJournalSuffix : std::string();
    if (inStateFolder) std::filesystem::create_directory(squat);
    for (const Writer& writer : writers) {
      SCOPED_TRACE(writer.name + (inStateFolder ? ", journal in the state folder" : ""));
      const auto change = [&] { return writer.run(work); };
      writeWholeFile(work, writer.original);
      const std::vector<Call> calls = callsOf(change);
      ASSERT_GE(calls.size(), 8u) << "journal, file and commit calls";
      ASSERT_EQ(observe(work), writer.after) << "a run without a kill";
      expectNoSideFiles(squat);

      int olds = 0, news = 0;
      for (const auto& [n, point] : killPointsOf(calls)) {
        SCOPED_TRACE(killedAt(calls, n, point));
        ++killPoints;
        writeWholeFile(work, writer.original);
        ASSERT_TRUE(killedRun(change, n, point)) << "the child reached that call";
        EXPECT_EQ(readerPutsBack(work, killPoints), 0) << "a reader opens the file";
        expectNoSideFiles(squat);
        if (readWholeFile(work) == writer.original) {
          ++olds;
        } else {
          ++news;
          EXPECT_EQ(observe(work), writer.after) << "neither the old file nor the new";
        }
      }
      EXPECT_GT(olds, 0) << "a change killed early leaves the old file";
      EXPECT_GT(news, 0) << "a change killed once its journal is gone leaves the new file";
    }
    if (inStateFolder) std::filesystem::remove(squat);
  }
  RecordProperty("killPoints", killPoints);
}

// A reader that rolls back an interrupted change, killed in its turn at each
// of the calls with which it changes files: the next reader finishes the
// rollback. The interrupted changes are all those that leave a journal;
// killing a change after a call leaves what killing it before the next one
// does, so only the points before and in the middle of its calls are taken.
TEST_F(KilledWriters, RollbackKilledAtEveryFileChangingCall) {
  int killPoints = 0;
  for (const Writer& writer : writers) {
    SCOPED_TRACE(writer.name);
    const auto change = [&] { return writer.run(work); };
    const auto recover = [&] { return readerPutsBack(work, 0) == 0; };
    writeWholeFile(work, writer.original);
    const std::vector<Call> calls = callsOf(change);
    int journalled = 0;
    for (const auto& [n, point] : killPointsOf(calls)) {
      if (point == KillPoint::After) continue;
      SCOPED_TRACE("change " + killedAt(calls, n, point));
      writeWholeFile(work, writer.original);
      ASSERT_TRUE(killedRun(change, n, point));
      // The interrupted state, byte for byte, to start each rollback from.
      const Bytes file = readWholeFile(work);
      std::vector<std::pair<std::filesystem::path, Bytes>> journals;
      for (const auto& name : sideFiles()) journals.emplace_back(name, readWholeFile(name));
      if (journals.empty()) continue;  // nothing to roll back
      ++journalled;
      const auto reinstate = [&] {
        writeWholeFile(work, file);
        for (const auto& [name, bytes] : journals) {
          writeWholeFile(name, bytes);
          std::filesystem::permissions(
              name, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        }
      };

      const std::vector<Call> rollback = callsOf(recover);
      ASSERT_FALSE(rollback.empty());
      EXPECT_TRUE(readWholeFile(work) == writer.original) << "rolled back";
      expectNoSideFiles();
      for (const auto& [m, rollbackPoint] : killPointsOf(rollback)) {
        SCOPED_TRACE("rollback " + killedAt(rollback, m, rollbackPoint));
        ++killPoints;
        reinstate();
        ASSERT_TRUE(killedRun(recover, m, rollbackPoint)) << "the reader reached that call";
        EXPECT_EQ(readerPutsBack(work, killPoints), 0) << "the next reader opens the file";
        expectNoSideFiles();
        EXPECT_TRUE(readWholeFile(work) == writer.original) << "the old file, byte for byte";
      }
    }
    EXPECT_GT(journalled, 0) << "some kills leave a journal";
  }
  RecordProperty("killPoints", killPoints);
}

// A child repeating a change of a file over and over, killed after a random
// delay, a few rounds. A label of megabytes makes every change journal
// megabytes (and ResealFile rewrite them), so that kills land inside the
// change too, not only before it.
class KilledAtRandomMoments : public Kills {
 protected:
  // Runs `rounds` rounds: `prepare` sets the file up, a child repeats
  // `change` until it is killed, and `check` judges the file once a reader
  // has opened it. The delays are spread over a few runs of `change`, timed
  // once here (the time only scales the delays; nothing asserts on it).
  void killRounds(int rounds, const std::function<void()>& prepare,
                  const std::function<bool(int round, int i)>& change,
                  const std::function<void()>& check) {
    prepare();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(change(0, 0));
    const auto once = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::mt19937 random(977);
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      prepare();
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        for (int i = 0;; ++i) {
          if (!change(round, i)) _exit(1);
        }
      }
      std::this_thread::sleep_for(std::chrono::microseconds(random() % (3 * once + 1)));
      ::kill(child, SIGKILL);
      int status = 0;
      ::waitpid(child, &status, 0);
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child changed the file without failing until killed";
      EXPECT_EQ(readerPutsBack(work, round), 0) << "a reader opens the file";
      expectNoSideFiles();
      check();
    }
  }
};

// ResealFile of a file whose content digest is stale: until the first reseal
// is done the file is the stale one byte for byte; afterwards it restores
// with result 0 and a label holding the new digest.
TEST_F(KilledAtRandomMoments, ResealFile) {
  const Bytes content = randomBytes((1u << 20) + 1000, 43);
  Bytes label = labelOfLength(2u << 20);
  const std::string base = protect(content, label);
  Bytes stale = readWholeFile(base);
  const Bytes other = randomBytes(256, 44);
  Bytes changedContent = content;
  std::copy(other.begin(), other.end(), changedContent.begin() + 256);
  {
    uint32_t offset = 0, pad = 0;
    KeyHandle key = 0;
    ASSERT_TRUE(core.OpenFileKey(base.c_str(), &offset, &key, &pad));
    ASSERT_TRUE(core.CodeBlock(&key, other.data(), stale.data() + offset + 264, true));
    core.OpenOrCloseKey(0, &key, false);
  }
  writeWholeFile(work, stale);
  Seen resealed = observe(work);
  ASSERT_STATUS(resealed.restoreStatus, STATUS_CONTENT_MISMATCH);
  ASSERT_TRUE(resealed.restored == changedContent);
  files::LabelFieldMap map;
  files::locateLabelFields(label.data(), static_cast<int32_t>(label.size()), map);
  const Bytes digest = opensslSm3(changedContent);
  std::copy(digest.begin(), digest.end(),
            resealed.label.begin() + map.fields[files::LabelFieldMap::kContentDigest].position);
  resealed.restoreStatus = 0;

  int olds = 0;
  killRounds(
      10, [&] { writeWholeFile(work, stale); },
      [&](int, int) { return core.ResealFile(work.c_str()); },
      [&] {
        if (readWholeFile(work) == stale) {
          ++olds;
        } else {
          EXPECT_EQ(observe(work), resealed) << "neither the stale file nor the resealed one";
        }
      });
  RecordProperty("killedBeforeTheFirstResealWasDone", olds);
}

// SetPadCount cycling through several values: the file always reads as it
// does with one of them set.
TEST_F(KilledAtRandomMoments, SetPadCount) {
  const Bytes content = randomBytes(1000, 45);  // the last block padded by 24
  Bytes label = labelOfLength(2u << 20);
  const Bytes original = readWholeFile(protect(content, label));
  const uint8_t values[] = {0, 24, 255, 100};
  std::map<uint32_t, Seen> withValue;
  for (const uint8_t value : values) {
    writeWholeFile(work, original);
    ASSERT_TRUE(core.SetPadCount(work.c_str(), value));
    withValue[value] = observe(work);
    ASSERT_EQ(withValue[value].padCount, value);
    ASSERT_EQ(withValue[value].restoreStatus, value == 24 ? 0 : STATUS_CONTENT_MISMATCH);
  }

  writeWholeFile(work, original);
  killRounds(
      10, [] {},
      [&](int round, int i) {
        return core.SetPadCount(work.c_str(), values[(round + i) % std::size(values)]);
      },
      [&] {
        const Seen seen = observe(work);
        const auto expected = withValue.find(seen.padCount);
        ASSERT_NE(expected, withValue.end()) << "a padCount that was set: " << describe(seen);
        EXPECT_EQ(seen, expected->second);
      });
}

}  // namespace
}  // namespace seclabel::testing
