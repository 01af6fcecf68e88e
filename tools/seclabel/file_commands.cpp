// SPDX-License-Identifier: Apache-2.0
#include "file_commands.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>

#include "batch.h"
#include "command_line.h"
#include "file_system.h"
#include "inputs_outputs.h"
#include "keys_commands.h"
#include "label_commands.h"
#include "output_check.h"
#include "path_names.h"
#include "plain_stream.h"
#include "protected_files.h"
#include "status_commands.h"

namespace seclabel::tool {

namespace {

// A text from a label for the terminal: control bytes, quotes and
// backslashes escaped, other bytes as they are.
std::string quoted(const char* text, size_t length) {
  std::string out = "\"";
  for (size_t i = 0; i < length; ++i) {
    const auto u = static_cast<unsigned char>(text[i]);
    if (u == '"' || u == '\\') {
      out += '\\';
      out += static_cast<char>(u);
    } else if (u < 0x20 || u == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += static_cast<char>(u);
    }
  }
  return out + "\"";
}

// The fields of info, gathered and written together.
class Report {
 public:
  void field(const char* name, const std::string& value) {
    char line[32];
    std::snprintf(line, sizeof line, "%-22s ", name);
    text_ += line + value + "\n";
  }
  void emitNow() {
    emit(text_);
    text_.clear();
  }

 private:
  std::string text_;
};

constexpr char kSourceHint[] = "give its content on standard input, as -";

void refuseTwoStandardInputs(std::initializer_list<const std::string*> inputs) {
  int count = 0;
  for (const std::string* input : inputs) count += isStandardStream(*input) ? 1 : 0;
  if (count > 1) throw UsageError("standard input (-) can be read only once");
}

// A failed write through the library: when the disk is full, that is why.
[[noreturn]] void failWrite(const char* operation, const std::string& subject, int32_t status,
                            const Output& output) {
  if (status == ERR_FILE_IO && !output.toStandardOutput()) {
    const std::string folder = system::folderOf(output.name());
    if (system::freeSpace(folder) == 0) {
      throw Failure(std::string(operation) + " failed on " + subject + ": " +
                    describeStatus(status) + "; the disk holding " + folder + " is full");
    }
  }
  failStatus(operation, subject, status);
}

// The label and parameters protect reads, once for all its files.
struct ProtectInputs {
  ByteString label;
  std::optional<ByteString> params;
};

ProtectInputs readProtectInputs(const Options& o) {
  ProtectInputs in;
  in.label = readDerLabel(o.label);
  std::optional<ByteString>& params = in.params;
  if (!o.params.empty()) {
    params = readInput(o.params, kProtectionParamsSize + 1);
    if (params->size() != kProtectionParamsSize) {
      throw Failure(describe(o.params) + " must hold exactly " +
                    std::to_string(kProtectionParamsSize) + " bytes, not " +
                    (params->size() > kProtectionParamsSize ? std::string("more")
                                                            : std::to_string(params->size())));
    }
  }
  return in;
}

// Why ProtectFile failed, when the tool can tell better than the status: a
// label the library does not take, or a key home where no keystore can be.
[[noreturn]] void failProtect(const Options& o, CoreSession& s, const KeystoreWatch& keys,
                              ByteString& label, int32_t status, const Output& output) {
  if (status == ERR_BAD_LABEL || status == ERR_INVALID_ARG) {
    char text[64] = {};
    if (s.core().ComputeLabelFingerprint(label.data(), static_cast<int32_t>(label.size()), text,
                                         sizeof text) != 0) {
      throw Failure("the label " + describe(o.label) +
                    " does not decode as a security label: " + describeStatus(status));
    }
  }
  if (const char* name = statusName(status);
      name != nullptr && std::string_view(name) == "LABEL_E_NO_KEYSTORE") {
    if (const std::string why = keys.whyNone(); !why.empty()) {
      throw Failure("cannot protect " + describe(o.input) + ": " + why);
    }
  }
  failWrite("ProtectFile", describe(o.input), status, output);
}

// Sources from this size on are checked mostly beside ProtectFile; the
// threads that takes cost more than they save on smaller ones.
constexpr uint64_t kCheckedBesideMinimum = uint64_t{4} << 20;

// Protects o.input into o.output. The library's arguments are not const, so
// each call gets its own copy of the label and parameters.
int protectOne(const Options& o, CoreSession& s, const KeystoreWatch& keys, ProtectInputs in) {
  ByteString& label = in.label;
  std::optional<ByteString>& params = in.params;
  std::vector<std::string> inputs = {o.input, o.label};
  if (!o.params.empty()) inputs.push_back(o.params);
  Output output(o.output, o.force, inputs);
  const LibraryInput source(o.input, kSourceHint);
  IMarkSecLabelCore& core = s.core();
  const uint64_t sourceSize = system::inspect(source.path()).size;
  std::optional<ProgressMeter> meter;
  if (!output.toStandardOutput()) meter.emplace("protect", sourceSize, o, 256, 264);
  // The file is kept only once it decodes and matches its digest. For a
  // large one most of that check runs beside ProtectFile (output_check.h).
  const EngineDigest* digest = s.engineDigest();
  std::optional<ContentHints> hints;
  if (digest != nullptr && sourceSize >= kCheckedBesideMinimum) {
    try {
      hints.emplace(*digest, source.path());
    } catch (const std::system_error&) {
      // No thread for it: the verifying call checks the whole file.
    }
  }
  const int32_t status =
      core.ProtectFile(source.path().c_str(), output.libraryPath().c_str(), label.data(),
                       static_cast<int32_t>(label.size()), params ? params->data() : nullptr);
  if (status != STATUS_OK) {
    hints.reset();
    meter.reset();
    failProtect(o, s, keys, label, status, output);
  }
  const bool verified =
      hints && hints->finish() &&
      verifiedWithHints(core, *digest, output.libraryPath(), *hints, system::processorsAvailable());
  hints.reset();
  // Without that proof, the library's verifying call, which writes nothing,
  // decides (and says what is wrong).
  const int32_t check =
      verified ? STATUS_OK : core.UnprotectFile(output.libraryPath().c_str(), nullptr);
  meter.reset();  // the line stays while the new file is checked
  if (check != STATUS_OK) {
    throw Failure("the protected file made from " + describe(o.input) +
                  " does not verify: " + describeStatus(check) + "; nothing was written");
  }
  output.commit(source.permissions(), o.input);
  note(o, "protected " + describe(o.input) + " into " +
              (output.toStandardOutput() ? std::string("standard output") : o.output));
  return kExitOk;
}

// SOURCE DEST, or FILE... --out-dir DIR.
void checkFileCount(const Options& o, size_t least, size_t most, const char* form) {
  if (o.outDir.empty() && (o.recursive || o.jobs != 0)) {
    throw UsageError("-r and -j go with --out-dir");
  }
  if (o.outDir.empty() && (o.files.size() < least || o.files.size() > most)) {
    throw UsageError(std::string("give ") + form + ", or FILE... --out-dir DIR");
  }
}

// Restores (or verifies) o.input into o.output.
int restoreOne(const Options& o, CoreSession& s) {
  const LibraryInput input(o.input);
  const std::string& source = input.path();
  const std::string name = describe(o.input);
  requireProtected(s, source, name);
  IMarkSecLabelCore& core = s.core();
  if (o.output.empty()) {
    const int32_t status = core.UnprotectFile(source.c_str(), nullptr);
    if (status != STATUS_OK) failOnProtected(s, "UnprotectFile", source, name, status);
    note(o, "verified " + name + ": content matches");
    return kExitOk;
  }
  Output output(o.output, o.force, {o.input});
  if (output.toStandardOutput() && !o.keepUnverified) {
    restoreToStandardOutput(s, source, name);
    note(o, "restored " + name + " into standard output: content matches");
    return kExitOk;
  }
  std::optional<ProgressMeter> meter;
  if (!output.toStandardOutput()) {
    meter.emplace("restore", system::inspect(source).size / 264 * 256, o, 1, 1);
  }
  const int32_t status = core.UnprotectFile(source.c_str(), output.libraryPath().c_str());
  meter.reset();
  const std::string where = output.toStandardOutput() ? std::string("standard output") : o.output;
  const uint32_t model = input.permissions();
  if (status == STATUS_CONTENT_MISMATCH) {
    std::string what = name + " is damaged: " + *damageOf(s, source, status);
    if (o.keepUnverified) {
      output.commit(model, o.input);
      what += "; the unverified content was written to " + where;
    } else {
      what += "; nothing was written to " + where + " (--keep-unverified keeps what was decoded)";
    }
    throw DamagedFile(what);
  }
  if (status != STATUS_OK) {
    if (damageOf(s, source, status)) failOnProtected(s, "UnprotectFile", source, name, status);
    failWrite("UnprotectFile", name, status, output);
  }
  output.commit(model, o.input);
  note(o, "restored " + name + " into " + where + ": content matches");
  return kExitOk;
}

// FILE... --out-dir DIR [-r] [-j N], beside the one-file form.
void addBatch(CLI::App& app, Options& o) {
  addValue(app, "--out-dir", o.outDir, "DIR", "write every output into DIR, named after its input");
  addFlag(app, "-r,--recursive", o.recursive, "with --out-dir: do the files of folders too");
  app.add_option("-j,--jobs", o.jobs, "with --out-dir: N files at once (default: one per core)")
      ->check(CLI::Range(1, kMaxWorkers).description(""))
      ->type_name("N");
  addFlag(app, "--skip-existing", o.skipExisting,
          "with --out-dir: count an output already there and whole as done (resumes a run)");
}

void declareOneFile(CLI::App& app, Options& o) {
  addFile(app, "FILE", o.input, "the file to read");
}

}  // namespace

// ---- protect ----

void declareProtect(CLI::App& app, Options& o) {
  app.add_option("FILE", o.files,
                 "SOURCE DEST (-: standard input or output), or with --out-dir the files to "
                 "protect")
      ->required()
      ->check(notEmpty(kEmptyName));
  addValue(app, "-l,--label", o.label, "LABEL", "the security label, DER or JSON")->required();
  addValue(app, "-p,--params", o.params, "PARAMS",
           "168 bytes of protection parameters (zeros when absent)");
  addBatch(app, o);
  addFlag(app, "--include-protected", o.includeProtected,
          "with --out-dir: protect files that are protected already, too (skipped otherwise)");
  addForce(app, o);
  // A batch's options need its folder (restore's have --in-place as well).
  CLI::Option* outDir = app.get_option("--out-dir");
  for (const char* name : {"-r", "-j", "--skip-existing", "--include-protected"}) {
    app.get_option(name)->needs(outDir);
  }
}

int protectCommand(const Options& o, CoreSession& s) {
  checkFileCount(o, 2, 2, "SOURCE DEST");
  if (o.outDir.empty()) {
    Options one = o;
    one.input = o.files[0];
    one.output = o.files[1];
    refuseTwoStandardInputs({&one.input, &one.label, &one.params});
    const ProtectInputs in = readProtectInputs(one);
    const KeystoreWatch keys(s);
    const int status = protectOne(one, s, keys, in);
    keys.announce(o);
    return status;
  }
  refuseTwoStandardInputs({&o.label, &o.params});
  const ProtectInputs in = readProtectInputs(o);
  const KeystoreWatch keys(s);
  Options each = o;
  each.quiet = true;  // the summary says how it went
  const int status = runBatch(
      "protect", o, s, [](const std::string& name) { return name + ".sl"; },
      [&](const std::string& input, const std::string& output, CoreSession& session) {
        if (!o.includeProtected && askProtection(session, input, input) == Protection::Yes) {
          errorLine("seclabel protect: skipped " + input +
                    ": already a protected file (--include-protected protects it again)");
          return kSkipped;
        }
        if (o.skipExisting && system::inspect(output).kind == system::Kind::Regular) {
          const int32_t check = session.core().UnprotectFile(output.c_str(), nullptr);
          if (check != STATUS_OK) {
            throw Failure("cannot skip " + output + ": it exists but does not verify (" +
                          describeStatus(check) + "); -f replaces it");
          }
          return kExitOk;
        }
        Options one = each;
        one.input = input;
        one.output = output;
        return protectOne(one, session, keys, in);
      });
  keys.announce(o);
  return status;
}

// ---- restore ----

void declareRestore(CLI::App& app, Options& o) {
  app.add_option("FILE", o.files,
                 "PROTECTED [DEST] (-: standard input or output; no DEST: verify only), or "
                 "with --out-dir the files to restore")
      ->required()
      ->check(notEmpty(kEmptyName));
  addBatch(app, o);
  addFlag(app, "--in-place", o.inPlace,
          "write each file beside its protected form (so does -r without --out-dir)")
      ->excludes(app.get_option("--out-dir"));
  addFlag(app, "--keep-unverified", o.keepUnverified,
          "keep a restored content that does not match its digest");
  addForce(app, o);
}

int restoreCommand(const Options& given, CoreSession& s) {
  Options o = given;
  // A tree goes back where it came from unless told where else.
  if (o.outDir.empty() && (o.inPlace || o.recursive)) o.inPlace = true;
  if (!o.inPlace) checkFileCount(o, 1, 2, "PROTECTED [DEST]");
  if (!o.inPlace && o.outDir.empty()) {
    Options one = o;
    one.input = o.files[0];
    one.output = o.files.size() > 1 ? o.files[1] : std::string();
    return restoreOne(one, s);
  }
  Options each = o;
  each.quiet = true;  // the summary says how it went
  return runBatch(
      "restore", o, s,
      [](const std::string& name) {
        return name.size() > 3 && name.ends_with(".sl") ? name.substr(0, name.size() - 3)
                                                        : name + ".out";
      },
      [&](const std::string& input, const std::string& output, CoreSession& session) {
        if (o.skipExisting) {
          const system::PathInfo there = system::inspect(output);
          if (there.kind == system::Kind::Regular) {
            // A restored file is written only once whole, so one of the
            // plain size is taken as done.
            requireProtected(session, input, input);
            std::error_code ec;
            const auto size = std::filesystem::file_size(system::toPath(input), ec);
            const auto have = std::filesystem::file_size(system::toPath(output), ec);
            int64_t plain = -1;
            if (!ec &&
                session.core().GetPlainSize(input.c_str(), static_cast<int64_t>(size), &plain) &&
                plain >= 0 && static_cast<uint64_t>(plain) == have) {
              return kExitOk;
            }
            throw Failure("cannot skip " + output + ": it exists but is not the size of " + input +
                          "'s content; -f replaces it");
          }
        }
        Options one = each;
        one.input = input;
        one.output = output;
        return restoreOne(one, session);
      });
}

// ---- info ----

void declareInfo(CLI::App& app, Options& o) {
  declareOneFile(app, o);
  addFlag(app, "--json", o.json, "the facts as one JSON object, as status --json gives them");
}

int infoCommand(const Options& o, CoreSession& s) {
  if (o.json) return infoJson(o, s);
  const LibraryInput input(o.input);
  const std::string& source = input.path();    // what the library reads
  const std::string path = describe(o.input);  // what messages name
  IMarkSecLabelCore& core = s.core();
  const char* file = source.c_str();
  Report report;

  const Protection protection = askProtection(s, source, path);
  if (protection != Protection::Yes) {
    report.field("protected", protectionName(protection));
    report.emitNow();
    throw NotProtectedFile(notProtectedText(protection, path));
  }
  report.field("protected", "yes (1)");
  int32_t status = STATUS_OK;

  int32_t level = -1;
  status = core.GetFileClassificationLevel(file, &level);
  if (status != STATUS_OK) failOnProtected(s, "GetFileClassificationLevel", source, path, status);
  report.field("classification level", std::to_string(level));

  const KeyFacts key = keyFactsOf(s, source, path, static_cast<uint8_t>(level));
  report.field("content offset", std::to_string(key.contentOffset));
  report.field("pad count", std::to_string(key.padCount));

  report.field("plain size", std::to_string(plainSizeOf(s, source, path)) + " bytes");

  int32_t levelNumber = -1;
  status = core.GetLevelNumber(file, &levelNumber);
  if (status != STATUS_OK) failOnProtected(s, "GetLevelNumber", source, path, status);
  report.field("level number", levelNumber >= 0 ? std::to_string(levelNumber)
                                                : "unknown (the label does not decode)");

  int32_t f0 = -1, f1 = -1, f2 = -1;
  status = core.GetControlFlags(file, &f0, &f1, &f2);
  if (status != STATUS_OK) failOnProtected(s, "GetControlFlags", source, path, status);
  report.field(
      "control flags",
      f0 < 0 ? "none" : std::to_string(f0) + " " + std::to_string(f1) + " " + std::to_string(f2));

  const auto label = readFileLabel(s, source, path);
  // The first text is part of the label, so the label's length bounds it.
  std::vector<char> text(static_cast<size_t>(label->length()) + 2, '\0');
  status = core.GetLabelText(file, text.data(), static_cast<int32_t>(text.size()));
  if (status != STATUS_OK) failOnProtected(s, "GetLabelText", source, path, status);
  report.field("label text", quoted(text.data(), std::char_traits<char>::length(text.data())));

  char fingerprint[64] = {};
  if (core.ComputeLabelFingerprint(label->data(), label->length(), fingerprint,
                                   sizeof fingerprint) != 0) {
    report.field("label fingerprint", "none (the label does not decode)");
  } else {
    report.field("label fingerprint", fingerprint);
  }
  report.emitNow();
  return kExitOk;
}

}  // namespace seclabel::tool
