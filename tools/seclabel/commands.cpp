#include "commands.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "file_util.h"
#include "json.h"
#include "label_json.h"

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

void refuseSameFile(const std::string& a, const std::string& b) {
  if (sameFile(a, b)) throw Failure(a + " and " + b + " are the same file");
}

void printField(const char* name, const std::string& value) {
  std::printf("%-22s %s\n", name, value.c_str());
}

// ---- protect ----

int protect(const Options& o, CoreSession& s) {
  const std::string &source = o.input, &destination = o.output;
  const std::string& labelPath = o.label;
  Bytes label = readFileBounded(labelPath, kMaxLabelFileSize);
  std::optional<Bytes> params;
  if (const std::optional<std::string> paramsPath =
          o.params.empty() ? std::nullopt : std::optional(o.params)) {
    params = readFileBounded(*paramsPath, kProtectionParamsSize + 1);
    if (params->size() != kProtectionParamsSize) {
      throw Failure(*paramsPath + " must hold exactly " + std::to_string(kProtectionParamsSize) +
                    " bytes, not " +
                    (params->size() > kProtectionParamsSize ? std::string("more")
                                                            : std::to_string(params->size())));
    }
  }
  refuseSameFile(source, destination);
  const int32_t status =
      s.core().ProtectFile(source.c_str(), destination.c_str(), label.data(),
                           static_cast<int32_t>(label.size()), params ? params->data() : nullptr);
  if (status != STATUS_OK) failStatus("ProtectFile", source, status);
  note(o, "protected " + source + " into " + destination);
  return kExitOk;
}

// ---- restore ----

int restore(const Options& o, CoreSession& s) {
  const std::string& source = o.input;
  const std::optional<std::string> destination =
      o.output.empty() ? std::nullopt : std::optional(o.output);
  if (destination) refuseSameFile(source, *destination);
  const int32_t status =
      s.core().UnprotectFile(source.c_str(), destination ? destination->c_str() : nullptr);
  if (status == STATUS_CONTENT_MISMATCH) {
    std::fprintf(stderr,
                 "seclabel restore: warning: the content of %s does not match the content "
                 "digest in its label: %s%s\n",
                 source.c_str(), describeStatus(status).c_str(),
                 destination ? "; the restored file was written in full" : "");
    return kExitMismatch;
  }
  if (status != STATUS_OK) failStatus("UnprotectFile", source, status);
  if (destination) {
    note(o, "restored " + source + " into " + *destination + ": content matches");
  } else {
    note(o, "verified " + source + ": content matches");
  }
  return kExitOk;
}

// ---- info ----

int info(const Options& o, CoreSession& s) {
  const std::string& path = o.input;
  IMarkSecLabelCore& core = s.core();
  const char* file = path.c_str();

  int32_t answer = 0;
  int32_t status = core.IsProtectedFile(file, &answer);
  if (status != STATUS_OK) failStatus("IsProtectedFile", path, status);
  if (answer == 0) {
    printField("protected", "no");
    throw Failure(path + " is not a protected file");
  }
  printField("protected", "yes (" + std::to_string(answer) + ")");

  int32_t level = -1;
  status = core.GetFileClassificationLevel(file, &level);
  if (status != STATUS_OK) failStatus("GetFileClassificationLevel", path, status);
  printField("classification level", std::to_string(level));

  uint32_t contentOffset = 0, padCount = 0;
  KeyHandle key = 0;
  if (!core.OpenFileKey(file, &contentOffset, &key, &padCount)) {
    throw Failure("OpenFileKey failed on " + path);
  }
  core.OpenOrCloseKey(static_cast<uint8_t>(level), &key, false);
  printField("content offset", std::to_string(contentOffset));
  printField("pad count", std::to_string(padCount));

  std::error_code ec;
  const auto fileSize = std::filesystem::file_size(path, ec);
  if (ec) throw Failure("cannot read the size of " + path + ": " + ec.message());
  int64_t plainSize = -1;
  if (!core.GetPlainSize(file, static_cast<int64_t>(fileSize), &plainSize)) {
    throw Failure("GetPlainSize failed on " + path);
  }
  printField("plain size", std::to_string(plainSize) + " bytes");

  int32_t levelNumber = -1;
  status = core.GetLevelNumber(file, &levelNumber);
  if (status != STATUS_OK) failStatus("GetLevelNumber", path, status);
  printField("level number", levelNumber >= 0 ? std::to_string(levelNumber)
                                              : "unknown (the label does not decode)");

  int32_t f0 = -1, f1 = -1, f2 = -1;
  status = core.GetControlFlags(file, &f0, &f1, &f2);
  if (status != STATUS_OK) failStatus("GetControlFlags", path, status);
  printField(
      "control flags",
      f0 < 0 ? "none" : std::to_string(f0) + " " + std::to_string(f1) + " " + std::to_string(f2));

  const auto label = readFileLabel(s, path);
  // The first text is part of the label, so the label's length bounds it.
  std::vector<char> text(static_cast<size_t>(label->length()) + 2, '\0');
  status = core.GetLabelText(file, text.data(), static_cast<int32_t>(text.size()));
  if (status != STATUS_OK) failStatus("GetLabelText", path, status);
  printField("label text", quoted(text.data(), std::char_traits<char>::length(text.data())));

  char fingerprint[64] = {};
  if (core.ComputeLabelFingerprint(label->data(), label->length(), fingerprint,
                                   sizeof fingerprint) != 0) {
    printField("label fingerprint", "none (the label does not decode)");
  } else {
    printField("label fingerprint", fingerprint);
  }
  return kExitOk;
}

// ---- label ----

int label(const Options& o, CoreSession& s) {
  const std::string& path = o.input;
  const std::optional<std::string> out = o.output.empty() ? std::nullopt : std::optional(o.output);
  const bool asJson = o.json || !out;
  const auto stored = readFileLabel(s, path);
  const std::span<const uint8_t> der(stored->data(), static_cast<size_t>(stored->length()));
  if (out) {
    writeWholeFile(*out, der.data(), der.size());
    note(o, "wrote the " + std::to_string(der.size()) + "-byte label of " + path + " to " + *out);
  }
  if (asJson) std::fputs(showLabel(der).c_str(), stdout);
  return kExitOk;
}

// ---- relabel ----

int relabel(const Options& o, CoreSession& s) {
  const std::string& path = o.input;
  const std::string& labelPath = o.label;
  const bool keepDigest = !o.noKeepDigest;
  Bytes label = readFileBounded(labelPath, kMaxLabelFileSize);
  IMarkSecLabelCore& core = s.core();

  if (keepDigest) {
    const std::optional<size_t> to = findContentDigest(label);
    if (!to) throw Failure(labelPath + " has no content digest element of 32 bytes");
    const auto current = readFileLabel(s, path);
    const std::span<const uint8_t> old(current->data(), static_cast<size_t>(current->length()));
    const std::optional<size_t> from = findContentDigest(old);
    if (!from) {
      throw Failure("the label of " + path +
                    " has no content digest element of 32 bytes; use --no-keep-digest");
    }
    std::copy_n(old.begin() + static_cast<std::ptrdiff_t>(*from), kDigestSize,
                label.begin() + static_cast<std::ptrdiff_t>(*to));
  }

  int32_t before = -1, after = -1;
  core.GetFileClassificationLevel(path.c_str(), &before);
  const int32_t status =
      core.ReplaceFileLabel(path.c_str(), label.data(), static_cast<int32_t>(label.size()));
  if (status != STATUS_OK) failStatus("ReplaceFileLabel", path, status);
  core.GetFileClassificationLevel(path.c_str(), &after);
  note(o, "relabelled " + path + " with " + labelPath + " (classification level " +
              std::to_string(before) + " -> " + std::to_string(after) + ")");
  return kExitOk;
}

// ---- fingerprint ----

int fingerprint(const Options& o, CoreSession& s) {
  const std::string& path = o.input;
  const Bytes label = readFileBounded(path, kMaxLabelFileSize);
  char text[64] = {};
  if (s.core().ComputeLabelFingerprint(label.data(), static_cast<int32_t>(label.size()), text,
                                       sizeof text) != 0) {
    throw Failure(path + " does not decode as a label (ComputeLabelFingerprint reported -1)");
  }
  std::printf("%s\n", text);
  return kExitOk;
}

// ---- build-label, show-label ----

int buildLabelCommand(const Options& o, CoreSession&) {
  const std::string& input = o.input;
  const std::string& out = o.output;
  const Bytes text = readFileBounded(input, kMaxJsonFileSize);
  Bytes der;
  try {
    der = buildLabel(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } catch (const std::runtime_error& e) {
    throw Failure(input + ": " + e.what());
  }
  if (const auto at = findContentDigest(der); !at) {
    std::fprintf(stderr,
                 "seclabel build-label: note: the content digest is not 32 bytes long; "
                 "files cannot be protected under this label\n");
  }
  writeWholeFile(out, der.data(), der.size());
  note(o, "wrote a " + std::to_string(der.size()) + "-byte label to " + out);
  return kExitOk;
}

int showLabelCommand(const Options& o, CoreSession&) {
  const std::string& input = o.input;
  const Bytes der = readFileBounded(input, kMaxLabelFileSize);
  size_t trailing = 0;
  std::string text;
  try {
    text = showLabel(der, &trailing);
  } catch (const LabelError& e) {
    throw Failure(input + ": " + e.what());
  }
  std::fputs(text.c_str(), stdout);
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

void declareProtect(CLI::App& app, Options& o) {
  addFile(app, "SOURCE", o.input, "the file to protect");
  addFile(app, "DEST", o.output, "the protected file to write");
  addValue(app, "-l,--label", o.label, "LABEL", "the security label (DER)")->required();
  addValue(app, "-p,--params", o.params, "PARAMS",
           "168 bytes of protection parameters (zeros when absent)");
  addForce(app, o);
}

void declareRestore(CLI::App& app, Options& o) {
  addFile(app, "PROTECTED", o.input, "the protected file");
  addFile(app, "DEST", o.output, "the restored file to write; none: verify only", false);
  addForce(app, o);
}

void declareOneFile(CLI::App& app, Options& o) {
  addFile(app, "FILE", o.input, "the file to read");
}

void declareLabel(CLI::App& app, Options& o) {
  addFile(app, "PROTECTED", o.input, "the protected file");
  addValue(app, "-o,--out", o.output, "LABEL", "write the label's DER bytes to LABEL");
  addFlag(app, "-j,--json", o.json, "print the label as JSON (the default without --out)");
  addForce(app, o);
}

void declareRelabel(CLI::App& app, Options& o) {
  addFile(app, "PROTECTED", o.input, "the protected file");
  addValue(app, "-l,--label", o.label, "LABEL", "the new security label (DER)")->required();
  CLI::Option* keep = addFlag(app, "--keep-digest", o.keepDigest,
                              "copy the content digest of the file's current label into the "
                              "new one first (the default)");
  CLI::Option* noKeep =
      addFlag(app, "--no-keep-digest", o.noKeepDigest, "store the new label's digest as it is");
  keep->excludes(noKeep);
}

void declareBuildLabel(CLI::App& app, Options& o) {
  addFile(app, "JSON", o.input, "the label's JSON description");
  addValue(app, "-o,--out", o.output, "LABEL", "the DER label to write")->required();
  addForce(app, o);
}

const Command kCommands[] = {
    {"protect", "SOURCE DEST -l LABEL [-p PARAMS] [-f]", "protect a file under a security label",
     "", declareProtect, protect},
    {"restore", "PROTECTED [DEST] [-f]", "restore a protected file, or only verify it",
     "Without DEST the content is decoded and checked against its digest, and nothing\n"
     "is written. A content that does not match its label's digest is reported\n"
     "with exit status 3.\n",
     declareRestore, restore},
    {"info", "PROTECTED", "what a protected file's header and label say",
     "Prints whether the file is protected, its classification level, the content\n"
     "offset and pad count, the plain size, the level number, the control flags,\n"
     "the label text and the label's fingerprint.\n",
     declareOneFile, info},
    {"label", "PROTECTED [-o LABEL] [-j] [-f]", "extract a protected file's label", "",
     declareLabel, label},
    {"relabel", "PROTECTED -l LABEL [--keep-digest | --no-keep-digest]",
     "replace a protected file's label in place",
     "A label that keeps the file's level must carry the file's content digest:\n"
     "by default it is copied from the file's current label.\n",
     declareRelabel, relabel},
    {"fingerprint", "LABEL", "the fingerprint of a DER label", "", declareOneFile, fingerprint},
    {"build-label", "JSON -o LABEL [-f]", "build a DER label from its JSON description",
     "See examples/labels/example.json for the JSON form; show-label prints it.\n",
     declareBuildLabel, buildLabelCommand},
    {"show-label", "LABEL", "print a DER label as JSON",
     "Bytes after the label's outer SEQUENCE are ignored.\n", declareOneFile, showLabelCommand},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

void note(const Options& o, const std::string& text) {
  if (!o.quiet) std::fprintf(stderr, "seclabel: %s\n", text.c_str());
}

}  // namespace seclabel::tool
