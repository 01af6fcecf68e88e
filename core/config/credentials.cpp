// SPDX-License-Identifier: Apache-2.0
#include "config/credentials.h"

#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#include "config/config_file.h"
#include "config/encodings.h"
#include "engine/label_engine_api.h"
#include "platform/data_protection.h"
#include "platform/profile.h"
#include "seclabel/seclabel_core.h"
#include "secret/secret.h"

namespace seclabel::config {
namespace {

// Null selects platform::writeProfileStrings.
std::atomic<ProfileWriteFn> profileWrite{nullptr};

// Byte strings and buffers that hold a secret, or something a secret is read
// from.
using Secret = common::Secret<std::string>;
using SecretBytes = common::Secret<std::vector<uint8_t>>;
template <size_t N>
using SecretBuffer = common::Secret<std::array<char, N>>;

// The callers' buffers hold kCredentialSize bytes and must stay terminated.
bool copyOut(const void* bytes, size_t size, char* out) {
  // At most 255 bytes pass, so the last zero of a zero-filled buffer survives as the terminator;
  // 256 bytes would overwrite it.
  if (size >= kCredentialSize) return false;
  std::memcpy(out, bytes, size);
  return true;
}

// Reads `key` of section CONFIG and copies its decoded bytes to `out`.
bool readCredential(const std::string& path, const char* key, bool acceptProtected, char* out) {
  SecretBuffer<kStoredValueSize> value;
  const uint32_t count =
      platform::readProfileString(kConfigSection, key, "", value.bytes.data(),
                                  static_cast<uint32_t>(value.bytes.size()), path.c_str());
  if (count == 0) return false;
  try {
    const Secret text{std::string(value.bytes.data(), count)};
    Secret decoded{Base64Decode(text.bytes)};
    const auto* data = reinterpret_cast<const uint8_t*>(decoded.bytes.data());
    // The header settles the form: once it matches, a failed unprotect is final and the bytes are
    // not tried as the XOR form.
    if (acceptProtected && platform::hasProtectedForm(data, decoded.bytes.size())) {
      const std::vector<uint8_t> blob(data, data + decoded.bytes.size());
      SecretBytes plain;
      return platform::unprotectData(blob, plain.bytes) &&
             copyOut(plain.bytes.data(), plain.bytes.size(), out);
    }
    XorByIndex(decoded.bytes);
    return copyOut(decoded.bytes.data(), decoded.bytes.size(), out);
  } catch (...) {
    // "Invalid encoding", or no memory: the value is unreadable.
    return false;
  }
}

}  // namespace

int32_t openDevice(const char* userName, const char* pin) {
  auto fn = engine::labelEngineApi.UmOpenDevice.load();
  return fn != nullptr ? fn(userName, pin) : ERR_ENGINE_UNAVAILABLE;
}

int32_t closeDevice() {
  auto fn = engine::labelEngineApi.UmCloseDevice.load();
  return fn != nullptr ? fn() : ERR_ENGINE_UNAVAILABLE;
}

bool openDeviceWithStoredCredentials(StoredCredentialsOwner& owner) {
  auto userInfo = engine::labelEngineApi.UmGetUserInfo.load();
  if (userInfo == nullptr) return false;
  std::array<uint8_t, engine::kUserInfoSize> info{};
  // A nonzero status ends here, before the stored values are read or a PIN is tried.
  if (userInfo(info.data()) != 0) return false;
  SecretBuffer<kCredentialSize> userName;
  SecretBuffer<kCredentialSize> pin;
  return owner.getStoredCredentials(userName.bytes.data(), pin.bytes.data()) &&
         owner.openDevice(userName.bytes.data(), pin.bytes.data()) == 0;
}

bool importDeviceKey(const ConfigPathSource& configPath, int32_t a1, int32_t a2, int32_t a3,
                     const char* userName, const char* pin) {
  auto importKey = engine::labelEngineApi.UmImportKey.load();
  if (importKey == nullptr || userName == nullptr || pin == nullptr) return false;
  if (importKey(a1, a2, a3, userName, pin) != 0) return false;

  Secret name{userName};
  // readCredential undoes this after decoding. The name "AB" (hex 41 42) becomes 41 43, which is
  // stored as "QUM=".
  XorByIndex(name.bytes);
  const std::string nameValue = Base64Encode(name.bytes);

  // Declared outside the block below, whose end wipes the plain PIN copy before the encoding and
  // the file work start; only the protected bytes outlive it.
  std::vector<uint8_t> sealed;
  {
    const SecretBytes plain{std::vector<uint8_t>(pin, pin + std::strlen(pin))};
    if (!platform::protectData(plain.bytes, sealed)) return false;
  }
  // Built from a range, not a C string, because protected bytes can include zeros.
  const std::string pinValue = Base64Encode(std::string(sealed.begin(), sealed.end()));

  const std::string path = configPath();
  // One update: a name written without its PIN would make the next open with
  // the stored credentials spend one of the device's PIN retries.
  const std::array<platform::ProfileEntry, 2> entries{
      {{kUserNameKey, nameValue.c_str()}, {kPinCodeKey, pinValue.c_str()}}};
  // Loaded once, so the null test and the call use the same pointer even if another thread stores
  // a new one in between.
  const ProfileWriteFn replaced = profileWrite.load();
  const ProfileWriteFn write = replaced != nullptr ? replaced : platform::writeProfileStrings;
  return write(kConfigSection, std::span<const platform::ProfileEntry>(entries), path.c_str());
}

bool getStoredCredentials(const ConfigPathSource& configPath, char* userNameOut, char* pinOut) {
  if (userNameOut == nullptr || pinOut == nullptr) return false;
  const std::string path = configPath();
  // The name is read in the XOR form only; the PIN may be in either form. When the name fails, the
  // PIN is not read.
  return readCredential(path, kUserNameKey, false, userNameOut) &&
         readCredential(path, kPinCodeKey, true, pinOut);
}

void setProfileWriteForTesting(ProfileWriteFn write) { profileWrite.store(write); }

}  // namespace seclabel::config
