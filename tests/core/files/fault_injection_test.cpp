// SPDX-License-Identifier: Apache-2.0
// Every read and write of an operation, made to come up short in turn: the
// operation reports the failure, and every file and key it opened is closed.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>

#include "engine/label_engine_api.h"
#include "files/fault_layer.h"
#include "files/file_io.h"
#include "files/label_fields.h"
#include "platform/file_access.h"
#include "support/core_fixture.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

using namespace fault_layer;

// Key accounting through the engine table.
engine::LabelOpenKeyFn realOpenKey;
engine::LabelOpenFileKeyFn realOpenFileKey;
engine::LabelCloseKeyFn realCloseKey;

// A key counts only when the real call reports 0, so a failed open adds nothing that a close would
// have to balance.
int32_t countingOpenKey(KeyHandle* key, uint8_t level) {
  const int32_t status = realOpenKey(key, level);
  if (status == 0) ++faults.liveKeys;
  return status;
}
int32_t countingOpenFileKey(KeyHandle* key, const uint8_t* header, uint8_t* info) {
  const int32_t status = realOpenFileKey(key, header, info);
  if (status == 0) ++faults.liveKeys;
  return status;
}
// The handle is examined before the real close gets the pointer and could change it. Zero handles
// are not counted, so a close after a failed open cannot push liveKeys down and hide a leaked key.
void countingCloseKey(KeyHandle* key) {
  if (key != nullptr && *key != 0) --faults.liveKeys;
  realCloseKey(key);
}

class FaultInjection : public CoreTest {
 protected:
  void SetUp() override {
    engine::LabelEngineApi& api = engine::labelEngineApi;
    // The real pointers are saved before the table is overwritten; in the other order each
    // counting function would call itself without end.
    realOpenKey = api.label_open_key;
    realOpenFileKey = api.label_open_filekey;
    realCloseKey = api.label_close_key;
    api.label_open_key = countingOpenKey;
    api.label_open_filekey = countingOpenFileKey;
    api.label_close_key = countingCloseKey;
    files::setFileOpsForTesting(&kFaultyOps);
  }
  void TearDown() override {
    files::setFileOpsForTesting(nullptr);
    engine::LabelEngineApi& api = engine::labelEngineApi;
    api.label_open_key = realOpenKey;
    api.label_open_filekey = realOpenFileKey;
    api.label_close_key = realCloseKey;
  }

  // Runs `operation` once without faults to count its calls, then once per
  // call with that call failing. `prepare` restores the files before each run;
  // `check` judges the result of a run whose n-th call failed.
  void everyFault(const std::function<void()>& prepare, const std::function<int32_t()>& operation,
                  const std::function<void(int32_t)>& check) {
    prepare();
    // Cleared after prepare, so that calls made while restoring the files do not shift the
    // numbering of the operation's own.
    faults = Faults{};
    ASSERT_EQ(operation(), 0) << "runs cleanly without faults";
    // The operation has to make the same calls on each run up to the fault, or the clean count
    // would not cover every position. With a total of 5 it runs six times: once cleanly, then with
    // failAt 1 to 5.
    const int total = faults.calls;
    ASSERT_GE(total, 2);
    for (int n = 1; n <= total; ++n) {
      prepare();
      faults = Faults{};
      faults.failAt = n;
      const int32_t result = operation();
      // The trace is built after the run because failedWasWrite and failedOffset are set only when
      // the fault strikes.
      SCOPED_TRACE("call " + std::to_string(n) + " of " + std::to_string(total) +
                   (faults.failedWasWrite ? " (write at " : " (read at ") +
                   std::to_string(faults.failedOffset) + ")");
      check(result);
      // Closes are subtracted unconditionally, so a file closed twice shows as -1, just as a
      // forgotten one shows as 1.
      EXPECT_EQ(faults.openFiles, 0) << "every file closed";
      EXPECT_EQ(faults.liveKeys, 0) << "every key closed";
    }
  }

  // Content larger than one window, so that the streams make several calls.
  const Bytes content = randomBytes(2'500'000, 21);
};

TEST_F(FaultInjection, ProtectFile) {
  const std::string source = path("source");
  writeWholeFile(source, content);
  Bytes label = labelOfLength(600);
  everyFault([] {},
             [&] {
               return core.ProtectFile(source.c_str(), path("dest").c_str(), label.data(),
                                       static_cast<int32_t>(label.size()), nullptr);
             },
             [](int32_t status) { EXPECT_STATUS(status, ERR_FILE_IO); });
}

TEST_F(FaultInjection, UnprotectFileAndReadFileLabel) {
  Bytes label = labelOfLength(600);
  files::setFileOpsForTesting(nullptr);
  const std::string file = protect(content, label);
  files::setFileOpsForTesting(&kFaultyOps);
  // A block that cannot be read is a failure, never the end of the content.
  auto unprotectCheck = [&](int32_t status) { EXPECT_STATUS(status, ERR_FILE_IO); };
  everyFault([] {}, [&] { return core.UnprotectFile(file.c_str(), path("out").c_str()); },
             unprotectCheck);
  everyFault([] {}, [&] { return core.UnprotectFile(file.c_str(), nullptr); }, unprotectCheck);
  everyFault([] {},
             [&] {
               uint8_t* buffer = nullptr;
               const int32_t status = core.ReadFileLabel(file.c_str(), &buffer, nullptr);
               // Status and buffer must agree: a failed read leaves the pointer null, and
               // FreeBuffer then receives that null.
               EXPECT_EQ(status == 0, buffer != nullptr);
               core.FreeBuffer(buffer);
               return status;
             },
             [](int32_t status) { EXPECT_STATUS(status, ERR_FILE_IO); });
}

TEST_F(FaultInjection, ResealAndSetPadCount) {
  Bytes label = labelOfLength(600);
  files::setFileOpsForTesting(nullptr);
  const std::string original = protect(content, label);
  const Bytes intact = readWholeFile(original);
  files::setFileOpsForTesting(&kFaultyOps);
  const std::string file = path("work");
  // Both operations change the file itself, and a failed write still stores half its bytes, so
  // each run needs the intact copy back. The real layer is in place meanwhile, which keeps the
  // rewrite out of the fault counters.
  auto prepare = [&] {
    files::setFileOpsForTesting(nullptr);
    writeWholeFile(file, intact);
    files::setFileOpsForTesting(&kFaultyOps);
  };
  // everyFault takes 0 as success, so the bool results are mapped to 0 and -1.
  everyFault(
      prepare, [&] { return core.ResealFile(file.c_str()) ? 0 : -1; },
      [](int32_t status) { EXPECT_EQ(status, -1); });
  everyFault(
      prepare, [&] { return core.SetPadCount(file.c_str(), 24) ? 0 : -1; },
      [](int32_t status) { EXPECT_EQ(status, -1); });
}

}  // namespace
}  // namespace seclabel::testing

namespace seclabel::testing {
namespace {

// Relabelling with any one read or write failing: the operation reports it,
// and the file restores afterwards to its old label and content or to its new
// ones, with nothing left beside it.
TEST_F(FaultInjection, ReplaceFileLabel) {
  Bytes oldLabel = labelOfLength(600);
  files::setFileOpsForTesting(nullptr);
  const std::string original = protect(content, oldLabel);
  const Bytes intact = readWholeFile(original);
  const std::string file = path("work");

  // Copies the 32 bytes of field 9 from the old label into the new one. The check compares the
  // stored label with the row's label byte for byte, so the row must already carry the digest that
  // belongs to this content.
  auto withDigest = [&](Bytes label) {
    files::LabelFieldMap from, to;
    files::locateLabelFields(oldLabel.data(), static_cast<int32_t>(oldLabel.size()), from);
    files::locateLabelFields(label.data(), static_cast<int32_t>(label.size()), to);
    std::memcpy(label.data() + to.fields[9].position, oldLabel.data() + from.fields[9].position,
                32);
    return label;
  };
  // Label blocks hold 256 bytes each: lengths 600 and 700 both take 3 blocks, so the content can
  // stay where it is, while 1300 takes 6 and pushes the content back by three blocks.
  const struct {
    const char* reason;
    Bytes label;
  } rows[] = {
      {"in place: same level, same blocks", withDigest(labelOfLength(700))},
      {"content moved: a longer label", withDigest(labelOfLength(1300))},
      {"content re-encoded: another level", withDigest(labelOfLength(600, 0x40))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    auto prepare = [&] {
      files::setFileOpsForTesting(nullptr);
      writeWholeFile(file, intact);
      files::setFileOpsForTesting(&kFaultyOps);
    };
    auto check = [&](int32_t status) {
      EXPECT_NE(status, 0);
      // The check reads through the real layer, so it neither meets a fault nor disturbs
      // openFiles. Keys are still counted through the engine table, so those opened here must be
      // closed as well.
      files::setFileOpsForTesting(nullptr);
      const std::string out = path("restored");
      EXPECT_EQ(core.UnprotectFile(file.c_str(), out.c_str()), 0);
      EXPECT_TRUE(readWholeFile(out) == content);
      uint8_t* stored = nullptr;
      int32_t length = 0;
      // A failure here leaves only this lambda; the next prepare puts the faulty layer back.
      ASSERT_EQ(core.ReadFileLabel(file.c_str(), &stored, &length), 0);
      const Bytes label(stored, stored + length);
      core.FreeBuffer(stored);
      EXPECT_TRUE(label == oldLabel || label == row.label) << "old or new label";
      for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_EQ(entry.path().filename().string().find(".seclabel"), std::string::npos)
            << entry.path();
      }
      files::setFileOpsForTesting(&kFaultyOps);
    };
    everyFault(
        prepare,
        [&] {
          // The call takes a writable label, so each run gets its own copy and row.label stays fit
          // for comparison.
          Bytes label = row.label;
          return core.ReplaceFileLabel(file.c_str(), label.data(),
                                       static_cast<int32_t>(label.size()));
        },
        check);
  }
}

}  // namespace
}  // namespace seclabel::testing
