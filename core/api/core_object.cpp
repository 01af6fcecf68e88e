#include "api/core_object.h"

#include "api/caller_buffer.h"
#include "api/guarded.h"
#include "engine/label_engine_api.h"
#include "files/file_inspection.h"
#include "files/key_block_ops.h"
#include "files/protected_file.h"

namespace seclabel {

namespace {
// Operations whose subsystem is not part of this build yet report failure.
constexpr int32_t kNotAvailable = ERR_INVALID_ARG;
}  // namespace

zMackSecLabelCore::zMackSecLabelCore() { engine::loadLabelEngine(); }

void zMackSecLabelCore::SetConfigPath(const std::string& path) {
  guarded([&] { configPath = path; });
}

void zMackSecLabelCore::InitConfigPath(void*) {}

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

int32_t zMackSecLabelCore::ReplaceFileLabel(const char*, uint8_t*, int32_t) {
  return kNotAvailable;
}

// Always 1. The version is stored only when the engine can give one, so a
// caller that presets the output can tell a missing engine.
int32_t zMackSecLabelCore::GetEngineVersion(uint32_t* version) {
  if (auto fn = engine::labelEngineApi.label_version; fn != nullptr) {
    const uint32_t value = fn();
    if (version != nullptr) *version = value;
  }
  return 1;
}

int32_t zMackSecLabelCore::GetFileClassificationLevel(const char* path, int32_t* level) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO,
                 [&] { return files::getFileClassificationLevel(path, level); });
}

int32_t zMackSecLabelCore::GetLevelNumber(const char*, int32_t*) { return kNotAvailable; }

int32_t zMackSecLabelCore::GetControlFlags(const char*, int32_t*, int32_t*, int32_t*) {
  return kNotAvailable;
}

int32_t zMackSecLabelCore::GetLabelText(const char*, char*, int32_t) { return kNotAvailable; }

int32_t zMackSecLabelCore::OpenDevice(const char*, const char*) { return kNotAvailable; }

int32_t zMackSecLabelCore::CloseDevice() { return kNotAvailable; }

bool zMackSecLabelCore::OpenDeviceWithStoredCredentials() { return false; }

int32_t zMackSecLabelCore::IsProtectedFile(const char* path, int32_t* answer) {
  return guarded(ERR_NO_MEMORY, ERR_FILE_IO, [&] { return files::isProtectedFile(path, answer); });
}

bool zMackSecLabelCore::ImportDeviceKey(int32_t, int32_t, int32_t, const char*, const char*) {
  return false;
}

bool zMackSecLabelCore::GetStoredCredentials(char*, char*) { return false; }

bool zMackSecLabelCore::InspectHeaderEx(const FileHeader* header, uint32_t* contentOffset,
                                        uint32_t* levelCode, HeaderInfo* info) {
  return guarded(false, false,
                 [&] { return files::inspectHeader(header, contentOffset, levelCode, info); });
}

bool zMackSecLabelCore::InspectHeader(const FileHeader* header, uint32_t* contentOffset,
                                      uint32_t* levelCode) {
  return guarded(false, false,
                 [&] { return files::inspectHeader(header, contentOffset, levelCode, nullptr); });
}

bool zMackSecLabelCore::DecodeBlocks(const uint8_t* bytes, int32_t length, uint8_t** decoded,
                                     uint32_t* decodedLength) {
  return guarded(false, false,
                 [&] { return files::decodeBlocks(bytes, length, decoded, decodedLength); });
}

bool zMackSecLabelCore::ReadConfigValue(const char*, const char*, const char*, char*) {
  return false;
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
  return guarded(false, false, [&] { return files::codeBlock(key, input, output, encode); });
}

bool zMackSecLabelCore::ResealFile(const char* path) {
  return guarded(false, false, [&] { return files::resealFile(path); });
}

bool zMackSecLabelCore::SetPadCount(const char* path, uint8_t padCount) {
  return guarded(false, false, [&] { return files::setPadCount(path, padCount); });
}

int32_t zMackSecLabelCore::ComputeLabelFingerprint(const uint8_t*, int32_t, char*, int32_t) {
  return -1;
}

bool zMackSecLabelCore::ComputeHeader(const HeaderInfo* info, KeyHandle key, FileHeader* header) {
  return guarded(false, false, [&] { return files::computeHeader(info, key, header); });
}

void zMackSecLabelCore::FreeBuffer(void* pointer) { releaseCallerBuffer(pointer); }

bool zMackSecLabelCore::OpenHeaderKey(const FileHeader* header, KeyHandle* key, HeaderInfo* info) {
  return guarded(false, false, [&] { return files::openHeaderKey(header, key, info); });
}

}  // namespace seclabel
