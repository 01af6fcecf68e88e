// SPDX-License-Identifier: Apache-2.0
// A program that works on the credential device of the engine home it is
// given (LABEL_ENGINE_HOME), for the tests that run several processes at once
// or kill one in the middle of its work. It waits until the file named by its
// first argument exists, so that all workers start together, then:
//
//   GATE import USER PIN SLOT ROUNDS  imports ROUNDS keys into SLOT, the r-th
//                                     of kind r, and reads each back at once;
//                                     prints "imports I failed F lost L"
//   GATE guess USER PIN COUNT         COUNT opens with PIN; prints each status
//   GATE master-key                   the keystore's master key, created when
//                                     missing; prints its SM3 digest in hex
//   GATE die-at N USER PIN OP ...     runs one operation and ends the process
//                                     abruptly at the N-th step of its token
//                                     writes (exit status kDied); prints
//                                     "done STATUS" when it has fewer steps.
//       OP: import SLOT KIND | open | change NEWPIN
//   GATE keystore HOW SOURCE          changes the home's keystore: "replace"
//                                     puts SOURCE's bytes in its place by a
//                                     rename, "rewrite" writes them into it
//                                     and puts back its modification time,
//                                     "remove" removes it and "folder" puts a
//                                     folder in its place; prints "changed"
//
// Statuses are printed in decimal, one per line.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "device.h"
#include "keystore.h"
#include "label_engine.h"
#include "platform.h"
#include "sm3.h"

namespace {

constexpr int kDied = 42;
constexpr int kUsage = 2;

int g_dieAt = 0;
int g_steps = 0;

void DieAtStep(const char* /*step*/) {
  if (++g_steps == g_dieAt) std::_Exit(kDied);
}

void WaitForGate(const char* gate) {
  std::error_code ignored;
  while (!std::filesystem::exists(gate, ignored)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int Import(const char* user, const char* pin, int slot, int rounds) {
  int failed = 0, lost = 0;
  for (int round = 1; round <= rounds; ++round) {
    if (labelengine::DeviceImportKey(slot, round, 16, user, pin) != LABEL_OK) {
      ++failed;
      continue;
    }
    int32_t kind = 0;
    uint8_t key[64];
    uint32_t size = 0;
    if (labelengine::DeviceReadSlot(user, pin, slot, &kind, key, &size) != LABEL_OK ||
        kind != round || size != 16) {
      ++lost;
    }
  }
  std::printf("imports %d failed %d lost %d\n", rounds, failed, lost);
  return 0;
}

int Guess(const char* user, const char* pin, int count) {
  for (int i = 0; i < count; ++i) std::printf("%d\n", labelengine::DeviceOpen(user, pin));
  return 0;
}

int MasterKey() {
  labelengine::MasterKey key;
  const int32_t status = labelengine::LoadMasterKeyFromHome(true, &key);
  if (status != LABEL_OK) {
    std::printf("status %d\n", status);
    return 1;
  }
  uint8_t digest[labelengine::kSm3DigestSize];
  labelengine::Sm3Digest(key.data(), key.size(), digest);
  for (const uint8_t b : digest) std::printf("%02x", b);
  std::printf("\n");
  return 0;
}

int DieAt(int argc, char** argv) {
  if (argc < 6) return kUsage;
  g_dieAt = std::atoi(argv[2]);
  const char* user = argv[3];
  const char* pin = argv[4];
  const std::string op = argv[5];
  labelengine::platform::SetStepHook(DieAtStep);
  int32_t status;
  if (op == "import" && argc == 8) {
    status = labelengine::DeviceImportKey(std::atoi(argv[6]), std::atoi(argv[7]), 16, user, pin);
  } else if (op == "open" && argc == 6) {
    status = labelengine::DeviceOpen(user, pin);
  } else if (op == "change" && argc == 7) {
    status = labelengine::DeviceChangePin(user, pin, argv[6]);
  } else {
    return kUsage;
  }
  labelengine::platform::SetStepHook(nullptr);
  std::printf("done %d\n", status);
  return 0;
}

int ChangeKeystore(const std::string& how, const char* source) {
  std::string home;
  if (!labelengine::platform::HomeVariable(&home)) return kUsage;
  const std::filesystem::path path = std::filesystem::path(home) / labelengine::kKeystoreFileName;
  std::ifstream in(source, std::ios::binary);
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  std::error_code ec;
  if (how == "replace") {
    if (labelengine::platform::ReplaceFile(path.string(), bytes.data(), bytes.size()) !=
        labelengine::platform::FileResult::kOk) {
      return 1;
    }
  } else if (how == "rewrite") {
    const auto modified = std::filesystem::last_write_time(path, ec);
    if (ec) return 1;
    {
      std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
      if (!out.flush()) return 1;
    }
    std::filesystem::last_write_time(path, modified, ec);
    if (ec) return 1;
  } else if (how == "remove") {
    if (!std::filesystem::remove(path, ec)) return 1;
  } else if (how == "folder") {
    if (!std::filesystem::remove(path, ec) || !std::filesystem::create_directory(path, ec)) {
      return 1;
    }
  } else {
    return kUsage;
  }
  std::printf("changed\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return kUsage;
  labelengine::SetPinIterations(64);
  WaitForGate(argv[1]);
  const std::string command = argv[2];
  if (command == "import" && argc == 7) {
    return Import(argv[3], argv[4], std::atoi(argv[5]), std::atoi(argv[6]));
  }
  if (command == "guess" && argc == 6) return Guess(argv[3], argv[4], std::atoi(argv[5]));
  if (command == "master-key" && argc == 3) return MasterKey();
  if (command == "die-at") return DieAt(argc - 1, argv + 1);
  if (command == "keystore" && argc == 5) return ChangeKeystore(argv[3], argv[4]);
  return kUsage;
}
