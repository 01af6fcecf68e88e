// SPDX-License-Identifier: Apache-2.0
// Narrow paths, which are text in the process's ANSI code page everywhere in
// this system (as getenv and the A calls give them), as the wide names of the
// system's W calls, which take names of any length; and back. Windows only.
#ifndef SECLABEL_COMMON_WIDE_PATH_WIDE_PATH_WIN32_H_
#define SECLABEL_COMMON_WIDE_PATH_WIDE_PATH_WIN32_H_

#include <cstddef>
#include <optional>
#include <string>

namespace seclabel::wide_path {

// The length from which longForm gives the \\?\ form: CreateDirectoryW takes
// no more than MAX_PATH - 12 characters in the short form, the other calls
// MAX_PATH - 1.
inline constexpr size_t kLongFormFrom = 260 - 12;

// text (in the ANSI code page) as UTF-16; empty when it is not valid there.
std::wstring wideText(const std::string& text);

// UTF-16 text in the ANSI code page; nothing when a character has no exact
// form there (no best-fit substitute, no default character) or the text is
// not well-formed UTF-16.
std::optional<std::string> ansiText(const std::wstring& text);

// A wide path for a W call: for a path of kLongFormFrom characters or more
// its full path in the \\?\ form (\\?\UNC\ for a share), which the system
// takes at any length; a shorter one, or one already in that form, unchanged.
std::wstring longForm(std::wstring path);

// The length of the root of a narrow path, the part that names no folder to
// make: "C:\", "\\server\share\" (or the whole "\\server\share"), each also
// in the long form ("\\?\C:\", "\\?\UNC\server\share\"), and the "\" of a
// path rooted on the current drive; either separator. 0 for a relative path
// and for a share without its server or share name.
size_t rootLength(const std::string& path);

// longForm(wideText(path)). Empty for an empty or invalid text, which the W
// calls then refuse.
std::wstring widePath(const std::string& path);

}  // namespace seclabel::wide_path

#endif  // SECLABEL_COMMON_WIDE_PATH_WIDE_PATH_WIN32_H_
