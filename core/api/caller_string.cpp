// SPDX-License-Identifier: Apache-2.0
#include "api/caller_string.h"

namespace seclabel {

std::optional<std::string_view> callerText(const MsvcString& text) {
  if (text.size > kMaxCallerPathSize || text.size > text.capacity) return std::nullopt;
  if (text.capacity < MsvcString::kBufferSize) return std::string_view(text.text.buffer, text.size);
  if (text.text.pointer == nullptr) return std::nullopt;
  return std::string_view(text.text.pointer, text.size);
}

std::optional<std::string_view> callerText(const GnuString& text) {
  if (text.size > kMaxCallerPathSize || text.pointer == nullptr) return std::nullopt;
  return std::string_view(text.pointer, text.size);
}

}  // namespace seclabel
