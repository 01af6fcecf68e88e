// SPDX-License-Identifier: Apache-2.0
#include "status_names.h"

#include <cstdio>

#include "der/der_status.h"
#include "seclabel/label_engine_statuses.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::tool {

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
      break;
  }
  if (const char* der = der::derStatusName(status)) return der;
  // The engine's list, read as values: the tool does not link the engine.
  struct EngineStatus {
    uint32_t value;
    const char* name;
  };
// Keeps the value and the identifier's spelling and drops the meaning. The macro is undefined
// after the table because statusMeaning defines it again with another body.
#define SECLABEL_ENGINE_STATUS_ROW(value, name, meaning) {value, #name},
  static constexpr EngineStatus kEngineStatuses[] = {
      LABEL_ENGINE_STATUSES(SECLABEL_ENGINE_STATUS_ROW)};
#undef SECLABEL_ENGINE_STATUS_ROW
  for (const EngineStatus& engine : kEngineStatuses) {
    // The cast compares bit patterns: 0x80020003 arrives as the negative number -2147352573 and
    // becomes 0x80020003 again.
    if (engine.value == static_cast<uint32_t>(status)) return engine.name;
  }
  return nullptr;
}

const char* statusMeaning(int32_t status) {
  switch (status) {
    case STATUS_CONTENT_MISMATCH:
      return "the content does not match the content digest in its label";
    case ERR_ENGINE_DECODE:
      return "an encoded block fails its check: changed, or under another key";
    case ERR_INVALID_ARG:
      return "an argument the library refuses";
    case ERR_NO_MEMORY:
      return "out of memory";
    case ERR_BAD_LABEL:
      return "the label is damaged or does not have a label's structure";
    case ERR_FILE_IO:
      return "a file cannot be opened, read or written, or another program holds its lock";
    case ERR_ENGINE_UNAVAILABLE:
      return "the label engine is not loaded, or lacks a function";
    // statusName gets these names from derStatusName, but their meanings are kept here, so a new
    // DER status needs its own case.
    case der::ERR_DER_FORMAT:
      return "the label's DER is not the element expected at some place";
    case der::ERR_DER_SHORT:
      return "the label's DER ends inside an element";
    case der::ERR_DER_NO_MEMORY:
      return "out of memory while decoding a label";
    default:
      break;
  }
  struct EngineStatus {
    uint32_t value;
    const char* meaning;
  };
#define SECLABEL_ENGINE_STATUS_ROW(value, name, meaning) {value, meaning},
  static constexpr EngineStatus kEngineStatuses[] = {
      LABEL_ENGINE_STATUSES(SECLABEL_ENGINE_STATUS_ROW)};
#undef SECLABEL_ENGINE_STATUS_ROW
  for (const EngineStatus& engine : kEngineStatuses) {
    if (engine.value == static_cast<uint32_t>(status)) return engine.meaning;
  }
  return nullptr;
}

std::string describeStatus(int32_t status) {
  // "0x", eight digits and the closing null take 11 bytes.
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08x", static_cast<unsigned>(status));
  const char* name = statusName(status);
  return name != nullptr ? std::string(hex) + " (" + name + ")" : std::string(hex);
}

}  // namespace seclabel::tool
