// SPDX-License-Identifier: Apache-2.0
// The configuration and credential operations that use others of the object
// reach them through the object's own table: an object that replaces
// InitConfigPath, GetStoredCredentials or OpenDevice has its own versions used,
// and the path is derived only when an operation needs it.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "config/credentials.h"
#include "config_fixture.h"
#include "platform/module.h"
#include "platform/profile.h"

namespace seclabel::testing {
namespace {

using namespace std::string_literals;

// Differs from what a stored entry would give in the first test, where no file is written: seeing
// this name in a call shows it came from the replaced operation.
constexpr char kReplacedUser[] = "bob";
constexpr char kReplacedPin[] = "24681357";

// Records the calls that reach the replaced operations.
class RecordingCore : public zMackSecLabelCore {
 public:
  // Kept in call order and with the arguments in the text, so one comparison with the expected
  // list checks the order, the values and that nothing else was called.
  std::vector<std::string> calls;
  std::string derivedPath;          // what InitConfigPath makes the path
  bool replaceCredentials = false;  // GetStoredCredentials and OpenDevice replaced
  // Returned by the replaced GetStoredCredentials; used only while replaceCredentials is set.
  bool storedAnswer = true;
  // Returned by the replaced OpenDevice, where 0 stands for success.
  int32_t openAnswer = 0;

  // The handle is compared with this library's own module, so a caller that passes another handle
  // shows up as a different entry in calls.
  void InitConfigPath(void* moduleHandle) override {
    calls.push_back(moduleHandle == platform::ownModule() ? "InitConfigPath(own module)"
                                                          : "InitConfigPath(another module)");
    // Sets the path as a real derivation would, so the operation that asked can go on and use it.
    SetConfigPath(derivedPath);
  }
  bool GetStoredCredentials(char* userNameOut, char* pinOut) override {
    // The path tests leave the flag off: there the library's own reading runs, with only
    // InitConfigPath replaced.
    if (!replaceCredentials) return zMackSecLabelCore::GetStoredCredentials(userNameOut, pinOut);
    calls.push_back("GetStoredCredentials");
    // The outputs are filled even when the answer is false. A caller that went by the buffers and
    // not by the answer would then try to open the device and be caught by the calls list.
    std::strcpy(userNameOut, kReplacedUser);
    std::strcpy(pinOut, kReplacedPin);
    return storedAnswer;
  }
  int32_t OpenDevice(const char* userName, const char* pin) override {
    if (!replaceCredentials) return zMackSecLabelCore::OpenDevice(userName, pin);
    calls.push_back("OpenDevice("s + userName + ", " + pin + ")");
    return openAnswer;
  }
};

// A table entry is a plain function pointer and can hold no state, so its answer lies in a
// variable that the rows set before the call.
int32_t userInfoAnswer = 0;
int32_t answeringUserInfo(uint8_t*) { return userInfoAnswer; }

using Calls = std::vector<std::string>;

class ObjectTable : public ConfigTest {
 protected:
  // Each object's construction loads the engine table again: the replaced
  // entries go back in after it.
  void replaceEngineEntries() {
    // Answers with deviceCalls.forcedStatus, which lets a row choose whether the engine accepts
    // the import.
    engine::labelEngineApi.UmImportKey = forcedImportKey;
    engine::labelEngineApi.UmOpenDevice = countingOpenDevice;
    engine::labelEngineApi.UmGetUserInfo = answeringUserInfo;
  }
  // Reads the file through the profile service and not through a core object, so what is checked
  // is the text as stored. A missing file or key gives empty text.
  std::string value(const std::string& file, const char* key) {
    char buffer[4096] = {};
    platform::readProfileString("CONFIG", key, "", buffer, sizeof buffer, file.c_str());
    return buffer;
  }
};

TEST_F(ObjectTable, OpeningWithStoredCredentialsGoesThroughTheObjectsOwnOperations) {
  // The second entry holds the replaced name and PIN, so it matches only if OpenDevice receives
  // what GetStoredCredentials gave.
  const Calls both{"GetStoredCredentials",
                   "OpenDevice("s + kReplacedUser + ", " + kReplacedPin + ")"};
  struct Row {
    const char* reason;
    bool engineHasUserInfo;
    int32_t userInfo;  // UmGetUserInfo's answer: 0 when a device is there
    bool stored;       // the object's GetStoredCredentials answer
    // 0 lets the opening succeed; the refusing row's 0x80020010 must turn the result to false.
    int32_t open;      // the object's OpenDevice answer
    bool expected;
    Calls calls;
  };
  const Row rows[] = {
      {"opens with what the object's own GetStoredCredentials gives", true, 0, true, 0, true, both},
      {"the object's own OpenDevice refusing fails it", true, 0, true,
       static_cast<int32_t>(0x80020010u), false, both},
      {"nothing stored: no open attempt", true, 0, false, 0, false, {"GetStoredCredentials"}},
      {"no device: the object is not asked",
       true,
       static_cast<int32_t>(0x80020011u),
       true,
       0,
       false,
       {}},
      {"no UmGetUserInfo in the engine: the object is not asked", false, 0, true, 0, false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // The order matters: construction loads the table, the replacements go in after it, and only
    // then is UmGetUserInfo cleared. Any other order would undo a row's setting.
    RecordingCore object;
    replaceEngineEntries();
    if (!row.engineHasUserInfo) engine::labelEngineApi.UmGetUserInfo = nullptr;
    userInfoAnswer = row.userInfo;
    object.replaceCredentials = true;
    object.storedAnswer = row.stored;
    object.openAnswer = row.open;
    // The counters are shared between rows, so they start afresh here.
    deviceCalls = DeviceCalls{};

    EXPECT_EQ(object.OpenDeviceWithStoredCredentials(), row.expected);
    EXPECT_EQ(object.calls, row.calls);
    // The replaced OpenDevice does not go on to the engine, so a count above zero would mean that
    // the object's own version was passed by.
    EXPECT_EQ(deviceCalls.openCalls, 0) << "the engine's UmOpenDevice only through OpenDevice";
  }
}

TEST_F(ObjectTable, TheConfigurationPathIsDerivedThroughInitConfigPathOnlyWhenNeeded) {
  const std::string derived = dir.file("derived.ini");
  const Calls derives{"InitConfigPath(own module)"};
  // ImportWithoutPin and ReadWithoutOutputs pass a null pointer, to show that such calls end
  // before the path is derived.
  enum class Operation { Import, ImportWithoutPin, Read, ReadWithoutOutputs };
  struct Row {
    const char* reason;
    bool pathSet;  // SetConfigPath(ini) first; else the path is empty
    Operation operation;
    int32_t importStatus;  // the engine's UmImportKey answer
    bool expected;
    Calls calls;
    const char* fileWritten;  // "derived", "ini" or nullptr
  };
  const Row rows[] = {
      {"an import with no path derives it, and stores there", false, Operation::Import, 0, true,
       derives, "derived"},
      {"an import with a path set uses it as it is", true, Operation::Import, 0, true, {}, "ini"},
      {"an import the engine refuses never asks for the path",
       false,
       Operation::Import,
       static_cast<int32_t>(0x80020001u),
       false,
       {},
       nullptr},
      {"an import without a PIN is refused before the engine and the path",
       false,
       Operation::ImportWithoutPin,
       0,
       false,
       {},
       nullptr},
      {"reading with no path derives it, and reads from there", false, Operation::Read, 0, true,
       derives, nullptr},
      {"reading with a path set uses it as it is", true, Operation::Read, 0, false, {}, nullptr},
      {"reading into null outputs gives false without asking for the path",
       false,
       Operation::ReadWithoutOutputs,
       0,
       false,
       {},
       nullptr},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // Neither file may exist before the row runs, as their existence afterwards tells where the
    // operation wrote.
    std::filesystem::remove(derived);
    std::filesystem::remove(ini);
    RecordingCore object;
    replaceEngineEntries();
    deviceCalls = DeviceCalls{};
    deviceCalls.forcedStatus = row.importStatus;
    // Only stored in the object for now. The configuration path stays empty until InitConfigPath
    // is called or the row sets one.
    object.derivedPath = derived;
    if (row.pathSet) object.SetConfigPath(ini);

    bool result = false;
    char user[256] = {}, pin[256] = {};
    switch (row.operation) {
      case Operation::Import:
        result = object.ImportDeviceKey(0, 1, 32, kReplacedUser, kReplacedPin);
        break;
      case Operation::ImportWithoutPin:
        result = object.ImportDeviceKey(0, 1, 32, kReplacedUser, nullptr);
        // Shows that the refusal comes first: the engine's import was not reached.
        EXPECT_EQ(deviceCalls.importCalls, 0);
        break;
      case Operation::Read: {
        // The credentials lie in the derived file only.
        zMackSecLabelCore writer;
        // Constructing the writer loaded the engine table once more, which dropped the
        // replacements made for the object.
        replaceEngineEntries();
        deviceCalls.forcedStatus = 0;
        writer.SetConfigPath(derived);
        // The writer is a plain core object with its path set, so storing the credentials leaves
        // object.calls empty. The read after it is then the only source of recorded calls.
        ASSERT_TRUE(writer.ImportDeviceKey(0, 1, 32, kReplacedUser, kReplacedPin));
        // With ini set as the path this gives false, since that file was removed above; an answer
        // of true would mean that the derived file was read instead.
        result = object.GetStoredCredentials(user, pin);
        if (row.expected) {
          EXPECT_STREQ(user, kReplacedUser);
          EXPECT_STREQ(pin, kReplacedPin);
        }
        break;
      }
      case Operation::ReadWithoutOutputs:
        result = object.GetStoredCredentials(nullptr, pin);
        break;
    }
    EXPECT_EQ(result, row.expected);
    EXPECT_EQ(object.calls, row.calls);

    // The s suffix makes this a comparison of text; two char pointers would be compared by
    // address.
    const std::string written = row.fileWritten == nullptr      ? ""
                                : row.fileWritten == "derived"s ? derived
                                                                : ini;
    // In the Read rows the writer itself creates the derived file, so existence says nothing about
    // the object there.
    if (row.operation != Operation::Read) {
      EXPECT_EQ(std::filesystem::exists(derived), written == derived);
      EXPECT_EQ(std::filesystem::exists(ini), written == ini);
    }
    if (!written.empty()) {
      EXPECT_EQ(value(written, config::kUserNameKey), storedForm(kReplacedUser));
    }
  }
}

}  // namespace
}  // namespace seclabel::testing
