// SPDX-License-Identifier: Apache-2.0
#include "status_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <vector>

#include "file_system.h"
#include "inputs_outputs.h"
#include "path_names.h"
#include "status_report.h"

namespace seclabel::tool {

namespace {

namespace fs = std::filesystem;

// Records the first failure in facts.error; the other facts are still asked for.
template <typename Query>
void attempt(FileFacts& facts, Query query) {
  try {
    query();
  } catch (const Failure& e) {
    if (facts.error.empty()) facts.error = e.what();
  }
}

void check(const char* operation, const std::string& name, int32_t status) {
  if (status != STATUS_OK) failStatus(operation, name, status);
}

// The first 256 bytes of file, which IsProtectedFile has found to hold a
// header's worth.
FileHeader readHeader(const std::string& file, const std::string& name) {
  FileHeader header{};
  std::FILE* f = system::openFile(file, "rb");
  if (f == nullptr) throw Failure("cannot read " + name);
  const size_t got = std::fread(header.bytes, 1, sizeof header.bytes, f);
  std::fclose(f);
  if (got != sizeof header.bytes) throw Failure("cannot read the header of " + name);
  return header;
}

// Asks the library about file (the path it reads) on behalf of name (the
// path for messages).
void examine(CoreSession& s, const std::string& file, const std::string& name, FileFacts& f,
             bool withKeyFacts) {
  IMarkSecLabelCore& core = s.core();
  const char* path = file.c_str();
  int32_t answer = 0;
  check("IsProtectedFile", name, core.IsProtectedFile(path, &answer));
  if (answer == 0) {
    f.protection = Protection::No;
    return;
  }
  // IsProtectedFile also answers 1 for an unfinished file, whose header is
  // still zero: only a header of its own is one.
  const FileHeader header = readHeader(file, name);
  int32_t complete = 0;
  check("IsProtectedHeader", name, core.IsProtectedHeader(&header, &complete));
  if (complete == 0) {
    f.protection = Protection::Unfinished;
    return;
  }
  f.protection = Protection::Yes;

  attempt(f, [&] {
    int32_t level = -1;
    check("GetFileClassificationLevel", name, core.GetFileClassificationLevel(path, &level));
    f.level = level;
  });
  attempt(f, [&] {
    int32_t number = -1;
    check("GetLevelNumber", name, core.GetLevelNumber(path, &number));
    if (number >= 0) f.levelNumber = number;  // -1: the label names no level number
  });
  attempt(f, [&] {
    int32_t f0 = -1, f1 = -1, f2 = -1;
    check("GetControlFlags", name, core.GetControlFlags(path, &f0, &f1, &f2));
    if (f0 >= 0) f.controlFlags = {f0, f1, f2};  // -1: the label has none
  });
  attempt(f, [&] {
    std::error_code ec;
    const auto size = fs::file_size(system::toPath(file), ec);
    if (ec) throw Failure("cannot read the size of " + name + ": " + ec.message());
    int64_t plain = -1;
    if (!core.GetPlainSize(path, static_cast<int64_t>(size), &plain)) {
      throw Failure("GetPlainSize failed on " + name);
    }
    f.plainSize = plain;
  });
  attempt(f, [&] {
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    const int32_t status = core.ReadFileLabel(path, &bytes, &length);
    const LibraryLabel label(s, bytes, length);
    check("ReadFileLabel", name, status);
    if (bytes == nullptr || length <= 0) {
      throw Failure("the label stored in " + name + " does not have a label's structure");
    }
    // The text is part of the label, so the label's length bounds it.
    std::vector<char> text(static_cast<size_t>(length) + 2, '\0');
    check("GetLabelText", name,
          core.GetLabelText(path, text.data(), static_cast<int32_t>(text.size())));
    f.labelText = std::string(text.data());
    char fingerprint[64] = {};
    // A label that does not decode has no fingerprint.
    if (core.ComputeLabelFingerprint(label.data(), label.length(), fingerprint,
                                     sizeof fingerprint) == 0) {
      f.fingerprint = std::string(fingerprint);
    }
  });
  if (withKeyFacts) {
    attempt(f, [&] {
      uint32_t offset = 0, pad = 0;
      KeyHandle key = 0;
      if (!core.OpenFileKey(path, &offset, &key, &pad))
        throw Failure("OpenFileKey failed on " + name);
      core.OpenOrCloseKey(static_cast<uint8_t>(f.level.value_or(0)), &key, false);
      f.contentOffset = offset;
      f.padCount = pad;
    });
  }
}

// The facts about path ("-": standard input); messages name it as the user did.
FileFacts gather(CoreSession& s, const std::string& path, bool withKeyFacts) {
  FileFacts f;
  f.path = path;
  attempt(f, [&] {
    const LibraryInput input(path);
    examine(s, input.path(), describe(path), f, withKeyFacts);
  });
  return f;
}

// Calls visit for each file named, and with recursive for each regular file
// in a named folder and its folders, in name order; calls fail for a path
// that cannot be looked at. Symbolic links inside folders are not followed,
// so a walk always ends; other files that are not regular are skipped with a
// note. Returns the number of paths given to visit or fail.
size_t forEachFile(const Options& o, const char* command,
                   const std::function<void(const std::string&)>& visit,
                   const std::function<void(const std::string&, const std::string&)>& fail) {
  size_t count = 0;
  std::function<void(const fs::path&)> walk = [&](const fs::path& folder) {
    std::error_code ec;
    std::vector<fs::directory_entry> entries;
    for (const fs::path& path : system::folderEntries(folder, ec)) {
      std::error_code ignored;
      entries.emplace_back(path, ignored);
    }
    if (ec) {
      ++count;
      const std::string shown = system::shownName(folder);
      fail(shown, "cannot read the folder " + shown + ": " + ec.message());
      return;
    }
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return a.path().filename() < b.path().filename();
    });
    for (const fs::directory_entry& entry : entries) {
      const fs::file_status st = entry.symlink_status(ec);
      const auto text = system::textOf(entry.path());
      const std::string name = text ? *text : system::shownName(entry.path());
      if (!text && !fs::is_directory(st)) {
        ++count;
        fail(name, "cannot pass the name " + name + " on: " + system::kNoNarrowName);
      } else if (ec) {
        ++count;
        fail(name, "cannot look at " + name + ": " + ec.message());
      } else if (fs::is_symlink(st)) {
        continue;
      } else if (fs::is_directory(st)) {
        walk(entry.path());
      } else if (fs::is_regular_file(st)) {
        ++count;
        visit(name);
      } else if (!o.quiet) {
        std::fprintf(stderr, "seclabel %s: skipped %s: not a regular file\n", command,
                     pathText(name).c_str());
      }
    }
  };
  for (const std::string& path : o.paths) {
    if (!isStandardStream(path) && system::inspect(path).kind == system::Kind::Folder) {
      if (o.recursive) {
        walk(system::toPath(path));
      } else {
        ++count;
        fail(path, path + " is a folder; -r looks at the files in it");
      }
      continue;
    }
    ++count;
    visit(path);
  }
  return count;
}

void refuseStandardInputTwice(const Options& o) {
  if (std::count(o.paths.begin(), o.paths.end(), std::string("-")) > 1) {
    throw UsageError("standard input (-) can be read only once");
  }
}

void reportError(const char* command, const std::string& message) {
  std::fprintf(stderr, "seclabel %s: %s\n", command, message.c_str());
}

// A file name may be "-", never empty.
const CLI::Validator kNamed(
    [](std::string& value) { return value.empty() ? std::string("an empty name") : std::string(); },
    "", "not empty");

void declarePaths(CLI::App& app, Options& o, const char* what) {
  app.add_option("PATH", o.paths, what)->required()->check(kNamed);
  app.add_flag("-r,--recursive", o.recursive, "look at the files in folders, and their folders")
      ->disable_flag_override();
}

}  // namespace

// ---- status ----

void declareStatus(CLI::App& app, Options& o) {
  declarePaths(app, o, "the files, or with -r folders, to describe (-: standard input)");
  CLI::Option* json =
      app.add_flag("--json", o.json, "one JSON object per line")->disable_flag_override();
  CLI::Option* csv = app.add_flag("--csv", o.csv, "comma-separated values, with a header line")
                         ->disable_flag_override();
  json->excludes(csv);
}

int statusCommand(const Options& o, CoreSession& s) {
  refuseStandardInputTwice(o);
  bool failed = false;
  std::vector<FileFacts> rows;  // for the table, which needs every width
  if (o.csv) emit(csvHeader());
  auto report = [&](const FileFacts& f) {
    if (!f.error.empty()) {
      failed = true;
      reportError("status", f.error);
    }
    if (o.json) {
      emit(jsonLine(f));
    } else if (o.csv) {
      emit(csvRow(f));
    } else {
      rows.push_back(f);
    }
  };
  const size_t count = forEachFile(
      o, "status", [&](const std::string& path) { report(gather(s, path, false)); },
      [&](const std::string& path, const std::string& message) {
        FileFacts f;
        f.path = path;
        f.error = message;
        report(f);
      });
  if (!o.json && !o.csv && count > 0) emit(table(rows));
  if (count == 0) note(o, "no files found");
  return failed ? kExitFailure : kExitOk;
}

// ---- verify ----

namespace {

// Outcomes from the best to the worst.
enum class Verdict { Intact, NotProtected, Damaged, Error };

int exitStatus(Verdict v) {
  switch (v) {
    case Verdict::Intact:
      return kExitOk;
    case Verdict::NotProtected:
      return kExitNotProtected;
    case Verdict::Damaged:
      return kExitMismatch;
    case Verdict::Error:
      break;
  }
  return kExitFailure;
}

struct Finding {
  Verdict verdict = Verdict::Error;
  std::string detail;  // after the verdict on the file's line
};

Finding verifyFile(CoreSession& s, const std::string& path) {
  const LibraryInput input(path);
  const std::string name = describe(path);
  const char* file = input.path().c_str();
  IMarkSecLabelCore& core = s.core();
  int32_t answer = 0;
  check("IsProtectedFile", name, core.IsProtectedFile(file, &answer));
  if (answer == 0) return {Verdict::NotProtected, ""};
  const FileHeader header = readHeader(input.path(), name);
  int32_t complete = 0;
  check("IsProtectedHeader", name, core.IsProtectedHeader(&header, &complete));
  if (complete == 0) {
    return {Verdict::Damaged, "unfinished: protecting it never completed, it has no header"};
  }
  const int32_t status = core.UnprotectFile(file, nullptr);
  switch (status) {
    case STATUS_OK:
      return {Verdict::Intact, ""};
    case STATUS_CONTENT_MISMATCH:
      return {Verdict::Damaged,
              "its content does not match the digest in its label (changed "
              "or cut short): " +
                  describeStatus(status)};
    // The header has passed its check by then, so the keys are the file's
    // own: a block that fails its tag was changed.
    case ERR_ENGINE_DECODE:
      return {Verdict::Damaged, "a block fails its check (changed): " + describeStatus(status)};
    case ERR_BAD_LABEL:
      return {Verdict::Damaged, "its label does not decode (changed): " + describeStatus(status)};
    default:
      failStatus("UnprotectFile", name, status);
  }
}

}  // namespace

void declareVerify(CLI::App& app, Options& o) {
  declarePaths(app, o, "the protected files, or with -r folders, to check (-: standard input)");
}

int verifyCommand(const Options& o, CoreSession& s) {
  refuseStandardInputTwice(o);
  Verdict worst = Verdict::Intact;
  auto report = [&](const std::string& path, const Finding& f) {
    worst = std::max(worst, f.verdict);
    static constexpr const char* kWords[] = {"intact", "not protected", "damaged", "error"};
    if (f.verdict == Verdict::Error) reportError("verify", f.detail);
    if (!o.quiet) {
      emit(pathText(path) + ": " + kWords[static_cast<int>(f.verdict)] +
           (f.detail.empty() ? "" : ": " + f.detail) + "\n");
    }
  };
  const size_t count = forEachFile(
      o, "verify",
      [&](const std::string& path) {
        Finding f;
        try {
          f = verifyFile(s, path);
        } catch (const Failure& e) {
          f = {Verdict::Error, e.what()};
        }
        report(path, f);
      },
      [&](const std::string& path, const std::string& message) {
        report(path, {Verdict::Error, message});
      });
  if (count == 0) note(o, "no files found");
  return exitStatus(worst);
}

// ---- info --json ----

int infoJson(const Options& o, CoreSession& s) {
  const FileFacts f = gather(s, o.input, true);
  emit(jsonLine(f));
  if (!f.error.empty()) throw Failure(f.error);
  if (f.protection == Protection::No) throw Failure(describe(o.input) + " is not a protected file");
  if (f.protection == Protection::Unfinished) {
    throw Failure(describe(o.input) +
                  " is an unfinished protected file: protecting it never completed");
  }
  return kExitOk;
}

}  // namespace seclabel::tool
