// SPDX-License-Identifier: Apache-2.0
// The files a command works on: those named, and with -r the files in named
// folders and their folders. One rule for every command: in name order at
// each level; a symbolic link found inside a folder is not followed, and it,
// anything else that is not a regular file or folder, and the private
// folders of the tool's own outputs (".NAME.XXXX.seclabel-tmp", in use by a
// run or left by one that was killed) are each skipped and named; a folder
// that cannot be read is reported and the walk goes on with the rest.
#ifndef SECLABEL_TOOLS_SECLABEL_FOLDER_WALK_H_
#define SECLABEL_TOOLS_SECLABEL_FOLDER_WALK_H_

#include <functional>
#include <string>
#include <vector>

namespace seclabel::tool {

struct FoundFile {
  std::string path;      // to open: a named path, or one found under a named folder
  std::string folder;    // the named folder it was found under; empty for a named path
  std::string relative;  // its path under that folder, '/' between names
};

struct WalkEvents {
  std::function<void(const FoundFile&)> file;
  // A path that cannot be worked on: an unreadable folder, a named folder
  // without recursion; message names it.
  std::function<void(const std::string& path, const std::string& message)> fail;
  // Something left alone, and why ("a symbolic link, not followed").
  std::function<void(const std::string& path, const std::string& why)> skip;
};

// Walks paths in their order; "-" (standard input) is passed on as a file.
// Returns how many paths were given to file or fail.
size_t walkPaths(const std::vector<std::string>& paths, bool recursive, const WalkEvents& events);

// Whether name is that of a private folder of an output of the tool.
bool isToolTemporaryFolder(const std::string& name);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_FOLDER_WALK_H_
