// SPDX-License-Identifier: Apache-2.0
#include "api/core_object.h"

#include "api/caller_string.h"
#include "api/guarded.h"
#include "config/config_file.h"
#include "config/credentials.h"
#include "engine/label_engine_api.h"
#include "files/caller_buffer.h"
#include "files/header_operations.h"
#include "files/key_block_ops.h"
#include "files/protected_file.h"
#include "label/label_fingerprint.h"
#include "label/label_queries.h"
#include "platform/debug_output.h"
#include "platform/module.h"

namespace seclabel {

// An engine that cannot be loaded shows later, as ERR_ENGINE_UNAVAILABLE from
// the calls that need it.
zMackSecLabelCore::zMackSecLabelCore() { (void)engine::loadLabelEngine(); }

// The destructor runs in every case; bit 0 of `flags` alone decides whether the memory is released
// as well, as in Microsoft's deleting destructors. With 0 the storage stays with the caller. With
// 1 the returned address no longer points to an object and must not be used.
void* zMackSecLabelCore::DeletingDestructor(unsigned int flags) {
  this->zMackSecLabelCore::~zMackSecLabelCore();
  if ((flags & 1u) != 0) ::operator delete(this);
  return this;
}

// A string object that its own library could not have made names no file:
// the object then has no configuration file at all (never the default one)
// until a readable path is set or InitConfigPath derives one.
void zMackSecLabelCore::SetConfigPath(const ConfigPathString& path) {
  guarded([&] {
    const auto text = callerText(path);
    configPathUnreadable = !text.has_value();
    if (configPathUnreadable) {
      configPath.clear();
      platform::writeDebugOutput(
          "SetConfigPath: the string object cannot be read; "
          "configuration operations fail until a path is set");
      return;
    }
    config::setConfigPath(configPath, std::string(*text));
  });
}

void zMackSecLabelCore::InitConfigPath(void* moduleHandle) {
  guarded([&] {
    config::initConfigPath(configPath, moduleHandle);
    configPathUnreadable = false;
  });
}

int32_t zMackSecLabelCore::ProtectFile(const char* sourcePath, const char* destinationPath,
                                       uint8_t* label, int32_t labelLength,
                                       const uint8_t* protectionParams) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO, [&] {
    return files::protectFile(sourcePath, destinationPath, label, labelLength, protectionParams);
  });
}

int32_t zMackSecLabelCore::UnprotectFile(const char* sourcePath, const char* destinationPath) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO,
                 [&] { return files::unprotectFile(sourcePath, destinationPath); });
}

int32_t zMackSecLabelCore::ReadFileLabel(const char* path, uint8_t** label, int32_t* labelLength) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO,
                 [&] { return files::readFileLabel(path, label, labelLength); });
}

int32_t zMackSecLabelCore::ReplaceFileLabel(const char* path, uint8_t* label, int32_t labelLength) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO,
                 [&] { return files::replaceFileLabel(path, label, labelLength); });
}

// Always 1. The version is stored only when the engine can give one, so a
// caller that presets the output can tell a missing engine.
int32_t zMackSecLabelCore::GetEngineVersion(uint32_t* version) {
  // The entry is loaded once, so the pointer tested is the pointer called. A null `version` drops
  // the value but does not prevent the call.
  if (auto fn = engine::labelEngineApi.label_version.load(); fn != nullptr) {
    const uint32_t value = fn();
    if (version != nullptr) *version = value;
  }
  return 1;
}

int32_t zMackSecLabelCore::GetFileClassificationLevel(const char* path, int32_t* level) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO,
                 [&] { return files::getFileClassificationLevel(path, level); });
}

// The three label queries read the label through the object's own table.
template <typename Query>
int32_t zMackSecLabelCore::withFileLabel(const char* path, Query&& query) {
  uint8_t* label = nullptr;
  int32_t length = 0;
  IMarkSecLabelCore& self = *this;
  // The label counts only with status 0. Any other status goes back unchanged, and the query does
  // not run.
  if (const int32_t status = self.ReadFileLabel(path, &label, &length); status != 0) {
    return status;
  }
  // `owned` lives until the query has returned, so the query must copy out what it needs and must
  // not keep the pointer.
  const CallerBuffer owned(label);
  return query(label, length);
}

// The file's label is read anew for each call; the status is that of the read if it fails, else
// that of the query.
int32_t zMackSecLabelCore::GetLevelNumber(const char* path, int32_t* levelNumber) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO, [&] {
    return withFileLabel(path, [&](const uint8_t* label, int32_t length) {
      return label::queryLevelNumber(label, length, levelNumber);
    });
  });
}

int32_t zMackSecLabelCore::GetControlFlags(const char* path, int32_t* flag0, int32_t* flag1,
                                           int32_t* flag2) {
  // This runs before the file is touched, so the outputs are preset even when the label cannot be
  // read.
  label::presetControlFlags(flag0, flag1, flag2);
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO, [&] {
    return withFileLabel(path, [&](const uint8_t* label, int32_t length) {
      return label::queryControlFlags(label, length, flag0, flag1, flag2);
    });
  });
}

int32_t zMackSecLabelCore::GetLabelText(const char* path, char* buffer, int32_t capacity) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO, [&] {
    // The buffer reaches only the query, so a failed read leaves it as the caller had it.
    return withFileLabel(path, [&](const uint8_t* label, int32_t length) {
      return label::queryLabelText(label, length, buffer, capacity);
    });
  });
}

int32_t zMackSecLabelCore::OpenDevice(const char* userName, const char* pin) {
  // The second result names the engine, not file access as in the file operations, because this
  // call and CloseDevice deal with the device.
  return guarded(ERR_NO_MEMORY, ERR_ENGINE_UNAVAILABLE,
                 [&] { return config::openDevice(userName, pin); });
}

int32_t zMackSecLabelCore::CloseDevice() {
  return guarded(ERR_NO_MEMORY, ERR_ENGINE_UNAVAILABLE, [] { return config::closeDevice(); });
}

// A path that is already set wins; only an empty one is derived from this library's own module. If
// InitConfigPath leaves it empty, the empty path is returned and the next call tries again. The
// caller gets a copy, which later changes of the path do not touch. Copying may throw, so the
// methods here call this from inside `guarded`.
std::string zMackSecLabelCore::resolvedConfigPath() {
  IMarkSecLabelCore& self = *this;
  if (configPath.empty()) self.InitConfigPath(platform::ownModule());
  return configPath;
}

namespace {

// The stored-credentials open calls the object's own operations, through its
// table.
class ObjectCredentials final : public config::StoredCredentialsOwner {
 public:
  // Only a reference is kept, so the object must outlive this adapter.
  // OpenDeviceWithStoredCredentials creates it on the stack for a single call.
  explicit ObjectCredentials(IMarkSecLabelCore& self) : self_(self) {}
  bool getStoredCredentials(char* userNameOut, char* pinOut) override {
    return self_.GetStoredCredentials(userNameOut, pinOut);
  }
  int32_t openDevice(const char* userName, const char* pin) override {
    return self_.OpenDevice(userName, pin);
  }

 private:
  IMarkSecLabelCore& self_;
};

}  // namespace

bool zMackSecLabelCore::OpenDeviceWithStoredCredentials() {
  return guarded(false, false, [&] {
    // The config code gets just two operations of this object: fetching the credentials and
    // opening the device. In this class both enter `guarded` themselves, so an exception in them
    // meets the inner guard before this one.
    ObjectCredentials owner(*this);
    return config::openDeviceWithStoredCredentials(owner);
  });
}

int32_t zMackSecLabelCore::IsProtectedFile(const char* path, int32_t* answer) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO, [&] { return files::isProtectedFile(path, answer); });
}

bool zMackSecLabelCore::ImportDeviceKey(int32_t a1, int32_t a2, int32_t a3, const char* userName,
                                        const char* pin) {
  // Refused before the device changes: the credentials would have no file.
  if (configPathUnreadable) return false;
  return guarded(false, false, [&] {
    return config::importDeviceKey([this] { return resolvedConfigPath(); }, a1, a2, a3, userName,
                                   pin);
  });
}

bool zMackSecLabelCore::GetStoredCredentials(char* userNameOut, char* pinOut) {
  if (configPathUnreadable) return false;
  return guarded(false, false, [&] {
    return config::getStoredCredentials([this] { return resolvedConfigPath(); }, userNameOut,
                                        pinOut);
  });
}

bool zMackSecLabelCore::InspectHeaderEx(const FileHeader* header, uint32_t* contentOffset,
                                        uint32_t* levelCode, HeaderInfo* info) {
  return guarded(false, false,
                 [&] { return files::inspectHeader(header, contentOffset, levelCode, info); });
}

bool zMackSecLabelCore::InspectHeader(const FileHeader* header, uint32_t* contentOffset,
                                      uint32_t* levelCode) {
  // The null stands for the `info` output this form lacks. Otherwise it makes the same call as
  // InspectHeaderEx, so the two agree on which headers they accept.
  return guarded(false, false,
                 [&] { return files::inspectHeader(header, contentOffset, levelCode, nullptr); });
}

bool zMackSecLabelCore::DecodeBlocks(const uint8_t* bytes, int32_t length, uint8_t** decoded,
                                     uint32_t* decodedLength) {
  return guarded(false, false,
                 [&] { return files::decodeBlocks(bytes, length, decoded, decodedLength); });
}

bool zMackSecLabelCore::ReadConfigValue(const char* path, const char* section, const char* key,
                                        char* valueOut) {
  // `valueOut` has no size beside it, so its room must be agreed with the caller beforehand.
  return guarded(false, false,
                 [&] { return config::readConfigValue(path, section, key, valueOut); });
}

bool zMackSecLabelCore::GetPlainSize(const char* path, int64_t fileSize, int64_t* plainSize) {
  return guarded(false, false, [&] { return files::getPlainSize(path, fileSize, plainSize); });
}

int32_t zMackSecLabelCore::IsProtectedHeader(const FileHeader* header, int32_t* answer) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO,
                 [&] { return files::isProtectedHeader(header, answer); });
}

bool zMackSecLabelCore::OpenFileKey(const char* path, uint32_t* contentOffset, KeyHandle* key,
                                    uint32_t* padCount) {
  return guarded(false, false,
                 [&] { return files::openFileKey(path, contentOffset, key, padCount); });
}

bool zMackSecLabelCore::OpenOrCloseKey(uint8_t level, KeyHandle* key, bool open) {
  return guarded(false, false, [&] { return files::openOrCloseKey(level, key, open); });
}

bool zMackSecLabelCore::CodeBlock(KeyHandle* key, const uint8_t* input, uint8_t* output,
                                  bool encode) {
  // No lengths are passed, so `input` and `output` must each cover the whole block that the call
  // works on.
  return guarded(false, false, [&] { return files::codeBlock(key, input, output, encode); });
}

bool zMackSecLabelCore::ResealFile(const char* path) {
  return guarded(false, false, [&] { return files::resealFile(path); });
}

bool zMackSecLabelCore::SetPadCount(const char* path, uint8_t padCount) {
  return guarded(false, false, [&] { return files::setPadCount(path, padCount); });
}

int32_t zMackSecLabelCore::ComputeLabelFingerprint(const uint8_t* label, int32_t labelLength,
                                                   char* buffer, int32_t capacity) {
  // Both results are -1 here, where the other guarded methods returning int32_t give ERR_ codes. A
  // caller must test for -1 and cannot tell the two cases apart by it.
  return guarded(
      -1, -1, [&] { return label::computeLabelFingerprint(label, labelLength, buffer, capacity); });
}

bool zMackSecLabelCore::ComputeHeader(const HeaderInfo* info, KeyHandle key, FileHeader* header) {
  // The handle comes by value, unlike in OpenOrCloseKey and CodeBlock, so the caller's own
  // variable cannot change here.
  return guarded(false, false, [&] { return files::computeHeader(info, key, header); });
}

// Memory handed out by this library has to come back through it: the caller may be built with
// another runtime, whose free works on a different heap.
void zMackSecLabelCore::FreeBuffer(void* pointer) { releaseCallerBuffer(pointer); }

bool zMackSecLabelCore::OpenHeaderKey(const FileHeader* header, KeyHandle* key, HeaderInfo* info) {
  // This works on a header already in memory, while OpenFileKey starts from a path.
  return guarded(false, false, [&] { return files::openHeaderKey(header, key, info); });
}

}  // namespace seclabel
