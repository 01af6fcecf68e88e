// SPDX-License-Identifier: Apache-2.0
#include "status_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "command_line.h"
#include "file_system.h"
#include "folder_walk.h"
#include "inputs_outputs.h"
#include "path_names.h"
#include "protected_files.h"
#include "status_report.h"

namespace seclabel::tool {

namespace {

// Records the first failure in facts.error; the other facts are still asked for.
template <typename Query>
void attempt(FileFacts& facts, Query query) {
  try {
    query();
  } catch (const DamagedFile& e) {
    facts.damaged = true;
    if (facts.error.empty()) facts.error = e.what();
  } catch (const Failure& e) {
    if (facts.error.empty()) facts.error = e.what();
  }
}

// The file examine asks about: file is the path the library reads, name
// the path for messages.
struct Examined {
  CoreSession& s;
  const std::string& file;
  const std::string& name;

  IMarkSecLabelCore& core() const { return s.core(); }
  const char* path() const { return file.c_str(); }
  // A status other than STATUS_OK fails the fact asked for.
  void check(const char* operation, int32_t status) const {
    if (status != STATUS_OK) failOnProtected(s, operation, file, name, status);
  }
};

// The classification level, the level number and the control flags.
void askLevels(const Examined& e, FileFacts& f) {
  attempt(f, [&] {
    int32_t level = -1;
    e.check("GetFileClassificationLevel", e.core().GetFileClassificationLevel(e.path(), &level));
    f.level = level;
  });
  attempt(f, [&] {
    int32_t number = -1;
    e.check("GetLevelNumber", e.core().GetLevelNumber(e.path(), &number));
    if (number >= 0) f.levelNumber = number;  // -1: the label names no level number
  });
  attempt(f, [&] {
    int32_t f0 = -1, f1 = -1, f2 = -1;
    e.check("GetControlFlags", e.core().GetControlFlags(e.path(), &f0, &f1, &f2));
    if (f0 >= 0) f.controlFlags = {f0, f1, f2};  // -1: the label has none
  });
}

// The label's text and fingerprint.
void askLabel(const Examined& e, FileFacts& f) {
  attempt(f, [&] {
    IMarkSecLabelCore& core = e.core();
    uint8_t* bytes = nullptr;
    int32_t length = 0;
    const int32_t status = core.ReadFileLabel(e.path(), &bytes, &length);
    const LibraryLabel label(e.s, bytes, length);
    e.check("ReadFileLabel", status);
    if (bytes == nullptr || length <= 0) {
      throw Failure("the label stored in " + e.name + " does not have a label's structure");
    }
    // The text is part of the label, so the label's length bounds it.
    std::vector<char> text(static_cast<size_t>(length) + 2, '\0');
    e.check("GetLabelText",
            core.GetLabelText(e.path(), text.data(), static_cast<int32_t>(text.size())));
    f.labelText = std::string(text.data());
    char fingerprint[64] = {};
    // A label that does not decode has no fingerprint.
    if (core.ComputeLabelFingerprint(label.data(), label.length(), fingerprint,
                                     sizeof fingerprint) == 0) {
      f.fingerprint = std::string(fingerprint);
    }
  });
}

// Asks the library about file (the path it reads) on behalf of name (the
// path for messages).
void examine(CoreSession& s, const std::string& file, const std::string& name, FileFacts& f,
             bool withKeyFacts) {
  f.protection = askProtection(s, file, name);
  if (f.protection != Protection::Yes) return;
  const Examined e{s, file, name};
  askLevels(e, f);
  attempt(f, [&] { f.plainSize = plainSizeOf(s, file, name); });
  askLabel(e, f);
  if (withKeyFacts) {
    attempt(f, [&] {
      const KeyFacts key = keyFactsOf(s, file, name, static_cast<uint8_t>(f.level.value_or(0)));
      f.contentOffset = key.contentOffset;
      f.padCount = key.padCount;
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

// Calls visit for each file the walk finds, fail for each path that cannot
// be worked on, and names on standard error what it skips (not with -q).
size_t forEachFile(const Options& o, const char* command,
                   const std::function<void(const std::string&)>& visit,
                   const std::function<void(const std::string&, const std::string&)>& fail) {
  return walkPaths(o.paths, o.recursive,
                   {[&](const FoundFile& f) { visit(f.path); }, fail,
                    [&](const std::string& path, const std::string& why) {
                      if (!o.quiet) {
                        std::fprintf(stderr, "seclabel %s: skipped %s: %s\n", command,
                                     pathText(path).c_str(), why.c_str());
                      }
                    }});
}

void refuseStandardInputTwice(const Options& o) {
  if (std::count(o.paths.begin(), o.paths.end(), std::string("-")) > 1) {
    throw UsageError("standard input (-) can be read only once");
  }
}

void reportError(const char* command, const std::string& message) {
  std::fprintf(stderr, "seclabel %s: %s\n", command, message.c_str());
}

void declarePaths(CLI::App& app, Options& o, const char* what) {
  app.add_option("PATH", o.paths, what)->required()->check(notEmpty(kEmptyName));
  addFlag(app, "-r,--recursive", o.recursive, "look at the files in folders, and their folders");
}

}  // namespace

// ---- status ----

void declareStatus(CLI::App& app, Options& o) {
  declarePaths(app, o, "the files, or with -r folders, to describe (-: standard input)");
  CLI::Option* json = addFlag(app, "--json", o.json, "one JSON object per line");
  CLI::Option* csv = addFlag(app, "--csv", o.csv, "comma-separated values, with a header line");
  json->excludes(csv);
}

int statusCommand(const Options& o, CoreSession& s) {
  refuseStandardInputTwice(o);
  bool failed = false, damaged = false;
  std::vector<FileFacts> rows;  // for the table, which needs every width
  if (o.csv) emit(csvHeader());
  auto report = [&](const FileFacts& f) {
    if (!f.error.empty()) {
      (f.damaged ? damaged : failed) = true;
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
  if (failed) return kExitFailure;
  return damaged ? kExitMismatch : kExitOk;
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
  const std::string& file = input.path();
  const Protection p = askProtection(s, file, name);
  if (p == Protection::No) return {Verdict::NotProtected, ""};
  if (p == Protection::Unfinished) {
    return {Verdict::NotProtected, "unfinished: protecting it never completed, it has no header"};
  }
  const int32_t status = s.core().UnprotectFile(file.c_str(), nullptr);
  if (status == STATUS_OK) return {Verdict::Intact, ""};
  if (const std::optional<std::string> damage = damageOf(s, file, status)) {
    return {Verdict::Damaged, *damage};
  }
  failStatus("UnprotectFile", name, status);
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
  if (f.damaged) throw DamagedFile(f.error);
  if (!f.error.empty()) throw Failure(f.error);
  if (f.protection != Protection::Yes) {
    throw NotProtectedFile(notProtectedText(f.protection, describe(o.input)));
  }
  return kExitOk;
}

}  // namespace seclabel::tool
