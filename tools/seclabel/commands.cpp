#include "commands.h"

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

std::string required(const Args& a, const char* option, const char* meta) {
  const std::optional<std::string> v = a.value(option);
  if (!v) throw UsageError(std::string("--") + option + " " + meta + " is required");
  return *v;
}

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

int protect(const Args& a, CoreSession& s) {
  const std::string source = *a.at(0), destination = *a.at(1);
  const std::string labelPath = required(a, "label", "LABEL.der");
  Bytes label = readFileBounded(labelPath, kMaxLabelFileSize);
  std::optional<Bytes> params;
  if (const auto paramsPath = a.value("params")) {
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
  std::printf("protected %s into %s\n", source.c_str(), destination.c_str());
  return kExitOk;
}

// ---- restore ----

int restore(const Args& a, CoreSession& s) {
  const std::string source = *a.at(0);
  const std::optional<std::string> destination = a.at(1);
  if (destination) refuseSameFile(source, *destination);
  const int32_t status =
      s.core().UnprotectFile(source.c_str(), destination ? destination->c_str() : nullptr);
  if (status == STATUS_CONTENT_MISMATCH) {
    std::fprintf(stderr,
                 "seclabel restore: warning: the content of %s does not match the content "
                 "digest in its label: %s%s\n",
                 source.c_str(), describeStatus(status).c_str(),
                 destination ? "; the restored file was written in full" : "");
    return kExitFailure;
  }
  if (status != STATUS_OK) failStatus("UnprotectFile", source, status);
  if (destination) {
    std::printf("restored %s into %s: content matches\n", source.c_str(), destination->c_str());
  } else {
    std::printf("verified %s: content matches\n", source.c_str());
  }
  return kExitOk;
}

// ---- info ----

int info(const Args& a, CoreSession& s) {
  const std::string path = *a.at(0);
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

int label(const Args& a, CoreSession& s) {
  const std::string path = *a.at(0);
  const std::optional<std::string> out = a.value("out");
  const bool asJson = a.has("json") || !out;
  const auto stored = readFileLabel(s, path);
  const std::span<const uint8_t> der(stored->data(), static_cast<size_t>(stored->length()));
  if (out) {
    writeWholeFile(*out, der.data(), der.size());
    if (!asJson)
      std::printf("wrote the %zu-byte label of %s to %s\n", der.size(), path.c_str(), out->c_str());
  }
  if (asJson) std::fputs(showLabel(der).c_str(), stdout);
  return kExitOk;
}

// ---- relabel ----

int relabel(const Args& a, CoreSession& s) {
  const std::string path = *a.at(0);
  const std::string labelPath = required(a, "label", "LABEL.der");
  if (a.has("keep-digest") && a.has("no-keep-digest")) {
    throw UsageError("--keep-digest and --no-keep-digest exclude each other");
  }
  const bool keepDigest = !a.has("no-keep-digest");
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
  std::printf("relabelled %s with %s (classification level %d -> %d)\n", path.c_str(),
              labelPath.c_str(), before, after);
  return kExitOk;
}

// ---- fingerprint ----

int fingerprint(const Args& a, CoreSession& s) {
  const std::string path = *a.at(0);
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

int buildLabelCommand(const Args& a, CoreSession&) {
  const std::string input = *a.at(0);
  const std::string out = required(a, "out", "LABEL.der");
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
  std::printf("wrote a %zu-byte label to %s\n", der.size(), out.c_str());
  return kExitOk;
}

int showLabelCommand(const Args& a, CoreSession&) {
  const std::string input = *a.at(0);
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

const Command kCommands[] = {
    {"protect",
     "SOURCE DEST --label LABEL.der [--params PARAMS.bin]",
     "protect a file under a security label",
     "  --label LABEL.der   the DER security label (see build-label)\n"
     "  --params FILE       168 bytes of protection parameters (zeros when absent)\n",
     {{"label", true}, {"params", true}},
     2,
     2,
     protect},
    {"restore",
     "PROTECTED [DEST]",
     "restore a protected file, or only verify it",
     "Without DEST the content is decoded and checked against its digest, and nothing\n"
     "is written. A content that does not match its label's digest is reported\n"
     "with exit status 1.\n",
     {},
     1,
     2,
     restore},
    {"info",
     "PROTECTED",
     "what a protected file's header and label say",
     "Prints whether the file is protected, its classification level, the content\n"
     "offset and pad count, the plain size, the level number, the control flags,\n"
     "the label text and the label's fingerprint.\n",
     {},
     1,
     1,
     info},
    {"label",
     "PROTECTED [--out LABEL.der] [--json]",
     "extract a protected file's label",
     "  --out LABEL.der   write the label's DER bytes\n"
     "  --json            print the label as JSON (the default without --out)\n",
     {{"out", true}, {"json", false}},
     1,
     1,
     label},
    {"relabel",
     "PROTECTED --label LABEL.der [--no-keep-digest]",
     "replace a protected file's label in place",
     "  --label LABEL.der    the new DER label\n"
     "  --keep-digest        copy the content digest of the file's current label into\n"
     "                       the new one first (the default); a label that keeps the\n"
     "                       file's level must carry it\n"
     "  --no-keep-digest     store the new label's digest as it is\n",
     {{"label", true}, {"keep-digest", false}, {"no-keep-digest", false}},
     1,
     1,
     relabel},
    {"fingerprint", "LABEL.der", "the fingerprint of a DER label", "", {}, 1, 1, fingerprint},
    {"build-label",
     "LABEL.json --out LABEL.der",
     "build a DER label from its JSON description",
     "See examples/labels/example.json for the JSON form; show-label prints it.\n",
     {{"out", true}},
     1,
     1,
     buildLabelCommand},
    {"show-label",
     "LABEL.der",
     "print a DER label as JSON",
     "Bytes after the label's outer SEQUENCE are ignored.\n",
     {},
     1,
     1,
     showLabelCommand},
};

}  // namespace

std::span<const Command> commands() { return kCommands; }

}  // namespace seclabel::tool
