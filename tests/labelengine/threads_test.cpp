// SPDX-License-Identifier: Apache-2.0
// The engine under many threads at once: keys opened, used and closed
// concurrently, a key closed while other threads still call with copies of
// its handle, and the credential device driven from several threads. Every
// result is checked: a wrong byte, a lost update or a handle that reaches
// another key fails the test, not only a crash.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "device.h"
#include "key_objects.h"
#include "keystore.h"
#include "label_engine.h"
#include "platform.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

using labelengine_test::RandomBytes;
using Bytes = std::vector<uint8_t>;

constexpr int kThreads = 8;
constexpr size_t kPlain = LABEL_PLAIN_BLOCK_SIZE;
constexpr size_t kEncoded = LABEL_ENCODED_BLOCK_SIZE;

// Failures seen by worker threads, reported by the main thread afterwards.
class Failures {
 public:
  void add(std::string what) {
    const std::lock_guard<std::mutex> lock(mutex_);
    list_.push_back(std::move(what));
  }
  void report() {
    for (size_t i = 0; i < list_.size() && i < 10; ++i) ADD_FAILURE() << list_[i];
    EXPECT_EQ(list_.size(), 0u) << "failures in the threads";
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> list_;
};

// Runs body(i) on n threads and waits for all of them.
template <typename Body>
void onThreads(int n, Body body) {
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) threads.emplace_back(body, i);
  for (std::thread& thread : threads) thread.join();
}

std::string statusText(const char* call, int32_t status) {
  return std::string(call) + " gave " + std::to_string(status);
}

class EngineThreads : public labelengine_test::EngineHomeTest {};

TEST_F(EngineThreads, KeysBlocksAndHeadersFromManyThreads) {
  constexpr int kRounds = 500;
  constexpr int kKeysAtOnce = 4;  // open together, so many slots are live at once
  const size_t keysBefore = labelengine::OpenKeyCount();
  Failures failures;
  std::vector<std::vector<LabelKeyHandle>> issued(kThreads);

  // The keystore does not exist yet: the first opens race to create it. A
  // key made under a master key that lost that race would not open its own
  // header below, which reads the master key from the keystore again.
  onThreads(kThreads, [&](int t) {
    std::mt19937 rng(static_cast<uint32_t>(t + 1));
    for (int r = 0; r < kRounds; ++r) {
      const auto level = static_cast<uint8_t>((t * 37 + r) % 256);
      LabelKeyHandle keys[kKeysAtOnce] = {};
      for (LabelKeyHandle& key : keys) {
        const int32_t status = label_open_key(&key, level);
        if (status != LABEL_OK) failures.add(statusText("label_open_key", status));
        issued[t].push_back(key);
      }
      for (LabelKeyHandle key : keys) {
        if (key == 0) continue;
        const Bytes plain = RandomBytes(rng, kPlain);
        uint8_t encoded[kEncoded], again[kEncoded], back[kPlain];
        int32_t status = label_encode(key, plain.data(), encoded);
        if (status != LABEL_OK) failures.add(statusText("label_encode", status));
        // Deterministic per key: the same block encodes the same way.
        status = label_encode(key, plain.data(), again);
        if (status != LABEL_OK || std::memcmp(encoded, again, kEncoded) != 0) {
          failures.add("second encoding differs: " + std::to_string(status));
        }
        status = label_decode(key, encoded, back);
        if (status != LABEL_OK || std::memcmp(back, plain.data(), kPlain) != 0) {
          failures.add("decoding does not give the plain block back: " + std::to_string(status));
        }

        // The header of this key opens to the same file key and HeaderInfo.
        Bytes info = RandomBytes(rng, LABEL_HEADER_INFO_SIZE);
        info[LABEL_HEADER_INFO_LEVEL_OFFSET] = level;
        uint8_t header[LABEL_FILE_HEADER_SIZE];
        status = label_compute_header(key, header, info.data());
        if (status != LABEL_OK) failures.add(statusText("label_compute_header", status));
        LabelKeyHandle fileKey = 0;
        uint8_t infoBack[LABEL_HEADER_INFO_SIZE] = {};
        status = label_open_filekey(&fileKey, header, infoBack);
        if (status != LABEL_OK) {
          failures.add(statusText("label_open_filekey", status));
        } else {
          issued[t].push_back(fileKey);
          if (std::memcmp(infoBack, info.data(), info.size()) != 0) {
            failures.add("the header gave another HeaderInfo back");
          }
          status = label_decode(fileKey, encoded, back);
          if (status != LABEL_OK || std::memcmp(back, plain.data(), kPlain) != 0) {
            failures.add("the header's key does not decode the key's block: " +
                         std::to_string(status));
          }
        }
        label_close_key(&fileKey);
      }
      for (LabelKeyHandle& key : keys) {
        const LabelKeyHandle copy = key;
        label_close_key(&key);
        uint8_t block[kEncoded] = {};
        if (copy != 0 && label_encode(copy, block, block) != LABEL_E_BAD_KEY) {
          failures.add("a closed handle still encodes");
        }
      }
    }
  });
  failures.report();

  // No handle was ever given out twice, not even after its slot was reused.
  std::vector<LabelKeyHandle> all;
  for (const auto& list : issued) all.insert(all.end(), list.begin(), list.end());
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "a handle given out twice";
  EXPECT_EQ(std::count(all.begin(), all.end(), LabelKeyHandle{0}), 0);
  EXPECT_EQ(labelengine::OpenKeyCount(), keysBefore) << "every key was closed";
}

// Threads reading the master key while the keystore is replaced: each gets
// the old key or the new one, never anything else, and every read begun once
// the replacement is in place gets the new one.
TEST_F(EngineThreads, AKeystoreReplacedWhileThreadsReadTheKey) {
  const labelengine_test::KeptAtOnce kept;
  const std::string keystore = Path(labelengine::kKeystoreFileName);
  const Bytes before = labelengine_test::KeystoreBytes(0x10);
  const Bytes after = labelengine_test::KeystoreBytes(0x60);
  const std::string oldKey = labelengine_test::KeyOfKeystore(before);
  const std::string newKey = labelengine_test::KeyOfKeystore(after);
  ASSERT_EQ(labelengine::platform::ReplaceFile(keystore, before.data(), before.size()),
            labelengine::platform::FileResult::kOk);
  constexpr int kReadsEachSide = 200;
  std::atomic<int> readsBefore{0};
  std::atomic<bool> replaced{false};
  Failures failures;
  std::thread replacer([&] {
    while (readsBefore.load() < kThreads * kReadsEachSide) std::this_thread::yield();
    // The file clock moves on before the change (see the settle time).
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Windows refuses to replace a file while a reader has it open: tried
    // again until no reader is in the way.
    bool done = false;
    for (int attempt = 0; attempt < 10'000 && !done; ++attempt) {
      done = labelengine::platform::ReplaceFile(keystore, after.data(), after.size()) ==
             labelengine::platform::FileResult::kOk;
      if (!done) std::this_thread::yield();
    }
    if (!done) failures.add("the keystore was not replaced");
    replaced = true;
  });
  onThreads(kThreads, [&](int) {
    int afterCount = 0;
    for (int i = 0; afterCount < kReadsEachSide; ++i) {
      const bool late = replaced.load();
      labelengine::MasterKey key;
      const int32_t status = labelengine::LoadMasterKey(home_, false, &key);
      if (status != LABEL_OK) {
        failures.add(statusText("LoadMasterKey", status));
        break;
      }
      const std::string got = labelengine_test::ToHex(key.data(), key.size());
      if (got != (late ? newKey : oldKey) && (late || got != newKey)) {
        failures.add(std::string(late ? "after" : "during") + " the replacement: " + got);
      }
      if (late) {
        ++afterCount;
      } else if (i < kReadsEachSide) {
        ++readsBefore;
      }
      // Readers that have done their share before the replacement read at a
      // slower pace, so that the replacement finds a moment free of them
      // where the system insists on one.
      if (!late && i >= kReadsEachSide) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  replacer.join();
  failures.report();
}

TEST_F(EngineThreads, AKeyClosedWhileOtherThreadsUseCopiesOfItsHandle) {
  constexpr int kRounds = 300;
  constexpr int kUsers = 4;
  constexpr int kClosers = 2;   // both close their own copy of the handle
  constexpr int kChurners = 2;  // open and close keys, so closed slots are reused
  constexpr int kUsesBeforeClose = 8;
  const size_t keysBefore = labelengine::OpenKeyCount();
  Failures failures;
  std::mt19937 rng(77);

  for (int r = 0; r < kRounds; ++r) {
    LabelKeyHandle shared = 0;
    ASSERT_STATUS(label_open_key(&shared, static_cast<uint8_t>(r)), LABEL_OK);
    const Bytes plain = RandomBytes(rng, kPlain);
    uint8_t expected[kEncoded];
    ASSERT_STATUS(label_encode(shared, plain.data(), expected), LABEL_OK);
    Bytes info(LABEL_HEADER_INFO_SIZE, 0);
    info[LABEL_HEADER_INFO_LEVEL_OFFSET] = static_cast<uint8_t>(r);

    std::atomic<int> uses{0};
    std::atomic<bool> closed{false};
    std::atomic<int64_t> ok{0}, refused{0};
    onThreads(kUsers + kClosers + kChurners, [&](int i) {
      if (i < kUsers) {
        // Until the first refusal every call succeeds with the right bytes;
        // from it on every call is refused.
        bool refusedOnce = false;
        for (int after = 0; after < 10; after += refusedOnce ? 1 : 0) {
          uint8_t encoded[kEncoded], back[kPlain], header[LABEL_FILE_HEADER_SIZE];
          const int32_t statuses[] = {
              label_encode(shared, plain.data(), encoded),
              label_decode(shared, expected, back),
              label_compute_header(shared, header, info.data()),
          };
          for (size_t c = 0; c < std::size(statuses); ++c) {
            if (statuses[c] == LABEL_E_BAD_KEY) {
              refusedOnce = true;
              ++refused;
              continue;
            }
            if (statuses[c] != LABEL_OK) {
              failures.add("call " + std::to_string(c) +
                           statusText(" on a shared handle", statuses[c]));
            } else if (refusedOnce) {
              failures.add("a refused handle worked again");
            } else {
              ++ok;
            }
          }
          if (statuses[0] == LABEL_OK && std::memcmp(encoded, expected, kEncoded) != 0) {
            failures.add("the handle encoded under another key");
          }
          if (statuses[1] == LABEL_OK && std::memcmp(back, plain.data(), kPlain) != 0) {
            failures.add("the handle decoded under another key");
          }
          if (statuses[2] == LABEL_OK &&
              header[LABEL_HDR_LEVEL_OFFSET] != info[LABEL_HEADER_INFO_LEVEL_OFFSET]) {
            failures.add("the handle computed a header of another level");
          }
          ++uses;
        }
      } else if (i < kUsers + kClosers) {
        while (uses < kUsesBeforeClose) std::this_thread::yield();
        LabelKeyHandle copy = shared;
        label_close_key(&copy);
        if (copy != 0) failures.add("label_close_key left the handle set");
        closed = true;
      } else {
        while (!closed) {
          LabelKeyHandle other = 0;
          const int32_t status = label_open_key(&other, static_cast<uint8_t>(r + 1));
          if (status != LABEL_OK) failures.add(statusText("label_open_key", status));
          if (other == shared) failures.add("a closed handle was given out again");
          label_close_key(&other);
        }
      }
    });
    EXPECT_GE(ok.load(), kUsesBeforeClose) << "round " << r << ": calls before the close";
    EXPECT_GE(refused.load(), kUsers) << "round " << r << ": every user saw the close";
  }
  failures.report();
  EXPECT_EQ(labelengine::OpenKeyCount(), keysBefore) << "every key was closed";
}

constexpr char kUser[] = "alice";
constexpr char kPin[] = "483920";

class DeviceThreads : public labelengine_test::EngineHomeTest {
 protected:
  void SetUp() override {
    EngineHomeTest::SetUp();
    labelengine::SetPinIterations(64);
  }
  void TearDown() override {
    UmCloseDevice();
    labelengine::SetPinIterations(labelengine::kDefaultPinIterations);
    EngineHomeTest::TearDown();
  }
  uint32_t retriesLeft() {
    uint8_t raw[LABEL_USER_INFO_SIZE] = {};
    EXPECT_STATUS(UmGetUserInfo(raw), LABEL_OK);
    return labelengine::LoadLe32(raw + 68);
  }
};

TEST_F(DeviceThreads, ImportsOpensAndQueriesFromSeveralThreads) {
  constexpr int kRounds = 10;
  ASSERT_STATUS(UmImportKey(0, 100, 16, kUser, kPin), LABEL_OK);  // enrols
  // What thread t imports into slot t + 1 in round r.
  const auto kindOf = [](int r, int t) { return 1000 * r + t; };
  const auto sizeOf = [](int r, int t) { return 1 + (7 * r + t) % LABEL_DEVICE_KEY_MAX; };
  for (int r = 0; r < kRounds; ++r) {
    Failures failures;
    // Each import rewrites the whole token; the threads open, query and close
    // the device meanwhile.
    onThreads(kThreads, [&](int t) {
      int32_t status = UmImportKey(t + 1, kindOf(r, t), sizeOf(r, t), kUser, kPin);
      if (status != LABEL_OK) failures.add(statusText("UmImportKey", status));
      status = UmOpenDevice(kUser, kPin);
      if (status != LABEL_OK) failures.add(statusText("UmOpenDevice", status));
      uint8_t raw[LABEL_USER_INFO_SIZE] = {};
      status = UmGetUserInfo(raw);
      if (status != LABEL_OK) {
        failures.add(statusText("UmGetUserInfo", status));
      } else if (std::strcmp(reinterpret_cast<const char*>(raw), kUser) != 0 ||
                 labelengine::LoadLe32(raw + 68) != LABEL_DEVICE_MAX_RETRIES) {
        failures.add("UmGetUserInfo gave another user or retry count");
      }
      status = UmCloseDevice();
      // Another thread may have closed it first.
      if (status != LABEL_OK && status != LABEL_E_NOT_OPEN) {
        failures.add(statusText("UmCloseDevice", status));
      }
    });
    failures.report();

    // No import was lost to another thread's rewrite of the token.
    for (int slot = 0; slot <= kThreads; ++slot) {
      int32_t kind = 0;
      uint8_t key[LABEL_DEVICE_KEY_MAX];
      uint32_t size = 0;
      ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, kPin, slot, &kind, key, &size), LABEL_OK);
      EXPECT_EQ(kind, slot == 0 ? 100 : kindOf(r, slot - 1)) << "round " << r << " slot " << slot;
      EXPECT_EQ(size, static_cast<uint32_t>(slot == 0 ? 16 : sizeOf(r, slot - 1)))
          << "round " << r << " slot " << slot;
    }
  }
}

TEST_F(DeviceThreads, EveryConcurrentWrongPinCostsOneRetry) {
  constexpr int kWrong = LABEL_DEVICE_MAX_RETRIES - 1;  // one short of the lock
  ASSERT_STATUS(UmImportKey(0, 1, 32, kUser, kPin), LABEL_OK);
  ASSERT_EQ(retriesLeft(), static_cast<uint32_t>(LABEL_DEVICE_MAX_RETRIES));
  std::atomic<int> badPin{0};
  onThreads(kWrong, [&](int) {
    if (UmOpenDevice(kUser, "000000") == LABEL_E_BAD_PIN) ++badPin;
  });
  EXPECT_EQ(badPin.load(), kWrong);
  EXPECT_EQ(retriesLeft(), 1u) << "a wrong PIN's retry was lost";
  EXPECT_STATUS(UmOpenDevice(kUser, kPin), LABEL_OK);
  EXPECT_EQ(retriesLeft(), static_cast<uint32_t>(LABEL_DEVICE_MAX_RETRIES));
}

}  // namespace
