// SPDX-License-Identifier: Apache-2.0
#include "label_commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <optional>
#include <span>
#include <string>

#include "command_line.h"
#include "der/der_reader.h"
#include "inputs_outputs.h"
#include "label_der.h"
#include "label_json.h"
#include "protected_files.h"

namespace seclabel::tool {

namespace {

constexpr char kJsonLabelHint[] =
    "this looks like a JSON label: pass it to --label as it is, or build it with "
    "seclabel build-label";

bool looksLikeJson(const ByteString& bytes) {
  size_t i = 0;
  if (bytes.size() >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF) i = 3;
  while (i < bytes.size() &&
         (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) {
    ++i;
  }
  return i < bytes.size() && bytes[i] == '{';
}

// A label is at most kMaxLabelSize bytes.
void refuseOversized(const std::string& path, const ByteString& bytes) {
  if (bytes.size() > kMaxLabelSize) {
    throw Failure(describe(path) + " holds " + std::to_string(bytes.size()) +
                  " bytes; a label is at most " + std::to_string(kMaxLabelSize));
  }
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
  refuseOversized(path, bytes);
  return bytes;
}

void declareOneLabel(CLI::App& app, Options& o) {
  addFile(app, "LABEL", o.input, "the DER label (-: standard input)");
}

}  // namespace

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
  refuseOversized(path, bytes);
  return bytes;
}

// ---- label ----

void declareLabel(CLI::App& app, Options& o) {
  addFile(app, "PROTECTED", o.input, "the protected file (-: standard input)");
  addValue(app, "-o,--out", o.output, "LABEL",
           "write the label's DER bytes to LABEL (-: standard output)");
  addFlag(app, "--json", o.json, "print the label as JSON (the default without --out)");
  addForce(app, o);
}

int labelCommand(const Options& o, CoreSession& s) {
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

int relabelCommand(const Options& o, CoreSession& s) {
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

void declareFingerprint(CLI::App& app, Options& o) { declareOneLabel(app, o); }

int fingerprintCommand(const Options& o, CoreSession& s) {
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

void declareBuildLabel(CLI::App& app, Options& o) {
  addFile(app, "JSON", o.input, "the label's JSON description (-: standard input)");
  addValue(app, "-o,--out", o.output, "LABEL", "the DER label to write (-: standard output)")
      ->required();
  addForce(app, o);
}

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

void declareShowLabel(CLI::App& app, Options& o) {
  declareOneLabel(app, o);
  addValue(app, "-o,--out", o.output, "JSON", "write the JSON to a file, not standard output");
  addForce(app, o);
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

}  // namespace seclabel::tool
