// SPDX-License-Identifier: Apache-2.0
#include "clean_command.h"

#include <CLI/CLI.hpp>
#include <chrono>
#include <filesystem>
#include <string>
#include <system_error>

#include "batch.h"
#include "command_line.h"
#include "file_system.h"
#include "folder_walk.h"
#include "inputs_outputs.h"
#include "path_names.h"
#include "status_report.h"

namespace seclabel::tool {

namespace {

namespace fs = std::filesystem;

// A run still writing into a leftover changes it within this time.
constexpr std::chrono::seconds kInUse{60};

struct Leftover {
  uint64_t bytes = 0;
  fs::file_time_type newest = fs::file_time_type::min();
};

// The size of a leftover and when it, or anything in it, last changed.
// Links inside are counted as themselves, never followed.
Leftover measure(const fs::path& path, std::error_code& ec) {
  Leftover l;
  auto take = [&](const fs::path& p, const fs::file_status& st) {
    std::error_code e;
    const fs::file_time_type t = fs::last_write_time(p, e);
    if (!e && t > l.newest) l.newest = t;
    if (fs::is_regular_file(st)) {
      const uintmax_t size = fs::file_size(p, e);
      if (!e) l.bytes += size;
    }
  };
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return l;
  take(path, st);
  if (fs::is_directory(st)) {
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
      take(it->path(), it->symlink_status(ec));
    }
  }
  return l;
}

bool isLeftoverName(const std::string& name) { return isToolTemporaryFolder(name); }

}  // namespace

void declareClean(CLI::App& app, Options& o) {
  app.add_option("DIR", o.paths, "the folders to look through")->required();
  addFlag(app, "-n,--dry-run", o.dryRun, "name what would be removed; remove nothing");
  addFlag(app, "-f,--force", o.force, "remove leftovers that changed in the last minute too");
}

int cleanCommand(const Options& o, CoreSession&) {
  bool failed = false;
  size_t removed = 0, found = 0, leftAlone = 0;
  uint64_t freed = 0;
  auto leftover = [&](const std::string& path) {
    ++found;
    std::error_code ec;
    const Leftover l = measure(system::toPath(path), ec);
    if (ec) {
      failed = true;
      errorLine("seclabel clean: cannot look at " + pathText(path) + ": " + ec.message());
      return;
    }
    if (!o.force && fs::file_time_type::clock::now() - l.newest < kInUse) {
      ++leftAlone;
      errorLine("seclabel clean: left " + pathText(path) +
                " alone: it changed in the last minute, so a run may be writing it (-f removes "
                "it)");
      return;
    }
    if (!o.dryRun) {
      fs::remove_all(system::toPath(path), ec);
      if (ec) {
        failed = true;
        errorLine("seclabel clean: cannot remove " + pathText(path) + ": " + ec.message());
        return;
      }
      ++removed;
      freed += l.bytes;
    }
    emit((o.dryRun ? "would remove " : "removed ") + pathText(path) + " (" +
         amount(static_cast<double>(l.bytes)) + ")\n");
  };
  for (const std::string& p : o.paths) {
    if (system::inspect(p).kind != system::Kind::Folder) {
      throw UsageError(pathText(p) + " is not a folder");
    }
  }
  walkPaths(o.paths, true,
            {[&](const FoundFile& f) {
               if (isLeftoverName(system::nameOf(f.path))) leftover(f.path);
             },
             [&](const std::string&, const std::string& message) {
               failed = true;
               errorLine("seclabel clean: " + message);
             },
             [&](const std::string& path, const std::string&) {
               if (isLeftoverName(system::nameOf(path))) leftover(path);
             }});
  if (found == 0) {
    note(o, "nothing to clean");
  } else if (o.dryRun) {
    note(o, std::to_string(found - leftAlone) + " to remove, " + std::to_string(leftAlone) +
                " left alone");
  } else {
    note(o, std::to_string(removed) + " removed (" + amount(static_cast<double>(freed)) + "), " +
                std::to_string(leftAlone) + " left alone");
  }
  return failed ? kExitFailure : kExitOk;
}

}  // namespace seclabel::tool
