// SPDX-License-Identifier: Apache-2.0
#include "commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <system_error>

#include "batch.h"
#include "clean_command.h"
#include "der/der_reader.h"
#include "device_commands.h"
#include "file_system.h"
#include "inputs_outputs.h"
#include "json.h"
#include "keys_commands.h"
#include "label_der.h"
#include "label_json.h"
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

constexpr char kJsonLabelHint[] =
    "this looks like a JSON label: pass it to --label as it is, or build it with "
    "seclabel build-label";
constexpr char kSourceHint[] = "give its content on standard input, as -";

bool looksLikeJson(const ByteString& bytes) {
  size_t i = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  while (i < bytes.size() &&
         (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) {
    ++i;
  }
  return i < bytes.size() && bytes[i] == '{';
}

// A DER label from a file (or standard input), by its bytes; a label given
// as JSON is built first.
ByteString readDerLabel(const std::string& path) {
  ByteString bytes = readInput(path, kMaxJsonFileSize);
  if (looksLikeJson(bytes)) {
    try {
      return buildLabel(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const std::runtime_error& e) {
      throw Failure(describe(path) + ": " + e.what());
    }
  }
  if (bytes.size() > kMaxLabelSize) {
    throw Failure(describe(path) + " holds " + std::to_string(bytes.size()) +
                  " bytes; a label is at most " + std::to_string(kMaxLabelSize));
  }
  return bytes;
}

// A protected file given where a label is read: says which command reads
// its label. Nothing for standard input, or a file that is none.
void refuseProtectedFile(CoreSession& s, const std::string& path, const char* command) {
  if (isStandardStream(path)) return;
  Protection p = Protection::No;
  try {
    p = askProtection(s, path, path);
  } catch (const Failure&) {
    return;
  }
  if (p == Protection::Yes) {
    throw Failure(path + " is a protected file, not a label: \"seclabel label " + path +
                  "\" gives its label" + (command != nullptr ? command : ""));
  }
}

// A DER label for a command that reads only DER; a protected file in its
// place is named as one.
ByteString readOnlyDer(CoreSession& s, const std::string& path, const char* command = nullptr) {
  ByteString bytes = readInput(path, kMaxJsonFileSize);
  if (looksLikeJson(bytes)) throw Failure(describe(path) + ": " + kJsonLabelHint);
  if (bytes.empty() || bytes[0] != der::kTagSequence) refuseProtectedFile(s, path, command);
  if (bytes.size() > kMaxLabelSize) {
    throw Failure(describe(path) + " holds " + std::to_string(bytes.size()) +
                  " bytes; a label is at most " + std::to_string(kMaxLabelSize));
  }
  return bytes;
}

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

// ---- protect ----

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

int protect(const Options& o, CoreSession& s) {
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

int restore(const Options& given, CoreSession& s) {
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

int info(const Options& o, CoreSession& s) {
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

  uint32_t contentOffset = 0, padCount = 0;
  KeyHandle key = 0;
  if (!core.OpenFileKey(file, &contentOffset, &key, &padCount)) {
    throw Failure("OpenFileKey failed on " + path);
  }
  core.OpenOrCloseKey(static_cast<uint8_t>(level), &key, false);
  report.field("content offset", std::to_string(contentOffset));
  report.field("pad count", std::to_string(padCount));

  std::error_code ec;
  const auto fileSize = std::filesystem::file_size(system::toPath(source), ec);
  if (ec) throw Failure("cannot read the size of " + path + ": " + ec.message());
  int64_t plainSize = -1;
  if (!core.GetPlainSize(file, static_cast<int64_t>(fileSize), &plainSize)) {
    throw Failure("GetPlainSize failed on " + path);
  }
  report.field("plain size", std::to_string(plainSize) + " bytes");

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

// ---- label ----

int label(const Options& o, CoreSession& s) {
  const bool hasOut = !o.output.empty();
  const bool asJson = o.json || !hasOut;
  if (asJson && hasOut && isStandardStream(o.output)) {
    throw UsageError("--out - and --json both write to standard output");
  }
  const LibraryInput input(o.input);
  requireProtected(s, input.path(), describe(o.input));
  std::optional<Output> output;
  if (hasOut) output.emplace(o.output, o.force, std::vector<std::string>{o.input});
  const auto stored = readFileLabel(s, input.path(), describe(o.input));
  const std::span<const uint8_t> der(stored->data(), static_cast<size_t>(stored->length()));
  const std::string json = asJson ? showLabel(der) : std::string();
  if (output) {
    output->write(der.data(), der.size());
    output->commit();
    note(o, "wrote the " + std::to_string(der.size()) + "-byte label of " + describe(o.input) +
                " to " + (output->toStandardOutput() ? std::string("standard output") : o.output));
  }
  if (asJson) emit(json);
  return kExitOk;
}

// ---- relabel ----

int relabel(const Options& o, CoreSession& s) {
  checkReadableFile(o.input);
  const std::string& path = o.input;
  requireProtected(s, path, path);
  ByteString label = readDerLabel(o.label);
  IMarkSecLabelCore& core = s.core();
  const auto current = readFileLabel(s, path, path);
  const std::span<const uint8_t> old(current->data(), static_cast<size_t>(current->length()));
  const std::optional<size_t> from = findContentDigest(old);
  const std::optional<size_t> to = findContentDigest(label);

  if (!o.noKeepDigest) {
    if (!to) throw Failure(describe(o.label) + " has no content digest element of 32 bytes");
    if (!from) {
      throw Failure("the label of " + path +
                    " has no content digest element of 32 bytes; use --no-keep-digest");
    }
    std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(*from), kDigestSize,
                label.begin() + static_cast<std::ptrdiff_t>(*to));
  }

  int32_t before = -1, after = -1;
  core.GetFileClassificationLevel(path.c_str(), &before);
  // A label that keeps the file's level keeps its content as it is, so its
  // digest must be the file's: with another, the file would never verify.
  if (o.noKeepDigest && !o.force && to && from && before >= 0) {
    std::optional<uint8_t> newLevel;
    try {
      newLevel = decodeLabel(label).classificationLevel;
    } catch (const LabelError&) {
    }
    if (newLevel && *newLevel == before &&
        !std::equal(old.begin() + static_cast<std::ptrdiff_t>(*from),
                    old.begin() + static_cast<std::ptrdiff_t>(*from + kDigestSize),
                    label.begin() + static_cast<std::ptrdiff_t>(*to))) {
      throw Failure("the new label keeps the classification level " + std::to_string(before) +
                    " of " + path +
                    " but carries another content digest, so the file would no longer verify; "
                    "leave out --no-keep-digest, or -f to store it all the same");
    }
  }
  const int32_t status =
      core.ReplaceFileLabel(path.c_str(), label.data(), static_cast<int32_t>(label.size()));
  if (status != STATUS_OK) failOnProtected(s, "ReplaceFileLabel", path, path, status);
  core.GetFileClassificationLevel(path.c_str(), &after);
  note(o, "relabelled " + path + " with " + describe(o.label) + " (classification level " +
              std::to_string(before) + " -> " + std::to_string(after) + ")");
  return kExitOk;
}

// ---- fingerprint ----

int fingerprint(const Options& o, CoreSession& s) {
  const ByteString label = readOnlyDer(s, o.input, ", and \"seclabel info\" its fingerprint");
  char text[64] = {};
  if (s.core().ComputeLabelFingerprint(label.data(), static_cast<int32_t>(label.size()), text,
                                       sizeof text) != 0) {
    throw Failure(describe(o.input) +
                  " does not decode as a label (ComputeLabelFingerprint reported -1)");
  }
  emit(std::string(text) + "\n");
  return kExitOk;
}

// ---- build-label, show-label ----

int buildLabelCommand(const Options& o, CoreSession&) {
  const ByteString text = readInput(o.input, kMaxJsonFileSize);
  if (!text.empty() && text[0] == der::kTagSequence) {
    throw Failure(describe(o.input) +
                  ": this looks like a DER label already; seclabel show-label prints it as JSON");
  }
  Output output(o.output, o.force, {o.input});
  ByteString der;
  try {
    der = buildLabel(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } catch (const std::runtime_error& e) {
    throw Failure(describe(o.input) + ": " + e.what());
  }
  if (const auto at = findContentDigest(der); !at) {
    std::fprintf(stderr,
                 "seclabel build-label: note: the content digest is not 32 bytes long; "
                 "files cannot be protected under this label\n");
  }
  output.write(der.data(), der.size());
  output.commit();
  note(o, "wrote a " + std::to_string(der.size()) + "-byte label to " +
              (output.toStandardOutput() ? std::string("standard output") : o.output));
  return kExitOk;
}

int showLabelCommand(const Options& o, CoreSession& s) {
  const ByteString der = readOnlyDer(s, o.input, " as JSON");
  std::optional<Output> output;
  if (!o.output.empty()) {
    output.emplace(o.output, o.force, std::vector<std::string>{o.input}, /*binary=*/false);
  }
  size_t trailing = 0;
  std::string text;
  try {
    text = showLabel(der, &trailing);
  } catch (const LabelError& e) {
    throw Failure(describe(o.input) + ": " + e.what());
  }
  if (output) {
    output->write(text.data(), text.size());
    output->commit();
  } else {
    emit(text);
  }
  if (trailing != 0) {
    std::fprintf(stderr, "seclabel show-label: note: %zu bytes after the label were ignored\n",
                 trailing);
  }
  return kExitOk;
}

// ---- command lines ----

// A file name may be "-", never empty.
const CLI::Validator kNotEmpty(
    [](std::string& value) { return value.empty() ? std::string("an empty name") : std::string(); },
    "", "not empty");

void addFile(CLI::App& app, const char* name, std::string& into, const char* what,
             bool required = true) {
  CLI::Option* option = app.add_option(name, into, what)->check(kNotEmpty);
  if (required) option->required();
}

CLI::Option* addValue(CLI::App& app, const char* names, std::string& into, const char* meta,
                      const char* what) {
  return app.add_option(names, into, what)->type_name(meta)->check(kNotEmpty);
}

CLI::Option* addFlag(CLI::App& app, const char* names, bool& into, const char* what) {
  return app.add_flag(names, into, what)->disable_flag_override();
}

void addForce(CLI::App& app, Options& o) {
  addFlag(app, "-f,--force", o.force, "replace an existing output");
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

void declareProtect(CLI::App& app, Options& o) {
  app.add_option("FILE", o.files,
                 "SOURCE DEST (-: standard input or output), or with --out-dir the files to "
                 "protect")
      ->required()
      ->check(kNotEmpty);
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

void declareRestore(CLI::App& app, Options& o) {
  app.add_option("FILE", o.files,
                 "PROTECTED [DEST] (-: standard input or output; no DEST: verify only), or "
                 "with --out-dir the files to restore")
      ->required()
      ->check(kNotEmpty);
  addBatch(app, o);
  addFlag(app, "--in-place", o.inPlace,
          "write each file beside its protected form (so does -r without --out-dir)")
      ->excludes(app.get_option("--out-dir"));
  addFlag(app, "--keep-unverified", o.keepUnverified,
          "keep a restored content that does not match its digest");
  addForce(app, o);
}

void declareOneFile(CLI::App& app, Options& o) {
  addFile(app, "FILE", o.input, "the file to read");
}

void declareInfo(CLI::App& app, Options& o) {
  declareOneFile(app, o);
  addFlag(app, "--json", o.json, "the facts as one JSON object, as status --json gives them");
}

void declareOneLabel(CLI::App& app, Options& o) {
  addFile(app, "LABEL", o.input, "the DER label (-: standard input)");
}

void declareShowLabel(CLI::App& app, Options& o) {
  declareOneLabel(app, o);
  addValue(app, "-o,--out", o.output, "JSON", "write the JSON to a file, not standard output");
  addForce(app, o);
}

void declareLabel(CLI::App& app, Options& o) {
  addFile(app, "PROTECTED", o.input, "the protected file (-: standard input)");
  addValue(app, "-o,--out", o.output, "LABEL",
           "write the label's DER bytes to LABEL (-: standard output)");
  addFlag(app, "--json", o.json, "print the label as JSON (the default without --out)");
  addForce(app, o);
}

void declareRelabel(CLI::App& app, Options& o) {
  addFile(app, "PROTECTED", o.input, "the protected file");
  addValue(app, "-l,--label", o.label, "LABEL", "the new security label, DER or JSON")->required();
  CLI::Option* keep = addFlag(app, "--keep-digest", o.keepDigest,
                              "copy the content digest of the file's current label into the "
                              "new one first (the default)");
  CLI::Option* noKeep =
      addFlag(app, "--no-keep-digest", o.noKeepDigest, "store the new label's digest as it is");
  keep->excludes(noKeep);
  addFlag(app, "-f,--force", o.force,
          "store a label that keeps the file's level with another content digest");
}

void declareBuildLabel(CLI::App& app, Options& o) {
  addFile(app, "JSON", o.input, "the label's JSON description (-: standard input)");
  addValue(app, "-o,--out", o.output, "LABEL", "the DER label to write (-: standard output)")
      ->required();
  addForce(app, o);
}

#define SECLABEL_BATCH_HELP                                                          \
  "With --out-dir every FILE is an input, and its output goes into DIR (made when\n" \
  "missing) under its own name; a folder's files (-r) go under a folder of the\n"    \
  "folder's name. -r does not follow links found in folders, and names on\n"         \
  "standard error each thing it skips. -j N works on N files at once. One file\n"    \
  "that fails does not stop the others; a line at the end says how many were\n"      \
  "done, failed and damaged (not with -q). --skip-existing counts an output\n"       \
  "already there and whole as done, to resume an interrupted run.\n"
#define SECLABEL_BATCH_STATUS                                                        \
  "The exit status is the worst of the files': 3 when any is damaged, even if\n"     \
  "others failed, since a damaged or altered protected file is what a script must\n" \
  "not miss; else 1 when any failed; else 4 when any is not protected; else 0.\n"

const Command kCommands[] = {
    {"protect",
     "SOURCE DEST -l LABEL [-p PARAMS] [-f]\n       seclabel protect FILE... --out-dir DIR -l "
     "LABEL [-p PARAMS] [-r] [-j N] [-f]",
     "protect files under a security label",
     "DEST is written only once it restores and verifies. An existing DEST is\n"
     "refused without -f, and always when it is one of the files read.\n"
     "\n" SECLABEL_BATCH_HELP
     "With --out-dir, a file NAME is written to DIR/NAME.sl; a file that is protected\n"
     "already is skipped unless --include-protected.\n" SECLABEL_BATCH_STATUS,
     declareProtect, protect},
    {"restore",
     "PROTECTED [DEST] [--keep-unverified] [-f]\n       seclabel restore FILE... --out-dir DIR "
     "[-r] [-j N] [--keep-unverified] [-f]\n       seclabel restore FILE... --in-place [-r] [-j N] "
     "[--keep-unverified] [-f]",
     "restore protected files, or only verify one",
     "Without DEST the content is decoded and checked against its digest, and nothing\n"
     "is written. DEST is written only once its content matches the digest; a\n"
     "damaged file is reported with exit status 3, one that is not protected with 4.\n"
     "To standard output (-) the file is verified first, then decoded block by block.\n"
     "\n" SECLABEL_BATCH_HELP
     "With --out-dir, a file NAME.sl is written to DIR/NAME, and a NAME without .sl\n"
     "to DIR/NAME.out.\n" SECLABEL_BATCH_STATUS,
     declareRestore, restore},
    {"info", "PROTECTED [--json]", "what a protected file's header and label say",
     "Prints whether the file is protected, its classification level, the content\n"
     "offset and pad count, the plain size, the level number, the control flags,\n"
     "the label text and the label's fingerprint.\n",
     declareInfo, info},
    {"label", "PROTECTED [-o LABEL] [--json] [-f]", "extract a protected file's label", "",
     declareLabel, label},
    {"relabel", "PROTECTED -l LABEL [--keep-digest | --no-keep-digest]",
     "replace a protected file's label in place",
     "A label that keeps the file's level must carry the file's content digest:\n"
     "by default it is copied from the file's current label.\n",
     declareRelabel, relabel},
    {"fingerprint", "LABEL", "the fingerprint of a DER label", "", declareOneLabel, fingerprint},
    {"build-label", "JSON -o LABEL [-f]", "build a DER label from its JSON description",
     "See examples/labels/example.json for the JSON form; show-label prints it.\n",
     declareBuildLabel, buildLabelCommand},
    {"show-label", "LABEL [-o JSON] [-f]", "print a DER label as JSON",
     "Bytes after the label's outer SEQUENCE are ignored.\n", declareShowLabel, showLabelCommand},
    kStatusCommand,
    kVerifyCommand,
    kCleanCommand,
    kDeviceCommand,
    kCredentialsCommand,
    kKeysCommand,
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

void note(const Options& o, const std::string& text) {
  if (!o.quiet) std::fprintf(stderr, "seclabel: %s\n", text.c_str());
}

}  // namespace seclabel::tool
