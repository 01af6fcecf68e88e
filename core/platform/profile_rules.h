// The rules for names and values that both profile implementations share, so
// that the library accepts and refuses the same writes on every platform.
#ifndef SECLABEL_CORE_PLATFORM_PROFILE_RULES_H_
#define SECLABEL_CORE_PLATFORM_PROFILE_RULES_H_

#include <string_view>

namespace seclabel::platform::profile_rules {

// Space, tab, carriage return, vertical tab and form feed.
bool isBlank(char c);
std::string_view trimRight(std::string_view s);
std::string_view trim(std::string_view s);

// False for a write that would add lines to the file or change its
// structure: a line break anywhere, "]" in the section name, an empty key,
// "=" in the key, or a key starting with "[" or ";".
bool validNames(std::string_view section, std::string_view key, std::string_view value);

}  // namespace seclabel::platform::profile_rules

#endif  // SECLABEL_CORE_PLATFORM_PROFILE_RULES_H_
