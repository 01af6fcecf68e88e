// SPDX-License-Identifier: Apache-2.0
// The device operations and the stored credentials, against the reference
// engine's software device, with some engine functions counted or replaced.
#include "config/credentials.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <span>
#include <string>

#include "config_fixture.h"
#include "platform/data_protection.h"
#include "platform/profile.h"
#include "test_platform.h"
#include "test_printers.h"

namespace seclabel::testing {
namespace {

using namespace std::string_literals;

constexpr char kUser[] = "alice";
// Tests search the file and the protected bytes for this text, so it has to be long enough not to
// turn up there by chance.
constexpr char kPin[] = "739218465013";

std::string fileText(const std::string& path) {
  const Bytes bytes = readWholeFile(path);
  return std::string(bytes.begin(), bytes.end());
}

bool contains(const std::string& haystack, const std::string& needle) {
  return haystack.find(needle) != std::string::npos;
}

// The credential write, made to fail at its n-th call as a full disk or a
// refused replacement would: nothing of that call reaches the file.
struct WriteFaults {
  int failAt = 0;  // 1-based call number; 0: never
  int calls = 0;
};
// Kept at namespace scope because faultyWrite is a plain function with no object to hold its
// count.
WriteFaults writeFaults;

bool faultyWrite(const char* section, std::span<const platform::ProfileEntry> entries,
                 const char* path) {
  // The count is raised before the comparison, so a failAt of 0 never matches. With failAt 2, the
  // first call writes, the second fails and the third writes again.
  if (++writeFaults.calls == writeFaults.failAt) return false;
  return platform::writeProfileStrings(section, entries, path);
}

// The faulty write stands in for the platform's while this lives.
struct FaultyWrites {
  FaultyWrites() {
    writeFaults = WriteFaults{};
    config::setProfileWriteForTesting(faultyWrite);
  }
  // Null puts the platform's own write back, so later tests are not affected.
  ~FaultyWrites() { config::setProfileWriteForTesting(nullptr); }
  FaultyWrites(const FaultyWrites&) = delete;
  FaultyWrites& operator=(const FaultyWrites&) = delete;
};

class Credentials : public ConfigTest {
 protected:
  // The path is set here so that value(), setValue() and the core work on the same file until a
  // test calls SetConfigPath itself.
  void SetUp() override {
    ConfigTest::SetUp();
    core.SetConfigPath(ini);
  }

  // Reads the raw text past the core, without decoding. A missing key and an empty value both give
  // an empty string.
  std::string value(const char* key) {
    char buffer[4096] = {};
    platform::readProfileString("CONFIG", key, "", buffer, sizeof buffer, ini.c_str());
    return buffer;
  }
  void setValue(const char* key, const std::string& text) {
    ASSERT_TRUE(platform::writeProfileString("CONFIG", key, text.c_str(), ini.c_str()));
  }
  // Builds what ImportDeviceKey stores for a PIN, protected bytes in Base64, without asking the
  // device. Tests can so store a PIN that the device would refuse or that is too long.
  static std::string protectedForm(const std::string& pin) {
    std::vector<uint8_t> blob;
    EXPECT_TRUE(platform::protectData(std::vector<uint8_t>(pin.begin(), pin.end()), blob));
    return config::Base64Encode(std::string(blob.begin(), blob.end()));
  }

  // GetStoredCredentials into buffers preset with `fill`.
  struct Stored {
    bool ok;
    std::string user, pin;  // the whole 256 bytes
  };
  // A visible fill such as '#' reveals which bytes a failed call touched; the zero default suits
  // reads that are expected to succeed.
  Stored stored(char fill = '\0') {
    Stored s{false, std::string(256, fill), std::string(256, fill)};
    s.ok = core.GetStoredCredentials(s.user.data(), s.pin.data());
    return s;
  }
  // Cuts the 256-byte buffer at its first zero byte, as a C caller would see it.
  static std::string text(const std::string& buffer) { return buffer.c_str(); }

  // The retry counter of the enrolled user (bytes 68..71 of the user record).
  uint32_t retriesLeft() {
    // Asks the real engine directly, so userInfoCalls counts only what the core does. The copy
    // through memcpy avoids an unaligned read at offset 68.
    uint8_t info[engine::kUserInfoSize] = {};
    EXPECT_EQ(realEngine.UmGetUserInfo(info), 0);
    uint32_t retries = 0;
    std::memcpy(&retries, info + 68, sizeof retries);
    return retries;
  }
};

TEST_F(Credentials, ImportThenReadBackAndOpen) {
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  EXPECT_EQ(deviceCalls.importCalls, 1);
  const Stored s = stored();
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(text(s.user), kUser);
  EXPECT_EQ(text(s.pin), kPin);
  EXPECT_TRUE(core.OpenDeviceWithStoredCredentials());
  EXPECT_EQ(deviceCalls.openCalls, 1);
  EXPECT_EQ(deviceCalls.openedUser, kUser);
  EXPECT_EQ(deviceCalls.openedPin, kPin);
  EXPECT_EQ(core.CloseDevice(), 0);
  // The device was closed one line above, so this second close reaches the engine with nothing
  // open.
  EXPECT_NE(core.CloseDevice(), 0) << "the engine's status for a closed device, unchanged";

  zMackSecLabelCore another;
  // Constructing a core object fills the shared engine table again from the real engine, which
  // drops the counting function.
  engine::labelEngineApi.UmOpenDevice = countingOpenDevice;
  another.SetConfigPath(ini);
  char user[256] = {}, pin[256] = {};
  EXPECT_TRUE(another.GetStoredCredentials(user, pin)) << "the values outlive the object";
  EXPECT_STREQ(pin, kPin);
}

TEST_F(Credentials, NamesComeBackByteForByte) {
  struct Row {
    std::string name;
    const char* reason;
  };
  // The last name becomes 61 00 00 in hex, since byte i is XORed with i: 61^0, 01^1, 02^2.
  // Encoding and decoding must go by length, because stopping at a zero byte would return only
  // "a".
  const Row rows[] = {
      {"a b", "a space"},
      {"-minus-", "minus signs"},
      {"x===", "ending in three ="},
      {std::string(31, 'n'), "the longest name the device takes"},
      {"\xc3\xa9t\xc3\xa9", "bytes from 0x80 up, no code-page conversion"},
      {"a\x01\x02", "bytes that XorByIndex turns into zero bytes"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    // The device refuses a name other than the enrolled one, so each row needs a device without a
    // token.
    std::filesystem::remove(dir.file("label.token"));
    ASSERT_TRUE(core.ImportDeviceKey(0, 1, 16, row.name.c_str(), kPin));
    EXPECT_EQ(value("UserName"), storedForm(row.name));
    const Stored s = stored();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(text(s.user), row.name);
    EXPECT_EQ(text(s.pin), kPin);
  }
}

TEST_F(Credentials, TheFileHoldsTheNameInStoredFormAndThePinOnlyProtected) {
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  // alice is 61 6c 69 63 65 in hex; XORed with 0 to 4 it becomes 61 6d 6b 60 61, whose Base64 is
  // YW1rYGE=.
  EXPECT_EQ(value("UserName"), "YW1rYGE=") << "Base64 of the bytes after XorByIndex";
  const std::string file = fileText(ini);
  EXPECT_FALSE(contains(file, kPin)) << "no PIN in the clear";
  EXPECT_FALSE(contains(file, storedForm(kPin))) << "no PIN in the stored form";
  EXPECT_FALSE(contains(file, config::Base64Encode(kPin))) << "no PIN in plain Base64";
  // The protected form can be recognised only in the decoded bytes, as the file holds them in
  // Base64.
  const std::string blob = config::Base64Decode(value("PinCode"));
  EXPECT_TRUE(
      platform::hasProtectedForm(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
  EXPECT_FALSE(contains(blob, kPin)) << "the protected bytes hide the PIN";
}

TEST_F(Credentials, APinInTheStoredFormIsReadBack) {
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  // The import was needed to enrol the user for the open below; the protected PIN it stored is now
  // replaced by one in the older-looking plain form that storeCredentials also uses.
  setValue("PinCode", storedForm(kPin));
  const Stored s = stored();
  ASSERT_TRUE(s.ok);
  EXPECT_EQ(text(s.pin), kPin);
  EXPECT_TRUE(core.OpenDeviceWithStoredCredentials());
}

TEST_F(Credentials, UnreadableUserNamesGiveFalseAndWriteNothing) {
  struct Row {
    std::string value;
    const char* reason;
  };
  // The first four values are damaged variants of YW1rYGE=, the stored form of alice, so the
  // decoder must be strict: skipping a stray character or extra padding would accept them.
  const Row rows[] = {
      {"YW1r YGE=", "a space"},
      {"YW1r-YGE", "a minus sign"},
      {"YW1rYGE===", "three ="},
      {"YW1=rYGE", "= before the end"},
      {"", "an empty value reads as absent"},
      {storedForm(std::string(256, 'n')), "256 bytes do not fit the caller's 256-byte buffer"},
  };
  for (const Row& row : rows) {
    setValue("UserName", row.value);
    // The PIN is readable in every row, so the name alone causes the failure. Both buffers must
    // then stay untouched.
    setValue("PinCode", storedForm(kPin));
    const Stored s = stored('#');
    EXPECT_FALSE(s.ok) << row.reason;
    EXPECT_EQ(s.user, std::string(256, '#')) << row.reason;
    EXPECT_EQ(s.pin, std::string(256, '#')) << row.reason;
  }
  // The limit from the other side: 255 bytes and the terminating zero fill the 256-byte buffer
  // exactly.
  setValue("UserName", storedForm(std::string(255, 'n')));
  const Stored longest = stored();
  EXPECT_TRUE(longest.ok) << "255 bytes and the caller's zero fit";
  EXPECT_EQ(text(longest.user), std::string(255, 'n'));
}

TEST_F(Credentials, AnUnreadablePinGivesFalseAfterTheNameWasWritten) {
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  const std::string good = value("PinCode");
  std::string damaged = good;
  // Swaps one character for a different one that is also valid Base64. The value still decodes, so
  // it has to be rejected by the protection and not by the decoder.
  damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
  struct Row {
    std::string value;
    const char* reason;
  };
  // Dropping the last four characters removes one whole Base64 group, so the shortened value also
  // decodes and fails only as protected data. The last two rows are intact but leave no room for a
  // terminating zero.
  const Row rows[] = {
      {"", "no PIN"},
      {"MTIz NDU2", "not Base64"},
      {damaged, "a changed protected value is not taken for the stored form"},
      {good.substr(0, good.size() - 4), "a shortened protected value"},
      {storedForm(std::string(256, '9')), "a stored-form PIN of 256 bytes"},
      {protectedForm(std::string(256, '9')), "a protected PIN of 256 bytes"},
  };
  for (const Row& row : rows) {
    setValue("PinCode", row.value);
    const Stored s = stored('#');
    EXPECT_FALSE(s.ok) << row.reason;
    // The name is copied before the PIN is read: 5 bytes of alice, then 251 untouched ones. After
    // a false result the user buffer may hold an unterminated name, so callers must not use it as
    // a string.
    EXPECT_EQ(s.user.substr(0, 5), kUser) << row.reason;
    EXPECT_EQ(s.user.substr(5), std::string(251, '#')) << row.reason << ": no zero written";
    EXPECT_EQ(s.pin, std::string(256, '#')) << row.reason;
  }
}

TEST_F(Credentials, AProtectedPinFromAnotherUsersKeyFailsCleanly) {
  if (!test_platform::kUserKeyFile) GTEST_SKIP() << "the user is the system's account here";
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  // The user key is looked up under XDG_CONFIG_HOME, so pointing it at a folder that does not
  // exist acts as a different user without the key.
  ScopedEnv otherUser("XDG_CONFIG_HOME", dir.file("other-user").c_str());
  const Stored s = stored('#');
  EXPECT_FALSE(s.ok);
  EXPECT_EQ(s.pin, std::string(256, '#'));
  // Reading must not create a key: a new one could not open the old value anyway.
  EXPECT_FALSE(std::filesystem::exists(dir.file("other-user/seclabel/user.key")));
  EXPECT_FALSE(core.OpenDeviceWithStoredCredentials());
  // The unreadable PIN stops the call before the device is asked, so no PIN retry is spent.
  EXPECT_EQ(deviceCalls.openCalls, 0);
}

TEST_F(Credentials, AFailedImportLeavesTheFileExactlyAsItWas) {
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  // Comments, other sections and the earlier values, byte for byte.
  const std::string before = "; site settings\r\n" + fileText(ini) + "[Other]\r\nx = 1\r\n";
  writeWholeFile(ini, Bytes(before.begin(), before.end()));
  struct Row {
    const char* reason;
    const char* user;
    const char* pin;
    engine::UmImportKeyFn importKey;  // null: the engine entry is missing
    int32_t status;
  };
  const Row rows[] = {
      {"wrong PIN for the enrolled user", kUser, "000000", countingImportKey, 0},
      {"another user than the enrolled one", "mallory", kPin, countingImportKey, 0},
      {"the engine reports a failure", kUser, kPin, forcedImportKey,
       static_cast<int32_t>(0x80020001u)},
      {"no UmImportKey in the engine", kUser, kPin, nullptr, 0},
      {"null user name", nullptr, kPin, countingImportKey, 0},
      {"null PIN", kUser, nullptr, countingImportKey, 0},
  };
  for (const Row& row : rows) {
    // The table entry is replaced for each row; forcedStatus matters only where forcedImportKey is
    // used.
    engine::labelEngineApi.UmImportKey = row.importKey;
    deviceCalls.forcedStatus = row.status;
    EXPECT_FALSE(core.ImportDeviceKey(0, 1, 32, row.user, row.pin)) << row.reason;
    EXPECT_EQ(fileText(ini), before) << row.reason;
  }
  engine::labelEngineApi.UmImportKey = countingImportKey;
  // A newly enrolled user has 5 retries. The first row costs one; the other user name, the forced
  // status, the missing entry and the null arguments cost none.
  EXPECT_EQ(retriesLeft(), 4u) << "only the wrong PIN reached the device's check";

  const std::string missing = dir.file("never.ini");
  core.SetConfigPath(missing);
  EXPECT_FALSE(core.ImportDeviceKey(0, 1, 32, kUser, "000000"));
  EXPECT_FALSE(std::filesystem::exists(missing)) << "no file is created either";
}

TEST_F(Credentials, ImportReportsAFailedWriteAfterTheKeyWasImported) {
  // The folder is missing, so the profile write cannot succeed, while the device import before it
  // does. A false result therefore does not mean that the device is unchanged.
  core.SetConfigPath(dir.file("no-such-folder/Tavelin.ini"));
  EXPECT_FALSE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  EXPECT_EQ(deviceCalls.importCalls, 1);
  EXPECT_EQ(core.OpenDevice(kUser, kPin), 0) << "the import itself happened: the user is enrolled";
}

TEST_F(Credentials, AFailedWriteKeepsTheEarlierNameWithTheEarlierPin) {
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  const std::string before = fileText(ini);
  // A new enrolment that the device accepts; the enrolled user stays alice.
  engine::labelEngineApi.UmImportKey = forcedImportKey;
  // Status 0 makes the core believe that bob was imported, although the replaced function never
  // reaches the device.
  deviceCalls.forcedStatus = 0;
  const FaultyWrites faulty;
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, "bob", "5550123456789"));
  // This successful run counts the writes one import makes, and the loop then fails each of them
  // in turn. The test so holds whether name and PIN are written in one call or in several.
  const int writes = writeFaults.calls;
  ASSERT_GE(writes, 1);
  const Stored replaced = stored();
  ASSERT_TRUE(replaced.ok);
  EXPECT_EQ(text(replaced.user), "bob");
  EXPECT_EQ(text(replaced.pin), "5550123456789");

  for (int n = 1; n <= writes; ++n) {
    SCOPED_TRACE("write " + std::to_string(n) + " of " + std::to_string(writes) + " fails");
    writeWholeFile(ini, Bytes(before.begin(), before.end()));
    // Sets the count back to zero along with the new failAt, so that n is counted from the start
    // of the next import.
    writeFaults = WriteFaults{n, 0};
    EXPECT_FALSE(core.ImportDeviceKey(0, 1, 32, "bob", "5550123456789"));
    // Even when an earlier write of the same import succeeded, no part of bob's pair may remain:
    // his name with alice's PIN would be refused by the device.
    EXPECT_EQ(fileText(ini), before);
    const Stored s = stored();
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(text(s.user), kUser);
    EXPECT_EQ(text(s.pin), kPin);
    // The pair still belongs together: opening with it spends no PIN retry.
    EXPECT_TRUE(core.OpenDeviceWithStoredCredentials());
    // Closes the device again so that the next round opens it from the same state.
    EXPECT_EQ(core.CloseDevice(), 0);
    EXPECT_EQ(retriesLeft(), 5u);
  }
}

TEST_F(Credentials, ImportReportsAPinThatCannotBeProtected) {
  if (!test_platform::kUserKeyFile) GTEST_SKIP() << "no key file to damage here";
  std::filesystem::create_directories(dir.file("xdg/seclabel"));
  // Seven bytes do not make a usable key, so protecting the PIN fails and the core must not fall
  // back to a weaker form.
  writeWholeFile(dir.file("xdg/seclabel/user.key"), Bytes(7, 1));  // damaged key
  EXPECT_FALSE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  EXPECT_FALSE(std::filesystem::exists(ini)) << "nothing written without a protected PIN";
  // The damaged key is not replaced by a new one, although that would have let the import succeed.
  EXPECT_EQ(readWholeFile(dir.file("xdg/seclabel/user.key")), Bytes(7, 1)) << "key kept";
}

TEST_F(Credentials, AnEmptyNameIsStoredAndReadsAsAbsent) {
  engine::labelEngineApi.UmImportKey = forcedImportKey;  // the device takes no empty name
  deviceCalls.forcedStatus = 0;
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, "", kPin));
  // Either line end is accepted, as the profile writer may use \n or \r\n.
  EXPECT_TRUE(contains(fileText(ini), "UserName=\n") || contains(fileText(ini), "UserName=\r\n"));
  // Import returns true for an empty name, yet reading it back gives false, because an empty value
  // counts as absent.
  EXPECT_FALSE(stored().ok);
}

TEST_F(Credentials, OpenWithStoredCredentialsNeedsADeviceAndStoredValues) {
  // No device: the engine home has no token yet.
  setValue("UserName", storedForm(kUser));
  setValue("PinCode", storedForm(kPin));
  // The stored values are complete, so only the missing device stops the call. UmGetUserInfo is
  // asked once and UmOpenDevice is not reached.
  EXPECT_FALSE(core.OpenDeviceWithStoredCredentials());
  EXPECT_EQ(deviceCalls.userInfoCalls, 1);
  EXPECT_EQ(deviceCalls.openCalls, 0);

  engine::labelEngineApi.UmGetUserInfo = nullptr;
  EXPECT_FALSE(core.OpenDeviceWithStoredCredentials()) << "no UmGetUserInfo in the engine";
  engine::labelEngineApi.UmGetUserInfo = countingUserInfo;

  // A device, and nothing stored.
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  // This file is never created, so the device is present and the credentials are what is missing.
  core.SetConfigPath(dir.file("empty.ini"));
  EXPECT_FALSE(core.OpenDeviceWithStoredCredentials());
  EXPECT_EQ(deviceCalls.openCalls, 0) << "nothing stored: no open attempt";
}

TEST_F(Credentials, AWrongStoredPinIsRefusedByTheDevice) {
  ASSERT_TRUE(core.ImportDeviceKey(0, 1, 32, kUser, kPin));
  ASSERT_EQ(retriesLeft(), 5u);
  // The value is well formed and readable, so the core passes it on and the refusal comes from the
  // engine.
  setValue("PinCode", protectedForm("111111"));
  EXPECT_FALSE(core.OpenDeviceWithStoredCredentials());
  EXPECT_EQ(deviceCalls.openCalls, 1);
  EXPECT_EQ(deviceCalls.openedPin, "111111");
  EXPECT_EQ(retriesLeft(), 4u) << "the device counted the wrong PIN";
}

TEST_F(Credentials, DeviceStatusesPassThroughUnchanged) {
  // A value that is neither zero nor negative would be lost if the core reduced statuses to
  // success and failure.
  const int32_t odd = 0x12345678;
  deviceCalls.forcedStatus = odd;
  // These replacements stay in the shared table until the fixture's destructor restores the real
  // engine's entries.
  engine::labelEngineApi.UmOpenDevice = forcedOpenDevice;
  engine::labelEngineApi.UmCloseDevice = [] { return deviceCalls.forcedStatus; };
  EXPECT_EQ(core.OpenDevice(kUser, kPin), odd);
  EXPECT_EQ(core.CloseDevice(), odd);
  // With the entries gone there is no engine status to pass on, so the core answers with its own.
  engine::labelEngineApi.UmOpenDevice = nullptr;
  engine::labelEngineApi.UmCloseDevice = nullptr;
  EXPECT_STATUS(core.OpenDevice(kUser, kPin), ERR_ENGINE_UNAVAILABLE);
  EXPECT_STATUS(core.CloseDevice(), ERR_ENGINE_UNAVAILABLE);
  EXPECT_FALSE(core.GetStoredCredentials(nullptr, nullptr));
}

}  // namespace
}  // namespace seclabel::testing
