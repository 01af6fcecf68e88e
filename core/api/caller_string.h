// The text of the standard string a caller passes to SetConfigPath.
#ifndef SECLABEL_CORE_API_CALLER_STRING_H_
#define SECLABEL_CORE_API_CALLER_STRING_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "seclabel/seclabel_core.h"

namespace seclabel {

// The longest text a Microsoft-layout string may claim: the longest path
// Windows accepts. A larger size is damage, not a path.
constexpr std::size_t kMaxCallerPathSize = 32767;

// The text of a Microsoft-layout string, or nothing when the object is not
// one that Microsoft's library makes: a short text (capacity below 16) longer
// than its capacity, a long one without a pointer or longer than its
// capacity, or a size beyond kMaxCallerPathSize. Only `size` bytes are read.
std::optional<std::string_view> callerText(const MsvcString& text);

// A GCC caller's string is its own: always valid.
inline std::optional<std::string_view> callerText(const std::string& text) {
  return std::string_view(text);
}

}  // namespace seclabel

#endif  // SECLABEL_CORE_API_CALLER_STRING_H_
