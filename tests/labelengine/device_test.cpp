// SPDX-License-Identifier: Apache-2.0
// The software credential device: enrolment, PIN checks, lock-out, the user
// record and the token file.
#include "device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bytes.h"
#include "label_engine.h"
#include "platform.h"
#include "test_printers.h"
#include "test_support.h"

namespace {

constexpr char kUser[] = "alice";
constexpr char kPin[] = "483920";

// The user record in decoded form, so that tests can compare single fields.
struct UserInfo {
  std::string name, serial;
  uint32_t state = 0, retries = 0;
};

// Runs each test on a fresh engine home, so it starts without a token. The iteration count and the
// open state are not tied to any object a test holds, so TearDown resets both before the next
// test.
class DeviceTest : public labelengine_test::EngineHomeTest {
 protected:
  void SetUp() override {
    EngineHomeTest::SetUp();
    // Fewer PBKDF2 iterations keep the suite fast under sanitizers; one test
    // below runs the default count.
    labelengine::SetPinIterations(64);
  }
  void TearDown() override {
    // The status is ignored, because many tests have already closed the device or did not open it,
    // and the call then returns LABEL_E_NOT_OPEN.
    UmCloseDevice();
    labelengine::SetPinIterations(labelengine::kDefaultPinIterations);
    EngineHomeTest::TearDown();
  }
  // Decodes the record at fixed offsets: the name in bytes 0 to 31, the serial in 32 to 63, then
  // the state at 64 and the retries at 68, both little-endian.
  UserInfo Info() {
    uint8_t raw[LABEL_USER_INFO_SIZE];
    // Filled with a nonzero byte, so that a field the call failed to write does not pass for a
    // zero or a terminator.
    std::memset(raw, 0xee, sizeof raw);
    EXPECT_STATUS(UmGetUserInfo(raw), LABEL_OK);
    UserInfo info;
    EXPECT_EQ(raw[31], 0) << "name field terminated";
    info.name = reinterpret_cast<const char*>(raw);
    // The serial may fill its field without a terminator, so the length is capped at 32. The name
    // is read as a C string and therefore needs the zero checked above.
    info.serial.assign(reinterpret_cast<const char*>(raw + 32),
                       strnlen(reinterpret_cast<const char*>(raw + 32), 32));
    info.state = labelengine::LoadLe32(raw + 64);
    info.retries = labelengine::LoadLe32(raw + 68);
    return info;
  }
  // Reads the raw file, bypassing the device. A file that cannot be opened gives an empty vector.
  std::vector<uint8_t> Token() {
    std::ifstream in(Path(labelengine::kTokenFileName), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DeviceTest, NoTokenBeforeEnrolment) {
  uint8_t raw[LABEL_USER_INFO_SIZE];
  EXPECT_STATUS(UmGetUserInfo(raw), LABEL_E_NO_TOKEN);
  EXPECT_STATUS(UmOpenDevice(kUser, kPin), LABEL_E_NO_TOKEN);
  EXPECT_STATUS(UmChangePIN(kUser, kPin, "111111"), LABEL_E_NO_TOKEN);
  EXPECT_STATUS(UmCloseDevice(), LABEL_E_NOT_OPEN);
  EXPECT_TRUE(std::filesystem::is_empty(home_)) << "no lock file where no token is";
}

TEST_F(DeviceTest, AHeldTokenLockFailsEveryChangeAfterTheWaitAndChangesNothing) {
  ASSERT_STATUS(UmImportKey(0, 1, 32, kUser, kPin), LABEL_OK);
  const std::vector<uint8_t> before = Token();
  labelengine::SetTokenLockWait(50);
  {
    labelengine::platform::FileLock other;
    ASSERT_EQ(
        labelengine::platform::LockExclusive(Path(labelengine::kTokenLockFileName), 0, &other),
        labelengine::platform::FileResult::kOk);
    EXPECT_STATUS(UmOpenDevice(kUser, kPin), LABEL_E_IO);
    EXPECT_STATUS(UmOpenDevice(kUser, "000000"), LABEL_E_IO) << "no guess without its count";
    EXPECT_STATUS(UmImportKey(1, 1, 16, kUser, kPin), LABEL_E_IO);
    EXPECT_STATUS(UmChangePIN(kUser, kPin, "111111"), LABEL_E_IO);
    EXPECT_EQ(Token(), before);
    EXPECT_EQ(Info().retries, static_cast<uint32_t>(LABEL_DEVICE_MAX_RETRIES)) << "reads go on";
    EXPECT_STATUS(UmCloseDevice(), LABEL_E_NOT_OPEN);
  }
  labelengine::SetTokenLockWait(labelengine::kDefaultTokenLockWaitMilliseconds);
  EXPECT_STATUS(UmOpenDevice(kUser, kPin), LABEL_OK) << "once the lock is gone";
}

TEST_F(DeviceTest, ImportEnrolsThenOpenAndClose) {
  // The first import also enrols the user. Its arguments are slot 0, kind 1 and a 32-byte key.
  ASSERT_STATUS(UmImportKey(0, 1, 32, kUser, kPin), LABEL_OK);
  ASSERT_TRUE(std::filesystem::exists(Path(labelengine::kTokenFileName)));
  EXPECT_TRUE(seclabel::test_platform::isOwnerOnly(Path(labelengine::kTokenFileName)));

  UserInfo info = Info();
  EXPECT_EQ(info.name, kUser);
  // Searching backwards from position 0 can match only at the start, so this tests the prefix. The
  // total of 27 leaves 24 characters after SL-.
  EXPECT_EQ(info.serial.rfind("SL-", 0), 0u) << info.serial;
  EXPECT_EQ(info.serial.size(), 27u);
  // Enrolling does not open the device: the state has only the enrolled bit until UmOpenDevice
  // adds the open bit.
  EXPECT_EQ(info.state, LABEL_USER_ENROLLED);
  EXPECT_EQ(info.retries, static_cast<uint32_t>(LABEL_DEVICE_MAX_RETRIES));

  ASSERT_STATUS(UmOpenDevice(kUser, kPin), LABEL_OK);
  EXPECT_EQ(Info().state, LABEL_USER_ENROLLED | LABEL_USER_OPEN);
  EXPECT_STATUS(UmCloseDevice(), LABEL_OK);
  EXPECT_EQ(Info().state, LABEL_USER_ENROLLED);
  EXPECT_STATUS(UmCloseDevice(), LABEL_E_NOT_OPEN);
  EXPECT_EQ(Info().serial, info.serial) << "the serial is fixed at enrolment";
}

TEST_F(DeviceTest, TokenHoldsNoPinText) {
  const char pin[] = "correct-horse-battery";
  ASSERT_STATUS(UmImportKey(3, 2, 16, kUser, pin), LABEL_OK);
  ASSERT_STATUS(UmChangePIN(kUser, pin, "staple-9271"), LABEL_OK);
  const std::vector<uint8_t> token = Token();
  ASSERT_FALSE(token.empty());
  // Looks for both the first PIN and its replacement, as a PIN change rewrites the token and could
  // leave either one behind.
  for (const std::string& needle : {std::string(pin), std::string("staple-9271")}) {
    EXPECT_EQ(std::search(token.begin(), token.end(), needle.begin(), needle.end()), token.end())
        << needle;
  }
}

TEST_F(DeviceTest, WrongPinCountsDownAndLocksAtZero) {
  ASSERT_STATUS(UmImportKey(0, 1, 32, kUser, kPin), LABEL_OK);
  // Right PIN after some failures restores every retry.
  EXPECT_STATUS(UmOpenDevice(kUser, "000000"), LABEL_E_BAD_PIN);
  EXPECT_STATUS(UmOpenDevice(kUser, "000001"), LABEL_E_BAD_PIN);
  EXPECT_EQ(Info().retries, static_cast<uint32_t>(LABEL_DEVICE_MAX_RETRIES - 2));
  ASSERT_STATUS(UmOpenDevice(kUser, kPin), LABEL_OK);
  EXPECT_EQ(Info().retries, static_cast<uint32_t>(LABEL_DEVICE_MAX_RETRIES));
  ASSERT_STATUS(UmCloseDevice(), LABEL_OK);

  // Uses up all retries but one: left runs from the maximum minus 1 down to 1, and each wrong PIN
  // must lower the count by exactly one. The next wrong PIN brings it to 0 and returns
  // LABEL_E_LOCKED in place of LABEL_E_BAD_PIN.
  for (int left = LABEL_DEVICE_MAX_RETRIES - 1; left > 0; --left) {
    EXPECT_STATUS(UmOpenDevice(kUser, "999999"), LABEL_E_BAD_PIN);
    EXPECT_EQ(Info().retries, static_cast<uint32_t>(left));
  }
  EXPECT_STATUS(UmOpenDevice(kUser, "999999"), LABEL_E_LOCKED) << "the last retry locks";
  UserInfo info = Info();
  EXPECT_EQ(info.retries, 0u);
  EXPECT_EQ(info.state, LABEL_USER_ENROLLED | LABEL_USER_LOCKED);

  // Locked: even the right PIN is refused, everywhere.
  EXPECT_STATUS(UmOpenDevice(kUser, kPin), LABEL_E_LOCKED);
  EXPECT_STATUS(UmImportKey(1, 1, 16, kUser, kPin), LABEL_E_LOCKED);
  EXPECT_STATUS(UmChangePIN(kUser, kPin, "123456"), LABEL_E_LOCKED);
  EXPECT_STATUS(UmCloseDevice(), LABEL_E_NOT_OPEN);
}

TEST_F(DeviceTest, WrongUserIsRefusedWithoutUsingARetry) {
  ASSERT_STATUS(UmImportKey(0, 1, 32, kUser, kPin), LABEL_OK);
  EXPECT_STATUS(UmOpenDevice("bob", kPin), LABEL_E_BAD_USER);
  // A prefix of the enrolled name must fail too, which a comparison over the shorter length would
  // let through.
  EXPECT_STATUS(UmOpenDevice("alic", kPin), LABEL_E_BAD_USER);
  // An import by another user must neither replace the enrolled one nor cost a retry, as the
  // record read afterwards confirms.
  EXPECT_STATUS(UmImportKey(1, 1, 8, "bob", kPin), LABEL_E_BAD_USER);
  EXPECT_EQ(Info().retries, static_cast<uint32_t>(LABEL_DEVICE_MAX_RETRIES));
  EXPECT_EQ(Info().name, kUser);
}

TEST_F(DeviceTest, ChangePinKeepsSlotKeys) {
  ASSERT_STATUS(UmImportKey(2, 9, 24, kUser, kPin), LABEL_OK);
  int32_t kind = 0;
  uint32_t size = 0;
  // Both buffers have 64 bytes although the key has 24, since a slot read fills the whole buffer
  // and the comparison below covers all of it.
  uint8_t before[64], after[64];
  ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, kPin, 2, &kind, before, &size), LABEL_OK);
  EXPECT_EQ(kind, 9);
  EXPECT_EQ(size, 24u);

  // This failed change uses a retry. The successful change after it restores the full count, which
  // the next check relies on.
  EXPECT_STATUS(UmChangePIN(kUser, "wrong", "654321"), LABEL_E_BAD_PIN);
  ASSERT_STATUS(UmChangePIN(kUser, kPin, "654321"), LABEL_OK);
  EXPECT_EQ(Info().retries, static_cast<uint32_t>(LABEL_DEVICE_MAX_RETRIES));
  // The old PIN counts as an ordinary wrong one, so the device has to accept the new PIN right
  // afterwards.
  EXPECT_STATUS(UmOpenDevice(kUser, kPin), LABEL_E_BAD_PIN) << "old PIN no longer valid";
  ASSERT_STATUS(UmOpenDevice(kUser, "654321"), LABEL_OK);
  ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, "654321", 2, &kind, after, &size), LABEL_OK);
  EXPECT_EQ(std::memcmp(before, after, sizeof before), 0);
  EXPECT_EQ(kind, 9);
}

TEST_F(DeviceTest, ImportFillsSlotsIndependently) {
  ASSERT_STATUS(UmImportKey(0, 1, 64, kUser, kPin), LABEL_OK);
  ASSERT_STATUS(UmImportKey(15, 2, 1, kUser, kPin), LABEL_OK);
  int32_t kind = 0;
  uint32_t size = 0;
  uint8_t first[64], replaced[64], last[64], empty[64];
  ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, kPin, 0, &kind, first, &size), LABEL_OK);
  EXPECT_EQ(size, 64u);
  ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, kPin, 15, &kind, last, &size), LABEL_OK);
  EXPECT_EQ(kind, 2);
  EXPECT_EQ(size, 1u);
  // Byte 0 is the one-byte key itself and can have any value, so the check starts at 1.
  for (size_t i = 1; i < 64; ++i) ASSERT_EQ(last[i], 0) << "bytes beyond the size are zero";
  // Reading a slot that was not filled succeeds with size 0, so a caller has to look at the size
  // and not at the status alone.
  ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, kPin, 7, &kind, empty, &size), LABEL_OK);
  EXPECT_EQ(size, 0u);
  // Re-importing a slot draws a new key (64 random bytes never repeat).
  ASSERT_STATUS(UmImportKey(0, 1, 64, kUser, kPin), LABEL_OK);
  ASSERT_STATUS(labelengine::DeviceReadSlot(kUser, kPin, 0, &kind, replaced, &size), LABEL_OK);
  EXPECT_NE(std::memcmp(first, replaced, 64), 0);
}

TEST_F(DeviceTest, BadArguments) {
  const std::string longName(LABEL_USER_NAME_MAX + 1, 'n');
  const std::string longPin(LABEL_PIN_MAX + 1, '1');
  struct Case {
    int32_t slot, size;
    const char* user;
    const char* pin;
    const char* reason;
  };
  // Each row breaks one argument, so that no other check can be the cause of the refusal.
  const Case cases[] = {
      {-1, 16, kUser, kPin, "slot below 0"},
      {LABEL_DEVICE_SLOTS, 16, kUser, kPin, "slot beyond the last"},
      {0, 0, kUser, kPin, "empty key"},
      {0, LABEL_DEVICE_KEY_MAX + 1, kUser, kPin, "key too large"},
      {0, -5, kUser, kPin, "negative size"},
      {0, 16, nullptr, kPin, "null user"},
      {0, 16, kUser, nullptr, "null PIN"},
      {0, 16, "", kPin, "empty user"},
      {0, 16, kUser, "", "empty PIN"},
      {0, 16, longName.c_str(), kPin, "user name too long"},
      {0, 16, kUser, longPin.c_str(), "PIN too long"},
  };
  for (const Case& c : cases) {
    EXPECT_STATUS(UmImportKey(c.slot, 1, c.size, c.user, c.pin), LABEL_E_INVALID_ARG) << c.reason;
  }
  // Refused arguments must not leave a half-made enrolment behind.
  EXPECT_FALSE(std::filesystem::exists(Path(labelengine::kTokenFileName)));
  // No token exists at this point, yet the status is LABEL_E_INVALID_ARG and not LABEL_E_NO_TOKEN,
  // so arguments are checked before the token is looked for.
  EXPECT_STATUS(UmOpenDevice(nullptr, kPin), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(UmOpenDevice(kUser, nullptr), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(UmChangePIN(kUser, kPin, nullptr), LABEL_E_INVALID_ARG);
  EXPECT_STATUS(UmGetUserInfo(nullptr), LABEL_E_INVALID_ARG);
  // The longest allowed values must work, which fixes the limits exactly: one character more was
  // refused in the table above.
  const std::string maxName(LABEL_USER_NAME_MAX, 'n');
  const std::string maxPin(LABEL_PIN_MAX, '7');
  ASSERT_STATUS(UmImportKey(0, 1, 1, maxName.c_str(), maxPin.c_str()), LABEL_OK)
      << "limits allowed";
  EXPECT_EQ(Info().name, maxName);
}

TEST_F(DeviceTest, DamagedTokenIsReportedAndKept) {
  ASSERT_STATUS(UmImportKey(0, 1, 32, kUser, kPin), LABEL_OK);
  const std::vector<uint8_t> good = Token();
  for (size_t pos : {size_t{0}, size_t{10}, size_t{72}, size_t{700}, good.size() - 1}) {
    // Starts from the good token each time, so exactly one bit differs and earlier damage does not
    // add up.
    std::vector<uint8_t> bad = good;
    bad[pos] ^= 0x04;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the device reads it.
    std::ofstream(Path(labelengine::kTokenFileName), std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bad.data()), static_cast<std::streamsize>(bad.size()));
    uint8_t raw[LABEL_USER_INFO_SIZE];
    EXPECT_STATUS(UmGetUserInfo(raw), LABEL_E_TOKEN_DAMAGED) << "byte " << pos;
    EXPECT_STATUS(UmOpenDevice(kUser, kPin), LABEL_E_TOKEN_DAMAGED) << "byte " << pos;
    EXPECT_STATUS(UmImportKey(0, 1, 32, kUser, kPin), LABEL_E_TOKEN_DAMAGED) << "no re-enrolment";
    // The file must still hold the damaged bytes, which shows that none of the calls, the import
    // included, repaired or replaced it.
    EXPECT_EQ(Token(), bad);
  }
}

TEST_F(DeviceTest, DefaultIterationCount) {
  // Undoes the low count set in SetUp. It must come before the import, which writes the current
  // count into the token.
  labelengine::SetPinIterations(labelengine::kDefaultPinIterations);
  ASSERT_STATUS(UmImportKey(0, 1, 16, kUser, kPin), LABEL_OK);
  // The token keeps the count as a little-endian number at byte 76.
  EXPECT_EQ(labelengine::LoadLe32(Token().data() + 76), labelengine::kDefaultPinIterations);
  // Verification uses the stored count, whatever new enrolments would get.
  labelengine::SetPinIterations(64);
  EXPECT_STATUS(UmOpenDevice(kUser, "nope"), LABEL_E_BAD_PIN);
  EXPECT_STATUS(UmOpenDevice(kUser, kPin), LABEL_OK);
}

}  // namespace
