// SPDX-License-Identifier: Apache-2.0
// The credential device, reached through the label engine's device
// functions, and the user name and PIN remembered for it in section CONFIG of
// the configuration file.
//
// Stored values:
//   UserName  Base64 of the name's bytes after XorByIndex (the stored form).
//   PinCode   Base64 of the PIN protected for the current user
//             (platform/data_protection.h). Read back in that form, and also
//             in the stored form; a value whose decoded bytes have the
//             protected blob's header is taken as protected, and as nothing
//             else. No PIN text has that header, so the two never mix.
#ifndef SECLABEL_CORE_CONFIG_CREDENTIALS_H_
#define SECLABEL_CORE_CONFIG_CREDENTIALS_H_

#include <cstdint>
#include <span>
#include <string>

#include "config/config_file.h"
#include "platform/profile.h"

namespace seclabel::config {

inline constexpr char kUserNameKey[] = "UserName";
inline constexpr char kPinCodeKey[] = "PinCode";
// The buffers OpenDeviceWithStoredCredentials passes: 255 bytes and a zero.
inline constexpr size_t kCredentialSize = 256;

// UmOpenDevice(userName, pin), its status unchanged; ERR_ENGINE_UNAVAILABLE
// without the engine function.
int32_t openDevice(const char* userName, const char* pin);

// UmCloseDevice(), its status unchanged; ERR_ENGINE_UNAVAILABLE without it.
int32_t closeDevice();

// The two operations of its owner (the core object) that opening the device
// with the stored credentials goes through: the owner's own, so that whatever
// they do there is what this does.
class StoredCredentialsOwner {
 public:
  // As GetStoredCredentials: the name and PIN into buffers of kCredentialSize.
  virtual bool getStoredCredentials(char* userNameOut, char* pinOut) = 0;
  // As OpenDevice: the device's status, 0 when it opened.
  virtual int32_t openDevice(const char* userName, const char* pin) = 0;

 protected:
  ~StoredCredentialsOwner() = default;
};

// True when the device is there (UmGetUserInfo gives 0), credentials are
// stored, and owner.openDevice opens it with them; both go through `owner`.
// Nothing stored means no open attempt. The credential buffers are wiped
// before returning.
bool openDeviceWithStoredCredentials(StoredCredentialsOwner& owner);

// UmImportKey(a1, a2, a3, userName, pin); when it gives 0, stores UserName and
// PinCode in the file `configPath` names, both in one replacement of the
// file, and gives true when that write succeeds. A failed write leaves the
// earlier name and PIN, so the file never pairs a new name with an old PIN.
// False, with the file untouched, when the engine fails or its function is
// missing, or for a null name or PIN (the engine is not called then). False
// also when the PIN cannot be protected or the write fails; the key import
// has happened by then.
// `configPath` is asked only once the key is imported and the PIN protected.
bool importDeviceKey(const ConfigPathSource& configPath, int32_t a1, int32_t a2, int32_t a3,
                     const char* userName, const char* pin);

// Reads UserName, then PinCode, from the file `configPath` names, and writes
// each as its bytes, without a terminating zero, into userNameOut and pinOut.
// False when a value is missing or empty, is not valid Base64, cannot be
// unprotected, or decodes to kCredentialSize bytes or more (those bytes are
// not written). A name already written stays written when the PIN then fails.
// Null outputs give false, without asking `configPath`. Working copies of the
// PIN are wiped.
bool getStoredCredentials(const ConfigPathSource& configPath, char* userNameOut, char* pinOut);

// The write that stores the credentials: platform::writeProfileStrings, or a
// test's stand-in while one is set (null sets the platform's back).
using ProfileWriteFn = bool (*)(const char* section,
                                std::span<const platform::ProfileEntry> entries, const char* path);
void setProfileWriteForTesting(ProfileWriteFn write);

}  // namespace seclabel::config

#endif  // SECLABEL_CORE_CONFIG_CREDENTIALS_H_
