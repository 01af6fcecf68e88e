// SPDX-License-Identifier: Apache-2.0
#include "folder_walk.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "file_system.h"
#include "path_names.h"

namespace seclabel::tool {

namespace {

namespace fs = std::filesystem;

std::string joined(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

class Walk {
 public:
  Walk(const WalkEvents& events, size_t& count) : events_(events), count_(count) {}

  void folder(const std::string& root, const std::string& path, const std::string& relative) {
    std::error_code ec;
    std::vector<fs::path> entries = system::folderEntries(system::toPath(path), ec);
    if (ec) {
      ++count_;
      events_.fail(path, "cannot read the folder " + path + ": " + ec.message());
      // What was listed before the error is still worked on.
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.filename() < b.filename(); });
    for (const fs::path& entry : entries) {
      const auto text = system::textOf(entry.filename());
      if (!text) {
        const std::string shown = system::shownName(entry);
        ++count_;
        events_.fail(shown, "cannot pass the name " + shown + " on: " + system::kNoNarrowName);
        continue;
      }
      const std::string& name = *text;
      const std::string at = joined(path, name);
      const std::string under = relative.empty() ? name : relative + "/" + name;
      std::error_code kindError;
      const fs::file_status st = fs::symlink_status(entry, kindError);
      if (kindError) {
        ++count_;
        events_.fail(at, "cannot look at " + at + ": " + kindError.message());
      } else if (fs::is_symlink(st)) {
        events_.skip(at, "a symbolic link, not followed");
      } else if (fs::is_directory(st)) {
        if (isToolTemporaryFolder(name)) {
          events_.skip(at,
                       "the private folder of an output being written, or left by a run that "
                       "was killed (seclabel clean removes it)");
        } else {
          folder(root, at, under);
        }
      } else if (fs::is_regular_file(st)) {
        ++count_;
        events_.file({at, root, under});
      } else {
        events_.skip(at, "not a regular file");
      }
    }
  }

 private:
  const WalkEvents& events_;
  size_t& count_;
};

}  // namespace

bool isToolTemporaryFolder(const std::string& name) {
  return name.size() > 1 && name[0] == '.' && name.ends_with(".seclabel-tmp");
}

size_t walkPaths(const std::vector<std::string>& paths, bool recursive, const WalkEvents& events) {
  size_t count = 0;
  Walk walk(events, count);
  for (const std::string& path : paths) {
    if (path != "-" && system::inspect(path).kind == system::Kind::Folder) {
      if (recursive) {
        walk.folder(path, path, "");
      } else {
        ++count;
        events.fail(path, path + " is a folder; -r takes the files in it");
      }
      continue;
    }
    ++count;
    events.file({path, "", ""});
  }
  return count;
}

}  // namespace seclabel::tool
