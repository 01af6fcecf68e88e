// SPDX-License-Identifier: Apache-2.0
#include "device.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "bytes.h"
#include "home.h"
#include "label_engine.h"
#include "pbkdf2.h"
#include "platform.h"
#include "secret/secret.h"
#include "secure.h"
#include "sm3.h"
#include "sm4.h"

namespace labelengine {
namespace {

constexpr uint8_t kMagic[8] = {'S', 'L', 'T', 'O', 'K', 'E', 'N', '1'};
constexpr size_t kNameField = 32;
constexpr size_t kSerialField = 32;
constexpr size_t kSaltSize = 16;
constexpr size_t kVerifierSize = 32;
constexpr size_t kSlots = LABEL_DEVICE_SLOTS;
constexpr size_t kSlotKeySize = LABEL_DEVICE_KEY_MAX;
// Limits both SetPinIterations and the count read from a file: the derivation runs with the device
// lock held, so a huge count would stall every other device call.
constexpr uint32_t kMaxIterations = 10'000'000;

// Each offset is built from the one before, so resizing a field moves all that follow. The assert
// pins the sum: the check value starts at 1280 and 32 bytes of digest make 1312.
constexpr size_t kOffName = 8;
constexpr size_t kOffSerial = kOffName + kNameField;
constexpr size_t kOffRetries = kOffSerial + kSerialField;
constexpr size_t kOffIterations = kOffRetries + 4;
constexpr size_t kOffSalt = kOffIterations + 4;
constexpr size_t kOffVerifier = kOffSalt + kSaltSize;
constexpr size_t kOffSlotTable = kOffVerifier + kVerifierSize;
constexpr size_t kOffSlotKeys = kOffSlotTable + kSlots * 8;
constexpr size_t kOffCheck = kOffSlotKeys + kSlots * kSlotKeySize;
constexpr size_t kTokenSize = kOffCheck + kSm3DigestSize;
static_assert(kTokenSize == 1312);

// One lock serialises every device function of this process: each one reads
// the token file, may change it (retries, slots, salt) and write it back, and
// reads or changes the open state. It guards the variables below. Other
// processes are held off by the token's lock file (LockToken).
std::mutex& DeviceLock() {
  static std::mutex lock;
  return lock;
}

uint32_t g_iterations = kDefaultPinIterations;
uint32_t g_lockWait = kDefaultTokenLockWaitMilliseconds;

// The device is open for one user in one engine home.
struct OpenState {
  bool open = false;
  std::string home;
  std::string user;
};
// Used by DeviceOpen, DeviceUserInfo and DeviceClose. The functions that change or read slots
// ignore it and ask for user and PIN on each call.
OpenState& Opened() {
  static OpenState state;
  return state;
}

// The token as it is stored; slot keys stay encrypted in `slotKeys` except in
// a token that CryptSlots has turned to the clear, which is then resealed
// (Reseal) before it is stored, or only read. Wiped on destruction.
struct Token {
  char name[kNameField] = {};
  char serial[kSerialField] = {};
  uint32_t retries = 0;
  uint32_t iterations = 0;
  uint8_t salt[kSaltSize] = {};
  uint8_t verifier[kVerifierSize] = {};
  int32_t kind[kSlots] = {};
  uint32_t size[kSlots] = {};
  uint8_t slotKeys[kSlots * kSlotKeySize] = {};

  Token() = default;
  Token(const Token&) = delete;
  Token& operator=(const Token&) = delete;
  ~Token() { seclabel::common::wipeMemory(this, sizeof *this); }
};

// What a PIN derives: the verifier and the slot-key encryption key.
using PinSecrets = SecretBytes<kVerifierSize + kSm4KeySize>;

// strlen bounded by max; returns max + 1 for longer texts.
size_t BoundedLength(const char* s, size_t max) {
  // Looks at no more than max + 1 bytes, so a missing terminator does not send it on through
  // memory. With max 3, "abc" gives 3 and "abcd" gives 4, which the callers reject as too long.
  size_t n = 0;
  while (n <= max && s[n] != '\0') ++n;
  return n;
}

bool ValidName(const char* name) {
  if (name == nullptr) return false;
  const size_t n = BoundedLength(name, LABEL_USER_NAME_MAX);
  return n >= 1 && n <= LABEL_USER_NAME_MAX;
}

bool ValidPin(const char* pin) {
  if (pin == nullptr) return false;
  const size_t n = BoundedLength(pin, LABEL_PIN_MAX);
  return n >= 1 && n <= LABEL_PIN_MAX;
}

// One derivation yields 48 bytes: 0..31 are the verifier and 32..47 the SM4 key for the slots. The
// PIN has passed ValidPin in every public function that leads here, so strlen finds its
// terminator.
void DerivePin(const char* pin, const uint8_t salt[kSaltSize], uint32_t iterations,
               PinSecrets* out) {
  Pbkdf2HmacSm3(reinterpret_cast<const uint8_t*>(pin), std::strlen(pin), salt, kSaltSize,
                iterations, out->data(), out->size());
}

// Counter mode is its own inverse, so the same call encrypts and decrypts. The caller must know
// which state slotKeys is in: a second call with the same secrets undoes the first.
void CryptSlots(Token* t, const PinSecrets& secrets) {
  const Sm4 cipher(secrets.data() + kVerifierSize);
  // The counter starts from zero on every call, which makes the keystream depend on the key alone.
  // The fresh salt drawn in Reseal is therefore what gives a changed table a new keystream.
  const uint8_t iv[kSm4BlockSize] = {};
  cipher.CtrXor(iv, t->slotKeys, t->slotKeys, sizeof t->slotKeys);
}

// The token's path in the engine home, which `create` makes when missing.
std::string TokenPath(int32_t* status, std::string* home, bool create = false) {
  *status = EngineHome(create, home);
  if (*status != LABEL_OK) return std::string();
  return platform::JoinPath(*home, kTokenFileName);
}

int32_t LoadToken(const std::string& path, Token* t) {
  // The spare byte lets a file that is one byte too long show its true length and fail the exact
  // comparison below, instead of looking like a whole token.
  SecretBytes<kTokenSize + 1> file;
  size_t length = 0;
  switch (platform::ReadSmallFile(path, file.data(), file.size(), &length)) {
    case platform::FileResult::kOk:
      break;
    case platform::FileResult::kNotFound:
      return LABEL_E_NO_TOKEN;
    case platform::FileResult::kTooLarge:
      return LABEL_E_TOKEN_DAMAGED;
    default:
      return LABEL_E_IO;
  }
  const uint8_t* p = file.data();
  if (length != kTokenSize || std::memcmp(p, kMagic, sizeof kMagic) != 0) {
    return LABEL_E_TOKEN_DAMAGED;
  }
  uint8_t check[kSm3DigestSize];
  // The check value involves no secret: it detects a damaged file, while the PIN is judged only
  // against the verifier in CheckCredentials.
  Sm3Digest(p, kOffCheck, check);
  if (std::memcmp(check, p + kOffCheck, sizeof check) != 0) return LABEL_E_TOKEN_DAMAGED;
  std::memcpy(t->name, p + kOffName, kNameField);
  std::memcpy(t->serial, p + kOffSerial, kSerialField);
  t->retries = LoadLe32(p + kOffRetries);
  t->iterations = LoadLe32(p + kOffIterations);
  std::memcpy(t->salt, p + kOffSalt, kSaltSize);
  std::memcpy(t->verifier, p + kOffVerifier, kVerifierSize);
  for (size_t i = 0; i < kSlots; ++i) {
    t->kind[i] = static_cast<int32_t>(LoadLe32(p + kOffSlotTable + 8 * i));
    t->size[i] = LoadLe32(p + kOffSlotTable + 8 * i + 4);
  }
  std::memcpy(t->slotKeys, p + kOffSlotKeys, sizeof t->slotKeys);
  // Every field is checked before use: the name must be a terminated text,
  // counts within their ranges.
  if (t->name[kNameField - 1] != '\0' || t->name[0] == '\0' ||
      t->serial[kSerialField - 1] != '\0' || t->retries > LABEL_DEVICE_MAX_RETRIES ||
      t->iterations == 0 || t->iterations > kMaxIterations) {
    return LABEL_E_TOKEN_DAMAGED;
  }
  // DeviceReadSlot hands this size out together with a 64-byte key, so a larger value would
  // describe bytes beyond the key.
  for (size_t i = 0; i < kSlots; ++i) {
    if (t->size[i] > kSlotKeySize) return LABEL_E_TOKEN_DAMAGED;
  }
  return LABEL_OK;
}

// The token's lock, held across processes for one read-modify-write of the
// token: every change of label.token (enrolment, import, each PIN check,
// change of PIN) is made under it, from a token read under it, so no change
// of another process is lost and every retry spent is counted. The token is
// replaced by a rename, so the lock lies on a file of its own beside it.
int32_t LockToken(const std::string& home, platform::FileLock* lock) {
  switch (platform::LockExclusive(platform::JoinPath(home, kTokenLockFileName), g_lockWait, lock)) {
    case platform::FileResult::kOk:
      return LABEL_OK;
    case platform::FileResult::kNotFound:
      return LABEL_E_NO_TOKEN;  // no engine home, so no token either
    default:
      return LABEL_E_IO;  // the wait ran out, or the lock file cannot be used
  }
}

// Takes the token's lock and loads the token under it. The lock file is made
// only where a token exists, so that a query of a home without one leaves
// nothing behind.
int32_t LoadLockedToken(const std::string& path, const std::string& home, platform::FileLock* lock,
                        Token* t) {
  if (!platform::PathExists(path)) return LABEL_E_NO_TOKEN;
  const int32_t status = LockToken(home, lock);
  if (status != LABEL_OK) return status;
  return LoadToken(path, t);
}

void SerializeToken(const Token& t, SecretBytes<kTokenSize>* file) {
  uint8_t* p = file->data();
  std::memcpy(p, kMagic, sizeof kMagic);
  std::memcpy(p + kOffName, t.name, kNameField);
  std::memcpy(p + kOffSerial, t.serial, kSerialField);
  StoreLe32(p + kOffRetries, t.retries);
  StoreLe32(p + kOffIterations, t.iterations);
  std::memcpy(p + kOffSalt, t.salt, kSaltSize);
  std::memcpy(p + kOffVerifier, t.verifier, kVerifierSize);
  for (size_t i = 0; i < kSlots; ++i) {
    StoreLe32(p + kOffSlotTable + 8 * i, static_cast<uint32_t>(t.kind[i]));
    StoreLe32(p + kOffSlotTable + 8 * i + 4, t.size[i]);
  }
  std::memcpy(p + kOffSlotKeys, t.slotKeys, sizeof t.slotKeys);
  Sm3Digest(p, kOffCheck, p + kOffCheck);
}

// Replaces the token atomically (a flushed temporary file renamed over it, the
// folder flushed): a reader, and a process ended at any moment, finds the old
// token or the new one. Called under the token's lock.
int32_t StoreToken(const std::string& path, const Token& t) {
  SecretBytes<kTokenSize> file;
  SerializeToken(t, &file);
  return platform::ReplaceFile(path, file.data(), kTokenSize) == platform::FileResult::kOk
             ? LABEL_OK
             : LABEL_E_IO;
}

// Creates the token of an enrolment the same way, never over an existing one:
// a token that appeared without the lock (a writer that does not take it) is
// left alone, and the enrolment fails with LABEL_E_IO.
int32_t CreateToken(const std::string& path, const Token& t) {
  SecretBytes<kTokenSize> file;
  SerializeToken(t, &file);
  return platform::CreateFileIfAbsent(path, file.data(), kTokenSize) == platform::FileResult::kOk
             ? LABEL_OK
             : LABEL_E_IO;
}

// Compares the whole zero-padded field, so a prefix does not match: "ann" differs from "anna" in
// its fourth byte.
bool SameName(const Token& t, const char* name) {
  char padded[kNameField] = {};
  std::memcpy(padded, name, std::strlen(name));  // validated: at most 31 bytes
  return std::memcmp(padded, t.name, kNameField) == 0;
}

// Checks user and PIN against the token, under the token's lock. The retry is
// spent, and the token with one retry less stored durably, before the PIN is
// even derived: no answer, and no process ended half-way, gets a guess past
// the count. The right PIN then restores the retries in *t, which the caller
// stores with its own change. On success *secrets holds the PIN's derived
// secrets.
int32_t CheckCredentials(const std::string& path, Token* t, const char* name, const char* pin,
                         PinSecrets* secrets) {
  if (!SameName(*t, name)) return LABEL_E_BAD_USER;
  if (t->retries == 0) return LABEL_E_LOCKED;
  --t->retries;
  if (const int32_t stored = StoreToken(path, *t); stored != LABEL_OK) return stored;
  DerivePin(pin, t->salt, t->iterations, secrets);
  if (!ConstantTimeEqual(secrets->data(), t->verifier, kVerifierSize)) {
    return t->retries == 0 ? LABEL_E_LOCKED : LABEL_E_BAD_PIN;
  }
  t->retries = LABEL_DEVICE_MAX_RETRIES;
  return LABEL_OK;
}

// Gives the token a fresh salt and the verifier of pin; the slot keys must be
// in the clear and are encrypted under the new PIN secrets.
int32_t Reseal(Token* t, const char* pin) {
  // If this fails the slot keys are still in the clear in *t. The callers then return without
  // storing, so the file keeps its former content and the Token destructor wipes the copy.
  if (!platform::RandomBytes(t->salt, kSaltSize)) return LABEL_E_RANDOM;
  t->iterations = g_iterations;
  PinSecrets secrets;
  DerivePin(pin, t->salt, t->iterations, &secrets);
  std::memcpy(t->verifier, secrets.data(), kVerifierSize);
  CryptSlots(t, secrets);
  return LABEL_OK;
}

// The token of the engine home, loaded under its lock, with a user's PIN checked. Members go in
// reverse order: the secrets and the token are wiped before the lock is released.
struct CheckedToken {
  std::string home;
  std::string path;
  platform::FileLock lock;
  Token token;
  PinSecrets secrets;
};

// The preamble of every PIN-checked change: finds the token, takes its lock, loads it and checks
// user and PIN (CheckCredentials, which stores the spent retry).
int32_t LoadChecked(const char* name, const char* pin, CheckedToken* c) {
  int32_t status;
  c->path = TokenPath(&status, &c->home);
  if (status != LABEL_OK) return status;
  if ((status = LoadLockedToken(c->path, c->home, &c->lock, &c->token)) != LABEL_OK) return status;
  return CheckCredentials(c->path, &c->token, name, pin, &c->secrets);
}

// Relies on a newly constructed *t: LoadToken reports LABEL_E_NO_TOKEN before it writes any field,
// so the bytes after the name and the serial are still zero, as the padded format requires.
int32_t Enrol(Token* t, const char* name) {
  std::memcpy(t->name, name, std::strlen(name));
  uint8_t r[12];
  if (!platform::RandomBytes(r, sizeof r)) return LABEL_E_RANDOM;
  char* s = t->serial;
  std::memcpy(s, "SL-", 3);
  // Each call writes two digits and a terminator that the next call overwrites. Twelve bytes give
  // 3 + 24 = 27 characters, which leaves the last byte of the 32-byte field zero, as LoadToken
  // demands.
  for (size_t i = 0; i < sizeof r; ++i) std::snprintf(s + 3 + 2 * i, 3, "%02X", r[i]);
  t->retries = LABEL_DEVICE_MAX_RETRIES;
  return LABEL_OK;
}

}  // namespace

void SetPinIterations(uint32_t iterations) {
  const std::lock_guard<std::mutex> lock(DeviceLock());
  // Clamps to the range LoadToken accepts; a count of 0 or above the maximum would make the next
  // load report a damaged token.
  g_iterations = iterations == 0 ? 1 : (iterations > kMaxIterations ? kMaxIterations : iterations);
}

void SetTokenLockWait(uint32_t milliseconds) {
  const std::lock_guard<std::mutex> lock(DeviceLock());
  g_lockWait = milliseconds;
}

int32_t DeviceOpen(const char* userName, const char* pin) {
  if (!ValidName(userName) || !ValidPin(pin)) return LABEL_E_INVALID_ARG;
  const std::lock_guard<std::mutex> lock(DeviceLock());
  CheckedToken c;
  int32_t status;
  if ((status = LoadChecked(userName, pin, &c)) != LABEL_OK) return status;
  if ((status = StoreToken(c.path, c.token)) != LABEL_OK) return status;
  OpenState& state = Opened();
  state.open = true;
  state.home = c.home;
  state.user = userName;
  return LABEL_OK;
}

int32_t DeviceUserInfo(uint8_t* info72) {
  if (info72 == nullptr) return LABEL_E_INVALID_ARG;
  const std::lock_guard<std::mutex> lock(DeviceLock());
  int32_t status;
  std::string home;
  const std::string path = TokenPath(&status, &home);
  if (status != LABEL_OK) return status;
  Token t;
  if ((status = LoadToken(path, &t)) != LABEL_OK) return status;
  const OpenState& state = Opened();
  uint32_t flags = LABEL_USER_ENROLLED;
  // The user and the home must both match, because the token or the engine home may have changed
  // since DeviceOpen.
  if (state.open && state.home == home && state.user == t.name) flags |= LABEL_USER_OPEN;
  if (t.retries == 0) flags |= LABEL_USER_LOCKED;
  std::memcpy(info72, t.name, kNameField);
  std::memcpy(info72 + kNameField, t.serial, kSerialField);
  // Name and serial fill bytes 0..63; the flags and the retry count follow at 64 and 68, for 72
  // bytes in all.
  StoreLe32(info72 + 64, flags);
  StoreLe32(info72 + 68, t.retries);
  return LABEL_OK;
}

int32_t DeviceChangePin(const char* userName, const char* oldPin, const char* newPin) {
  if (!ValidName(userName) || !ValidPin(oldPin) || !ValidPin(newPin)) return LABEL_E_INVALID_ARG;
  const std::lock_guard<std::mutex> lock(DeviceLock());
  CheckedToken c;
  int32_t status;
  if ((status = LoadChecked(userName, oldPin, &c)) != LABEL_OK) return status;
  CryptSlots(&c.token, c.secrets);  // to the clear
  if ((status = Reseal(&c.token, newPin)) != LABEL_OK) return status;
  return StoreToken(c.path, c.token);
}

// Needs no PIN and does not touch the token file, so it also works when that file has gone.
int32_t DeviceClose() {
  const std::lock_guard<std::mutex> lock(DeviceLock());
  OpenState& state = Opened();
  if (!state.open) return LABEL_E_NOT_OPEN;
  state.open = false;
  state.home.clear();
  state.user.clear();
  return LABEL_OK;
}

int32_t DeviceImportKey(int32_t slot, int32_t kind, int32_t size, const char* userName,
                        const char* pin) {
  if (slot < 0 || static_cast<size_t>(slot) >= kSlots || size < 1 ||
      static_cast<size_t>(size) > kSlotKeySize || !ValidName(userName) || !ValidPin(pin)) {
    return LABEL_E_INVALID_ARG;
  }
  const std::lock_guard<std::mutex> lock(DeviceLock());
  int32_t status;
  std::string home;
  const std::string path = TokenPath(&status, &home, true);
  if (status != LABEL_OK) return status;
  platform::FileLock tokenLock;
  if ((status = LockToken(home, &tokenLock)) != LABEL_OK) {
    return status == LABEL_E_NO_TOKEN ? LABEL_E_IO : status;  // the home could not be made
  }
  Token t;
  status = LoadToken(path, &t);
  const bool enrolling = status == LABEL_E_NO_TOKEN;
  if (enrolling) {
    if ((status = Enrol(&t, userName)) != LABEL_OK) return status;
  } else if (status != LABEL_OK) {
    return status;
  } else {
    PinSecrets secrets;
    if ((status = CheckCredentials(path, &t, userName, pin, &secrets)) != LABEL_OK) return status;
    CryptSlots(&t, secrets);  // to the clear
  }
  uint8_t* key = t.slotKeys + static_cast<size_t>(slot) * kSlotKeySize;
  std::memset(key, 0, kSlotKeySize);
  if (!platform::RandomBytes(key, static_cast<size_t>(size))) return LABEL_E_RANDOM;
  t.kind[slot] = kind;
  t.size[slot] = static_cast<uint32_t>(size);
  if ((status = Reseal(&t, pin)) != LABEL_OK) return status;
  return enrolling ? CreateToken(path, t) : StoreToken(path, t);
}

int32_t DeviceReadSlot(const char* userName, const char* pin, int32_t slot, int32_t* kind,
                       uint8_t key[64], uint32_t* size) {
  if (slot < 0 || static_cast<size_t>(slot) >= kSlots || !ValidName(userName) || !ValidPin(pin)) {
    return LABEL_E_INVALID_ARG;
  }
  const std::lock_guard<std::mutex> lock(DeviceLock());
  CheckedToken c;
  int32_t status;
  if ((status = LoadChecked(userName, pin, &c)) != LABEL_OK) return status;
  if ((status = StoreToken(c.path, c.token)) != LABEL_OK) return status;
  CryptSlots(&c.token, c.secrets);
  *kind = c.token.kind[slot];
  *size = c.token.size[slot];
  std::memcpy(key, c.token.slotKeys + static_cast<size_t>(slot) * kSlotKeySize, kSlotKeySize);
  return LABEL_OK;
}

}  // namespace labelengine
