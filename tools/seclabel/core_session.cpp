// SPDX-License-Identifier: Apache-2.0
#include "core_session.h"

#include <cstring>

namespace seclabel::tool {

namespace {

constexpr char kInterfaceName[] = "IMarkSecLabelCore";

}  // namespace

void failStatus(const char* operation, const std::string& subject, int32_t status) {
  std::string text =
      std::string(operation) + " failed on " + subject + ": " + describeStatus(status);
  if (const char* meaning = statusMeaning(status)) text += ": " + std::string(meaning);
  throw Failure(text);
}

CoreSession::~CoreSession() {
  if (object_ != nullptr) entries_.release(kInterfaceName, object_);
}

void CoreSession::load() {
  if (entries_.create != nullptr) return;
  std::string error;
  if (!loadCoreLibrary(folder_, entries_, libraryFile_, error)) throw Failure(error);
}

const std::string& CoreSession::libraryPath() {
  load();
  return libraryFile_;
}

std::string CoreSession::libraryFolder() { return folderOf(libraryPath()); }

const EngineDigest* CoreSession::engineDigest() {
  if (!digestTried_) {
    digestTried_ = true;
    if (!loadEngineDigest(libraryFolder(), digest_)) digest_ = {};
  }
  return digest_.init != nullptr ? &digest_ : nullptr;
}

IMarkSecLabelCore& CoreSession::core() {
  if (object_ != nullptr) return *object_;
  load();
  object_ = entries_.create(kInterfaceName);
  if (object_ == nullptr) throw Failure("the core library gave no IMarkSecLabelCore object");
  return *object_;
}

void CoreSession::release(void* buffer) const {
  if (buffer != nullptr && entries_.free != nullptr) entries_.free(buffer);
}

}  // namespace seclabel::tool
