// SPDX-License-Identifier: Apache-2.0
// Paths between the tool's narrow text and the system. The narrow text is
// what the library's calls take (POSIX: the bytes; Windows: the process's
// ANSI code page, which the tool's manifest makes UTF-8), std::filesystem
// gets the system's own form of it, and C streams open every path the
// system takes (on Windows long ones too). path_names_posix.cpp or
// path_names_win32.cpp is built behind it.
#ifndef SECLABEL_TOOLS_SECLABEL_PATH_NAMES_H_
#define SECLABEL_TOOLS_SECLABEL_PATH_NAMES_H_

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace seclabel::tool::system {

// The path that the narrow text names.
std::filesystem::path toPath(const std::string& text);

// The narrow text of path, the exact inverse of toPath; nothing when a name
// in it has none (Windows: a character the ANSI code page lacks, or UTF-16
// that is not well formed), so that such a name is never passed on changed.
std::optional<std::string> textOf(const std::filesystem::path& path);

// path for messages: its narrow text, else its name in UTF-8 (U+FFFD where
// UTF-16 that is not well formed cannot be shown).
std::string shownName(const std::filesystem::path& path);

// Why a name that textOf has no text for is not passed on.
inline constexpr const char* kNoNarrowName =
    "it has no form in the code page of the library's calls";

// The entries of folder (not "." and ".."), each as folder / name, in the
// order the system gives; an error in ec when the folder cannot be read.
// (std::filesystem's folder iterators on Windows stop at MAX_PATH.)
std::vector<std::filesystem::path> folderEntries(const std::filesystem::path& folder,
                                                 std::error_code& ec);

// std::fopen for every path the system takes.
std::FILE* openFile(const std::string& path, const char* mode);

}  // namespace seclabel::tool::system

#endif  // SECLABEL_TOOLS_SECLABEL_PATH_NAMES_H_
