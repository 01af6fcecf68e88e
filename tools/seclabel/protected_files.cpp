// SPDX-License-Identifier: Apache-2.0
#include "protected_files.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "path_names.h"

namespace seclabel::tool {

namespace {

// An encoded block of content: 256 bytes and their 8-byte tag.
constexpr uint64_t kEncodedBlockSize = 264;

// The first 256 bytes of file; empty when it holds fewer.
std::optional<FileHeader> readHeader(const std::string& file, const std::string& name) {
  FileHeader header{};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(system::openFile(file, "rb"), &std::fclose);
  if (f == nullptr) throw Failure("cannot read " + name);
  if (std::fread(header.bytes, 1, sizeof header.bytes, f.get()) != sizeof header.bytes) {
    if (std::ferror(f.get()) != 0) throw Failure("cannot read the header of " + name);
    return std::nullopt;
  }
  return header;
}

}  // namespace

Protection askProtection(CoreSession& session, const std::string& file, const std::string& name) {
  IMarkSecLabelCore& core = session.core();
  int32_t answer = 0;
  const int32_t status = core.IsProtectedFile(file.c_str(), &answer);
  if (status != STATUS_OK) failStatus("IsProtectedFile", name, status);
  if (answer == 0) return Protection::No;
  // IsProtectedFile also answers 1 for an unfinished file, whose header is
  // still zero: only a header of its own is one.
  const std::optional<FileHeader> header = readHeader(file, name);
  if (!header) return Protection::No;
  int32_t complete = 0;
  const int32_t checked = core.IsProtectedHeader(&*header, &complete);
  if (checked != STATUS_OK) failStatus("IsProtectedHeader", name, checked);
  return complete != 0 ? Protection::Yes : Protection::Unfinished;
}

std::string notProtectedText(Protection p, const std::string& name) {
  if (p == Protection::Unfinished) {
    return name +
           " is not a protected file: protecting it never completed (an interrupted run's "
           "output; protect its source again)";
  }
  return name + " is not a protected file";
}

void requireProtected(CoreSession& session, const std::string& file, const std::string& name) {
  const Protection p = askProtection(session, file, name);
  if (p != Protection::Yes) throw NotProtectedFile(notProtectedText(p, name));
}

std::optional<std::string> damageOf(CoreSession& session, const std::string& file, int32_t status) {
  switch (status) {
    case STATUS_CONTENT_MISMATCH:
      return "its content does not match the digest in its label (changed or cut short): " +
             describeStatus(status);
    // A header that passed its check names the file's own keys, so a block
    // that fails its tag was changed.
    case ERR_ENGINE_DECODE:
      return "a block fails its check (changed): " + describeStatus(status);
    case ERR_BAD_LABEL:
      return "its label does not decode (changed): " + describeStatus(status);
    case ERR_FILE_IO:
      break;
    default:
      return std::nullopt;
  }
  // A readable file that ends before its content starts, or inside a block.
  std::error_code ec;
  const auto size = std::filesystem::file_size(system::toPath(file), ec);
  if (ec) return std::nullopt;
  std::optional<FileHeader> header;
  try {
    header = readHeader(file, file);
  } catch (const Failure&) {
    return std::nullopt;
  }
  uint32_t contentOffset = 0, levelCode = 0;
  if (!header || !session.core().InspectHeader(&*header, &contentOffset, &levelCode)) {
    return std::nullopt;
  }
  if (size < contentOffset) {
    return "it is cut short: it ends at byte " + std::to_string(size) +
           ", inside its label, before its content at " + std::to_string(contentOffset);
  }
  // The content is whole blocks of 264 bytes.
  if ((size - contentOffset) % kEncodedBlockSize != 0) {
    return "it is cut short (or has bytes added): it ends at byte " + std::to_string(size) +
           ", inside a block";
  }
  return std::nullopt;
}

void failOnProtected(CoreSession& session, const char* operation, const std::string& file,
                     const std::string& name, int32_t status) {
  if (const std::optional<std::string> damage = damageOf(session, file, status)) {
    throw DamagedFile(name + " is damaged: " + *damage);
  }
  failStatus(operation, name, status);
}

std::unique_ptr<LibraryLabel> readFileLabel(CoreSession& session, const std::string& file,
                                            const std::string& name) {
  uint8_t* bytes = nullptr;
  int32_t length = 0;
  const int32_t status = session.core().ReadFileLabel(file.c_str(), &bytes, &length);
  auto label = std::make_unique<LibraryLabel>(session, bytes, length);
  if (status != STATUS_OK) failOnProtected(session, "ReadFileLabel", file, name, status);
  if (bytes == nullptr || length <= 0) {
    throw DamagedFile(name +
                      " is damaged: the label stored in it does not have a label's structure");
  }
  return label;
}

int64_t plainSizeOf(CoreSession& session, const std::string& file, const std::string& name) {
  std::error_code ec;
  const auto size = std::filesystem::file_size(system::toPath(file), ec);
  if (ec) throw Failure("cannot read the size of " + name + ": " + ec.message());
  int64_t plain = -1;
  if (!session.core().GetPlainSize(file.c_str(), static_cast<int64_t>(size), &plain)) {
    throw Failure("GetPlainSize failed on " + name);
  }
  return plain;
}

KeyFacts keyFactsOf(CoreSession& session, const std::string& file, const std::string& name,
                    uint8_t level) {
  IMarkSecLabelCore& core = session.core();
  KeyFacts facts;
  KeyHandle key = 0;
  if (!core.OpenFileKey(file.c_str(), &facts.contentOffset, &key, &facts.padCount)) {
    throw Failure("OpenFileKey failed on " + name);
  }
  core.OpenOrCloseKey(level, &key, false);
  return facts;
}

}  // namespace seclabel::tool
