// SPDX-License-Identifier: Apache-2.0
// The text rules of INI profile files, apart from any file: how the text is
// read into sections and entries, which names and values a write accepts, and
// how a write changes the text. The POSIX profile implementation is these
// rules plus reading and replacing the file; on Windows the system's own calls
// apply theirs (see profile.h for where they differ) and only the checks of
// names and values are shared, so that both accept and refuse the same writes.
//
// Reading, as profile.h describes it: lines end in "\n" or "\r\n"; a leading
// UTF-8 byte order mark is ignored; "[" starts a section header whose name
// runs to the first "]"; ";" starts a comment; any other line holding "=" with
// a name before it is an entry. Names compare without regard to ASCII case;
// several headers of one name are one section, and the first entry of a key
// in file order is its value.
#ifndef SECLABEL_CORE_PLATFORM_PROFILE_RULES_H_
#define SECLABEL_CORE_PLATFORM_PROFILE_RULES_H_

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/profile.h"

namespace seclabel::platform::profile_rules {

// Space, tab, carriage return, vertical tab and form feed.
bool isBlank(char c);
std::string_view trimRight(std::string_view s);
std::string_view trim(std::string_view s);

// True when a and b are equal but for the case of ASCII letters.
bool sameName(std::string_view a, std::string_view b);

// False for a write that would add lines to the file or change its
// structure: a line break anywhere, "]" in the section name, an empty key,
// "=" in the key, or a key starting with "[" or ";".
bool validNames(std::string_view section, std::string_view key, std::string_view value);

// True when `entries` is not empty and every entry has a key and a value that
// validNames accepts in `section` (the key trimmed).
bool validEntries(std::string_view section, std::span<const ProfileEntry> entries);

// The value of `key` in `section` of `text` (names compared as given: the
// caller trims them), with its surrounding blanks and one pair of enclosing
// quotation marks removed; nothing when the section or key is missing. The
// view points into `text`.
std::optional<std::string_view> findValue(std::string_view text, std::string_view section,
                                          std::string_view key);

// Appends to `out` the text of `text` with `key` of `section` set to `value`:
// an existing entry keeps its line up to the blanks after "=" and gets `value`
// after them; a key the section lacks goes after the last entry of the
// section's first header (right after that header when it has none); a
// missing section is appended with the key. New lines end like the first line
// of `text` ("\n" when it has none). Every other byte is kept. The names are
// used as given and are not checked here.
void setEntry(std::string_view text, std::string_view section, std::string_view key,
              std::string_view value, std::string& out);

// Stores in `out` the text of `text` with every entry of `entries` set in
// `section`, as setEntry applied for each in turn (the key trimmed; a key given
// twice ends with its last value). False, with `out` untouched, when
// validEntries refuses `entries`. Every text
// made in between is wiped before its memory is released: profiles hold
// stored credentials. May throw std::bad_alloc.
bool setEntries(std::string_view text, std::string_view section,
                std::span<const ProfileEntry> entries, std::string& out);

}  // namespace seclabel::platform::profile_rules

#endif  // SECLABEL_CORE_PLATFORM_PROFILE_RULES_H_
