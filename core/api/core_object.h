// SPDX-License-Identifier: Apache-2.0
// zMackSecLabelCore: the one implementation of IMarkSecLabelCore.
//
// The object holds only the configuration path. Each operation hands its work
// to the subsystem that owns it and never lets an exception escape: a failed
// allocation becomes ERR_NO_MEMORY, false or -1, whatever the operation
// reports for failure.
#ifndef SECLABEL_CORE_API_CORE_OBJECT_H_
#define SECLABEL_CORE_API_CORE_OBJECT_H_

#include <string>

#include "seclabel/seclabel_core.h"

namespace seclabel {

// Not final: some operations call others through the object's own table.
class zMackSecLabelCore : public IMarkSecLabelCore {
 public:
  // Loads the label engine; an engine that cannot be loaded does not fail
  // construction.
  zMackSecLabelCore();
  ~zMackSecLabelCore() = default;

  // The Microsoft ABI's deleting destructor (see IMarkSecLabelCore): runs the
  // destructor, frees the memory when bit 0 of `flags` is set, returns `this`.
  // The object must come from `new` when bit 0 is set. Declared without
  // `override` because only the Windows build's interface has this entry;
  // there it overrides it, elsewhere it is an ordinary member.
  void* DeletingDestructor(unsigned int flags);

  void SetConfigPath(const ConfigPathString& path) override;
  void InitConfigPath(void* moduleHandle) override;
  int32_t ProtectFile(const char* sourcePath, const char* destinationPath, uint8_t* label,
                      int32_t labelLength, const uint8_t* protectionParams) override;
  [[nodiscard]] int32_t UnprotectFile(const char* sourcePath, const char* destinationPath) override;
  [[nodiscard]] int32_t ReadFileLabel(const char* path, uint8_t** label,
                                      int32_t* labelLength) override;
  [[nodiscard]] int32_t ReplaceFileLabel(const char* path, uint8_t* label,
                                         int32_t labelLength) override;
  [[nodiscard]] int32_t GetEngineVersion(uint32_t* version) override;
  [[nodiscard]] int32_t GetFileClassificationLevel(const char* path, int32_t* level) override;
  [[nodiscard]] int32_t GetLevelNumber(const char* path, int32_t* levelNumber) override;
  [[nodiscard]] int32_t GetControlFlags(const char* path, int32_t* flag0, int32_t* flag1,
                                        int32_t* flag2) override;
  [[nodiscard]] int32_t GetLabelText(const char* path, char* buffer, int32_t capacity) override;
  [[nodiscard]] int32_t OpenDevice(const char* userName, const char* pin) override;
  [[nodiscard]] int32_t CloseDevice() override;
  [[nodiscard]] bool OpenDeviceWithStoredCredentials() override;
  [[nodiscard]] int32_t IsProtectedFile(const char* path, int32_t* answer) override;
  [[nodiscard]] bool ImportDeviceKey(int32_t a1, int32_t a2, int32_t a3, const char* userName,
                                     const char* pin) override;
  [[nodiscard]] bool GetStoredCredentials(char* userNameOut, char* pinOut) override;
  [[nodiscard]] bool InspectHeaderEx(const FileHeader* header, uint32_t* contentOffset,
                                     uint32_t* levelCode, HeaderInfo* info) override;
  [[nodiscard]] bool InspectHeader(const FileHeader* header, uint32_t* contentOffset,
                                   uint32_t* levelCode) override;
  [[nodiscard]] bool DecodeBlocks(const uint8_t* bytes, int32_t length, uint8_t** decoded,
                                  uint32_t* decodedLength) override;
  [[nodiscard]] bool ReadConfigValue(const char* path, const char* section, const char* key,
                                     char* valueOut) override;
  [[nodiscard]] bool GetPlainSize(const char* path, int64_t fileSize, int64_t* plainSize) override;
  [[nodiscard]] int32_t IsProtectedHeader(const FileHeader* header, int32_t* answer) override;
  [[nodiscard]] bool OpenFileKey(const char* path, uint32_t* contentOffset, KeyHandle* key,
                                 uint32_t* padCount) override;
  [[nodiscard]] bool OpenOrCloseKey(uint8_t level, KeyHandle* key, bool open) override;
  [[nodiscard]] bool CodeBlock(KeyHandle* key, const uint8_t* input, uint8_t* output,
                               bool encode) override;
  [[nodiscard]] bool ResealFile(const char* path) override;
  [[nodiscard]] bool SetPadCount(const char* path, uint8_t padCount) override;
  [[nodiscard]] int32_t ComputeLabelFingerprint(const uint8_t* label, int32_t labelLength,
                                                char* buffer, int32_t capacity) override;
  [[nodiscard]] bool ComputeHeader(const HeaderInfo* info, KeyHandle key,
                                   FileHeader* header) override;
  void FreeBuffer(void* pointer) override;
  [[nodiscard]] bool OpenHeaderKey(const FileHeader* header, KeyHandle* key,
                                   HeaderInfo* info) override;

 private:
  // Reads the label of `path` with ReadFileLabel, passes on its failure, and
  // otherwise returns query(label, length); the label buffer is released.
  template <typename Query>
  [[nodiscard]] int32_t withFileLabel(const char* path, Query&& query);

  // A copy of configPath; when it is empty, first fills it by calling
  // InitConfigPath, through the object's own table, with this library's own
  // module.
  std::string resolvedConfigPath();

  std::string configPath;
  // SetConfigPath was given a string object that cannot be read: the
  // operations that use the configuration file fail, writing nothing.
  bool configPathUnreadable = false;
};

}  // namespace seclabel

#endif  // SECLABEL_CORE_API_CORE_OBJECT_H_
