// SPDX-License-Identifier: Apache-2.0
// The credential device used by several processes at once, and by one killed
// in the middle of its writes (tests/labelengine/device_worker.cpp does the
// work in the other processes): no import is lost, no wrong PIN goes
// uncounted, the token is always a whole one, and processes creating the
// keystore at once all end with the same key.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bytes.h"
#include "device.h"
#include "keystore.h"
#include "label_engine.h"
#include "platform.h"
#include "test_printers.h"
#include "test_process.h"
#include "test_support.h"

namespace {

using seclabel::test_platform::Process;
using seclabel::test_platform::ProcessEnd;
using seclabel::test_platform::ProcessRequest;

constexpr char kUser[] = "alice";
constexpr char kPin[] = "483920";
constexpr int kDied = 42;  // device_worker's exit status when it ends itself

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

class DeviceProcesses : public labelengine_test::EngineHomeTest {
 protected:
  void SetUp() override {
    EngineHomeTest::SetUp();
    labelengine::SetPinIterations(64);
    gate_ = Path("start");
  }
  void TearDown() override {
    UmCloseDevice();
    labelengine::SetPinIterations(labelengine::kDefaultPinIterations);
    EngineHomeTest::TearDown();
  }

  // Starts a worker that waits for the gate; its standard output goes to a
  // file of its own, read back by Output().
  std::unique_ptr<Process> Start(
      const std::vector<std::string>& args,
      const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {}) {
    ProcessRequest request;
    request.program = DEVICE_WORKER_PATH;
    request.args = {gate_};
    request.args.insert(request.args.end(), args.begin(), args.end());
    request.outputFile = Path(("out" + std::to_string(outputs_.size())).c_str());
    request.environment = environment;
    outputs_.push_back(request.outputFile);
    auto process = std::make_unique<Process>(request);
    EXPECT_TRUE(process->started());
    return process;
  }
  void OpenGate() { std::ofstream(gate_).put('\n'); }
  void CloseGate() { std::filesystem::remove(gate_); }
  // The worker's lines, ended by "\n" alone (Windows' text output adds "\r").
  std::string Output(size_t i) const {
    std::string text = ReadText(outputs_[i]);
    std::erase(text, '\r');
    return text;
  }

  uint32_t Retries() {
    uint8_t raw[LABEL_USER_INFO_SIZE];
    EXPECT_STATUS(UmGetUserInfo(raw), LABEL_OK);
    return labelengine::LoadLe32(raw + 68);
  }

  std::string gate_;
  std::vector<std::string> outputs_;
};

TEST_F(DeviceProcesses, ParallelImportsIntoDistinctSlotsAreAllKept) {
  constexpr int kWorkers = 4, kRounds = 10;
  // The workers enrol the user themselves: the first import creates the token.
  std::vector<std::unique_ptr<Process>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(Start({"import", kUser, kPin, std::to_string(w), std::to_string(kRounds)}));
  }
  OpenGate();
  for (int w = 0; w < kWorkers; ++w) {
    const ProcessEnd end = workers[w]->wait();
    EXPECT_TRUE(end.exited && end.status == 0) << "worker " << w;
    EXPECT_EQ(Output(w), "imports " + std::to_string(kRounds) + " failed 0 lost 0\n")
        << "worker " << w;
  }
  for (int w = 0; w < kWorkers; ++w) {
    int32_t kind = 0;
    uint8_t key[64];
    uint32_t size = 0;
    ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, kPin, w, &kind, key, &size), LABEL_OK);
    EXPECT_EQ(kind, kRounds) << "slot " << w << " holds its last key";
    EXPECT_EQ(size, 16u) << "slot " << w;
  }
}

TEST_F(DeviceProcesses, ParallelWrongGuessesAreEachCounted) {
  constexpr int kWorkers = 6, kGuesses = 3;
  ASSERT_STATUS(UmImportKey(0, 1, 16, kUser, kPin), LABEL_OK);
  std::vector<std::unique_ptr<Process>> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.push_back(Start({"guess", kUser, "10" + std::to_string(w), std::to_string(kGuesses)}));
  }
  OpenGate();
  int badPin = 0, locked = 0, other = 0;
  for (int w = 0; w < kWorkers; ++w) {
    const ProcessEnd end = workers[w]->wait();
    EXPECT_TRUE(end.exited && end.status == 0) << "worker " << w;
    std::istringstream lines(Output(w));
    for (int status; lines >> status;) {
      if (status == LABEL_E_BAD_PIN) {
        ++badPin;
      } else if (status == LABEL_E_LOCKED) {
        ++locked;
      } else {
        ++other;
      }
    }
  }
  // The guess that spends the last retry already answers LABEL_E_LOCKED.
  EXPECT_EQ(badPin, LABEL_DEVICE_MAX_RETRIES - 1);
  EXPECT_EQ(locked, kWorkers * kGuesses - (LABEL_DEVICE_MAX_RETRIES - 1));
  EXPECT_EQ(other, 0);
  EXPECT_EQ(Retries(), 0u);
  EXPECT_STATUS(UmOpenDevice(kUser, kPin), LABEL_E_LOCKED) << "the right PIN after the lock-out";
}

TEST_F(DeviceProcesses, ProcessesCreatingTheKeystoreAtOnceShareOneKey) {
  constexpr int kWorkers = 4;
  // The user's own folder, not yet made: each worker makes it and the
  // keystore in it.
  const std::string base = Path("data");
  const std::vector<std::pair<std::string, std::optional<std::string>>> environment = {
      {"LABEL_ENGINE_HOME", std::nullopt},
      {"XDG_DATA_HOME", base},
      {"LOCALAPPDATA", base},
  };
  std::vector<std::unique_ptr<Process>> workers;
  for (int w = 0; w < kWorkers; ++w) workers.push_back(Start({"master-key"}, environment));
  OpenGate();
  std::string first;
  for (int w = 0; w < kWorkers; ++w) {
    const ProcessEnd end = workers[w]->wait();
    EXPECT_TRUE(end.exited && end.status == 0) << "worker " << w << ": " << Output(w);
    if (w == 0) first = Output(w);
    EXPECT_EQ(Output(w), first) << "worker " << w;
  }
  EXPECT_EQ(first.size(), 2 * 32 + 1u);
  const char sep = seclabel::test_platform::kSeparator;
  EXPECT_TRUE(std::filesystem::exists(base + sep + "seclabel" + sep + "label.keystore"))
      << "made in the user's folder";
  // And a later process finds the same keystore.
  CloseGate();
  auto later = Start({"master-key"}, environment);
  OpenGate();
  EXPECT_TRUE(later->wait().exited);
  EXPECT_EQ(Output(kWorkers), first);
}

// A key read once is kept, and yet a keystore that another process replaces,
// rewrites in place (even with its modification time put back), damages,
// removes or turns into a folder is seen at the very next key.
TEST_F(DeviceProcesses, AKeystoreChangedByAnotherProcessIsSeenAtTheNextKey) {
  struct Case {
    const char* how;
    bool damaged;    // the new bytes fail their check value
    int32_t status;  // of the next load
  };
  const Case cases[] = {
      {"replace", false, LABEL_OK},
      {"rewrite", false, LABEL_OK},
      {"rewrite", true, LABEL_E_KEYSTORE_DAMAGED},
      {"remove", false, LABEL_E_NO_KEYSTORE},
      {"folder", false, LABEL_E_IO},
  };
  const labelengine_test::KeptAtOnce kept;
  const std::string keystore = Path(labelengine::kKeystoreFileName);
  const std::string source = Path("source");
  const std::vector<uint8_t> before = labelengine_test::KeystoreBytes(0x10);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.how) + (c.damaged ? ", damaged" : ""));
    std::error_code ignored;
    std::filesystem::remove_all(keystore, ignored);
    std::vector<uint8_t> after = labelengine_test::KeystoreBytes(0x60);
    if (c.damaged) after[20] ^= 1;
    ASSERT_TRUE(WriteBytes(keystore, before));
    ASSERT_TRUE(WriteBytes(source, after));
    labelengine::MasterKey key;
    for (int use = 0; use < 2; ++use) {  // read, then the kept key
      ASSERT_STATUS(labelengine::LoadMasterKey(home_, false, &key), LABEL_OK);
      ASSERT_EQ(labelengine_test::ToHex(key.data(), key.size()),
                labelengine_test::KeyOfKeystore(before));
    }
    // A change within one step of the file clock after the read is what the
    // settle time guards against; with none here, the change comes later.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    CloseGate();
    auto worker = Start({"keystore", c.how, source});
    OpenGate();
    const ProcessEnd end = worker->wait();
    ASSERT_TRUE(end.exited && end.status == 0) << Output(outputs_.size() - 1);
    EXPECT_STATUS(labelengine::LoadMasterKey(home_, false, &key), c.status);
    if (c.status == LABEL_OK) {
      EXPECT_EQ(labelengine_test::ToHex(key.data(), key.size()),
                labelengine_test::KeyOfKeystore(after));
    }
  }
}

// One operation of the device, run in a worker that ends itself at each step
// of its token writes in turn, from a token in a known state; afterwards the
// token must be whole, and be the one before or the one after.
struct KilledOperation {
  const char* name;
  bool enrolled;                  // a token exists before the operation
  std::vector<std::string> args;  // after "die-at N USER PIN"
  const char* pinAfter;           // the PIN that opens the token after the operation
};

TEST_F(DeviceProcesses, AKillAtEveryTokenWriteLeavesTheOldOrTheNewToken) {
  const std::string tokenPath = Path(labelengine::kTokenFileName);
  ASSERT_STATUS(UmImportKey(0, 5, 16, kUser, kPin), LABEL_OK);
  int32_t kind = 0;
  uint8_t baseKey[64], key[64];
  uint32_t size = 0;
  ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, kPin, 0, &kind, baseKey, &size), LABEL_OK);
  const std::string baseline = ReadText(tokenPath);
  ASSERT_EQ(baseline.size(), 1312u);

  const KilledOperation operations[] = {
      {"import", true, {"import", "1", "7"}, kPin},
      {"enrolling import", false, {"import", "1", "7"}, kPin},
      {"open", true, {"open"}, kPin},
      {"change of PIN", true, {"change", "111222"}, "111222"},
  };
  for (const KilledOperation& op : operations) {
    bool completed = false;
    int kills = 0;
    for (int step = 1; !completed && step < 100; ++step) {
      SCOPED_TRACE(std::string(op.name) + ", ended at step " + std::to_string(step));
      std::filesystem::remove(tokenPath);
      if (op.enrolled) std::ofstream(tokenPath, std::ios::binary) << baseline;
      std::vector<std::string> args = {"die-at", std::to_string(step), kUser, kPin};
      args.insert(args.end(), op.args.begin(), op.args.end());
      OpenGate();
      auto worker = Start(args);
      const ProcessEnd end = worker->wait();
      ASSERT_TRUE(end.exited);
      const std::string output = Output(outputs_.size() - 1);
      if (end.status == 0) {
        completed = true;
        EXPECT_EQ(output, "done 0\n");
      } else {
        ASSERT_EQ(end.status, kDied) << output;
        ++kills;
      }
      uint8_t raw[LABEL_USER_INFO_SIZE];
      const int32_t info = UmGetUserInfo(raw);
      if (!op.enrolled && info == LABEL_E_NO_TOKEN) continue;  // killed before its creation
      ASSERT_STATUS(info, LABEL_OK) << "a whole token";
      const uint32_t retries = labelengine::LoadLe32(raw + 68);
      EXPECT_TRUE(retries == LABEL_DEVICE_MAX_RETRIES ||
                  (!completed && retries == LABEL_DEVICE_MAX_RETRIES - 1))
          << retries << ": a check spends its retry before it answers";
      // The old token opens with the old PIN, the new one with the new PIN.
      const char* pin = op.pinAfter;
      if (labelengine::DeviceReadSlot(kUser, pin, 0, &kind, key, &size) == LABEL_E_BAD_PIN) {
        EXPECT_FALSE(completed) << "a completed change has the new PIN";
        pin = kPin;
      }
      ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, pin, op.enrolled ? 0 : 1, &kind, key, &size),
                    LABEL_OK);
      if (op.enrolled) {
        EXPECT_EQ(kind, 5);
        EXPECT_EQ(std::memcmp(key, baseKey, sizeof key), 0) << "the other slots are kept";
      } else {
        EXPECT_EQ(kind, 7) << "an enrolment is whole or absent";
      }
      if (completed && op.args[0] == "import") {
        ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, pin, 1, &kind, key, &size), LABEL_OK);
        EXPECT_EQ(kind, 7) << "the completed import's key";
      }
    }
    EXPECT_TRUE(completed) << op.name;
    EXPECT_GE(kills, 3) << op.name << ": ended at each step of its writes";
  }
}

}  // namespace
