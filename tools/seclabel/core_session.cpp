#include "core_session.h"

#include <cstdio>

namespace seclabel::tool {

namespace {

constexpr char kInterfaceName[] = "IMarkSecLabelCore";

const char* statusName(int32_t status) {
  switch (status) {
    case STATUS_CONTENT_MISMATCH:
      return "STATUS_CONTENT_MISMATCH";
    case ERR_ENGINE_DECODE:
      return "ERR_ENGINE_DECODE";
    case ERR_INVALID_ARG:
      return "ERR_INVALID_ARG";
    case ERR_NO_MEMORY:
      return "ERR_NO_MEMORY";
    case ERR_BAD_LABEL:
      return "ERR_BAD_LABEL";
    case ERR_FILE_IO:
      return "ERR_FILE_IO";
    case ERR_ENGINE_UNAVAILABLE:
      return "ERR_ENGINE_UNAVAILABLE";
    default:
      return nullptr;
  }
}

}  // namespace

std::string describeStatus(int32_t status) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(status));
  const char* name = statusName(status);
  return name != nullptr ? std::string(hex) + " (" + name + ")" : std::string(hex);
}

void failStatus(const char* operation, const std::string& subject, int32_t status) {
  throw Failure(std::string(operation) + " failed on " + subject + ": " + describeStatus(status));
}

CoreSession::~CoreSession() {
  if (object_ != nullptr) entries_.release(kInterfaceName, object_);
}

IMarkSecLabelCore& CoreSession::core() {
  if (object_ != nullptr) return *object_;
  if (entries_.create == nullptr) {
    std::string error;
    if (!loadCoreLibrary(folder_ + coreLibraryFileName(), entries_, error)) throw Failure(error);
  }
  object_ = entries_.create(kInterfaceName);
  if (object_ == nullptr) throw Failure("the core library gave no IMarkSecLabelCore object");
  return *object_;
}

void CoreSession::release(void* buffer) const {
  if (buffer != nullptr && entries_.free != nullptr) entries_.free(buffer);
}

std::unique_ptr<LibraryLabel> readFileLabel(CoreSession& session, const std::string& path) {
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  const int32_t status = session.core().ReadFileLabel(path.c_str(), &bytes, &length);
  if (status != STATUS_OK) {
    session.release(bytes);
    failStatus("ReadFileLabel", path, status);
  }
  auto label = std::make_unique<LibraryLabel>(session, bytes, length);
  if (bytes == nullptr || length <= 0) {
    throw Failure("the label stored in " + path + " does not have a label's structure");
  }
  return label;
}

}  // namespace seclabel::tool
