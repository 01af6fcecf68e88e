// SPDX-License-Identifier: Apache-2.0
// A core object with its own engine home, user key folder and configuration
// file, and device functions of the engine that can be counted or replaced.
#ifndef SECLABEL_TESTS_CORE_CONFIG_CONFIG_FIXTURE_H_
#define SECLABEL_TESTS_CORE_CONFIG_CONFIG_FIXTURE_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/encodings.h"
#include "engine/label_engine_api.h"
#include "support/core_fixture.h"

namespace seclabel::testing {

// What the device functions were asked, and what a replaced one answers.
struct DeviceCalls {
  int openCalls = 0;
  int importCalls = 0;
  int userInfoCalls = 0;
  std::string openedUser, openedPin;
  int32_t forcedStatus = 0;
};
inline DeviceCalls deviceCalls;
inline engine::LabelEngineApi realEngine{};

inline int32_t countingOpenDevice(const char* user, const char* pin) {
  ++deviceCalls.openCalls;
  deviceCalls.openedUser = user != nullptr ? user : "(null)";
  deviceCalls.openedPin = pin != nullptr ? pin : "(null)";
  return realEngine.UmOpenDevice(user, pin);
}
inline int32_t countingImportKey(int32_t a1, int32_t a2, int32_t a3, const char* user,
                                 const char* pin) {
  ++deviceCalls.importCalls;
  return realEngine.UmImportKey(a1, a2, a3, user, pin);
}
inline int32_t countingUserInfo(uint8_t* info) {
  ++deviceCalls.userInfoCalls;
  return realEngine.UmGetUserInfo(info);
}
inline int32_t forcedImportKey(int32_t, int32_t, int32_t, const char*, const char*) {
  ++deviceCalls.importCalls;
  return deviceCalls.forcedStatus;
}
inline int32_t forcedOpenDevice(const char*, const char*) { return deviceCalls.forcedStatus; }

// The current folder is `folder` while this lives.
class CurrentFolder {
 public:
  explicit CurrentFolder(const std::string& folder) : saved_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~CurrentFolder() { std::filesystem::current_path(saved_); }
  CurrentFolder(const CurrentFolder&) = delete;
  CurrentFolder& operator=(const CurrentFolder&) = delete;

 private:
  std::filesystem::path saved_;
};

class ConfigTest : public CoreTest {
 protected:
  ConfigTest() {
    // The core object above has just filled the table from the real engine.
    realEngine = engine::labelEngineApi;
    deviceCalls = DeviceCalls{};
    engine::labelEngineApi.UmOpenDevice = countingOpenDevice;
    engine::labelEngineApi.UmImportKey = countingImportKey;
    engine::labelEngineApi.UmGetUserInfo = countingUserInfo;
  }
  void SetUp() override {
    ASSERT_NE(realEngine.UmImportKey, nullptr) << "the reference engine lies beside the tests";
  }
  ~ConfigTest() override {
    if (realEngine.UmCloseDevice != nullptr) realEngine.UmCloseDevice();
    engine::labelEngineApi = realEngine;
  }

  // The stored form of a text: Base64 of its bytes after XorByIndex.
  static std::string storedForm(std::string text) {
    config::XorByIndex(text);
    return config::Base64Encode(text);
  }

  ScopedEnv userHome{"HOME", dir.file("home").c_str()};
  ScopedEnv keyHome{"XDG_CONFIG_HOME", dir.file("xdg").c_str()};
  ScopedEnv debug{"SECLABEL_DEBUG", nullptr};
  std::string ini = dir.file("Tavelin.ini");
};

}  // namespace seclabel::testing

#endif  // SECLABEL_TESTS_CORE_CONFIG_CONFIG_FIXTURE_H_
