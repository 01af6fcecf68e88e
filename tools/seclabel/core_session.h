// SPDX-License-Identifier: Apache-2.0
// One core object for the tool's run: the library is loaded (core_loader.h
// says from where) and the object created on first use, and released at the end.
#ifndef SECLABEL_TOOLS_SECLABEL_CORE_SESSION_H_
#define SECLABEL_TOOLS_SECLABEL_CORE_SESSION_H_

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "core_loader.h"
#include "status_names.h"

namespace seclabel::tool {

// A failure to report with exit status 1.
class Failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Failure "<operation> failed on <subject>: <status>".
[[noreturn]] void failStatus(const char* operation, const std::string& subject, int32_t status);

class CoreSession {
 public:
  explicit CoreSession(std::string folder) : folder_(std::move(folder)) {}
  ~CoreSession();
  CoreSession(const CoreSession&) = delete;
  CoreSession& operator=(const CoreSession&) = delete;

  // The core object; throws Failure when the library cannot be loaded or
  // gives no object.
  IMarkSecLabelCore& core();

  // The folder the library is loaded from, for another session like this one.
  const std::string& folder() const { return folder_; }

  // The loaded core library's own file (links resolved) and its folder,
  // ending in a path separator; the library is loaded first, and a Failure
  // thrown when it cannot be.
  const std::string& libraryPath();
  std::string libraryFolder();

  // The SM3 of the engine beside the library, resolved once; null when the
  // engine lacks it or cannot be loaded.
  const EngineDigest* engineDigest();

  // Gives a buffer that the library handed out back to it.
  void release(void* buffer) const;

 private:
  void load();

  std::string folder_;
  std::string libraryFile_;
  CoreEntryPoints entries_;
  IMarkSecLabelCore* object_ = nullptr;
  EngineDigest digest_;
  bool digestTried_ = false;
};

// A label that ReadFileLabel handed out, released with freePtr.
class LibraryLabel {
 public:
  LibraryLabel(const CoreSession& session, uint8_t* bytes, int32_t length)
      : session_(session), bytes_(bytes), length_(length) {}
  ~LibraryLabel() { session_.release(bytes_); }
  LibraryLabel(const LibraryLabel&) = delete;
  LibraryLabel& operator=(const LibraryLabel&) = delete;

  const uint8_t* data() const { return bytes_; }
  int32_t length() const { return length_; }

 private:
  const CoreSession& session_;
  uint8_t* bytes_;
  int32_t length_;
};

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_CORE_SESSION_H_
