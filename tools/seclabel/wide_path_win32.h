// SPDX-License-Identifier: Apache-2.0
// The wide form of the tool's narrow paths for the system's W calls, which
// take names of any length.
#ifndef SECLABEL_TOOLS_SECLABEL_WIDE_PATH_WIN32_H_
#define SECLABEL_TOOLS_SECLABEL_WIDE_PATH_WIN32_H_

#include <string>

namespace seclabel::tool::system {

// text (in the ANSI code page) as UTF-16; empty when it is not valid there.
std::wstring wideText(const std::string& text);

// A wide path for a W call: for a path of MAX_PATH characters or more its
// full path in the \\?\ form (\\?\UNC\ for a share), which the system takes
// at any length; a shorter one unchanged.
std::wstring longForm(std::wstring path);

// longForm(wideText(path)). Empty for an empty or invalid text, which the W
// calls then refuse.
std::wstring widePath(const std::string& path);

}  // namespace seclabel::tool::system

#endif  // SECLABEL_TOOLS_SECLABEL_WIDE_PATH_WIN32_H_
