// SPDX-License-Identifier: Apache-2.0
// The software credential device, kept in label.token in the engine home.
//
// One enrolled user, a PIN verifier and 16 key slots. File format, 1312
// bytes, integers little-endian:
//      0    8  magic "SLTOKEN1"
//      8   32  user name, zero-padded
//     40   32  serial number text, zero-padded
//     72    4  PIN retries left (0 = locked)
//     76    4  PBKDF2 iteration count
//     80   16  salt
//     96   32  PIN verifier: PBKDF2-HMAC-SM3(PIN, salt, iterations), bytes 0..31
//    128  128  16 slots of (kind int32, key size uint32; size 0 = empty)
//    256 1024  16 slot keys of 64 bytes, SM4-CTR (counter block 0) under bytes
//              32..47 of the same PBKDF2 output; re-encrypted under a fresh
//              salt whenever the PIN is presented, so keystream never repeats
//   1280   32  check value: SM3 of bytes 0..1279
// The PIN itself is never stored.
//
// Every function below may be called from any thread and any number of
// processes at once. Each change of the token (enrolment, import, every PIN
// check, change of PIN) is one read-modify-write under an exclusive lock
// across processes, kept on label.token.lock beside the token, and replaces
// the token atomically, so no change is lost and a process ended at any
// moment leaves the old token or the new one. A PIN check stores the token
// with one retry less before it compares the PIN, so every wrong guess is
// counted whatever the callers do; the right PIN then restores the retries.
// The lock is waited for at most the lock wait (SetTokenLockWait), then the
// function fails with LABEL_E_IO and changes nothing. Reading the user record
// takes no lock: it reads a whole token.
#pragma once

#include <cstdint>
#include <string>

namespace labelengine {

inline constexpr char kTokenFileName[] = "label.token";
inline constexpr char kTokenLockFileName[] = "label.token.lock";
inline constexpr uint32_t kDefaultPinIterations = 10000;
inline constexpr uint32_t kDefaultTokenLockWaitMilliseconds = 30'000;

// The iteration count given to newly enrolled users and new PINs. Lowering it
// is for tests only; verification always uses the count stored in the token.
void SetPinIterations(uint32_t iterations);

// How long a device function waits for another's lock of the token. Changing
// it is for tests only.
void SetTokenLockWait(uint32_t milliseconds);

int32_t DeviceOpen(const char* userName, const char* pin);
int32_t DeviceUserInfo(uint8_t* info72);
int32_t DeviceChangePin(const char* userName, const char* oldPin, const char* newPin);
int32_t DeviceClose();
int32_t DeviceImportKey(int32_t slot, int32_t kind, int32_t size, const char* userName,
                        const char* pin);

// Reads back the plain key of a slot (for tests of the engine): *size is 0 for
// an empty slot. Checks user and PIN like DeviceOpen.
int32_t DeviceReadSlot(const char* userName, const char* pin, int32_t slot, int32_t* kind,
                       uint8_t key[64], uint32_t* size);

}  // namespace labelengine
