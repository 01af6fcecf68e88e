// SPDX-License-Identifier: Apache-2.0
// Feeds damaged protected files to the readers and to the writers that change
// a file in place. The input describes the damage rather than the file: a
// file is protected from the input's content (so that its header and blocks
// are valid for this run's keystore), the input's edits are applied to it,
// every reader goes over the result, and then one writer runs on it.
//
// The content the file held is therefore known, and the rule is: never a
// success with wrong content. UnprotectFile may report 0 only when it
// restored exactly that content, before and after a writer (ResealFile, which
// makes the digest that of the content as it is, excepted), and always
// exactly when the restored bytes match the digest its label records; a
// writer that fails leaves the file as it was, and on an intact file none
// fails; a relabel under the same level leaves the restored content and its
// verdict as they were; a relabel under another level and a reseal restore
// the same bytes as before, and a reseal leaves no mismatch.
//
// Input: u8 truncation selector, u16 content length, content bytes, u8 writer
// (low 3 bits: 0 none, 1 relabel with a label of the same level and size,
// 2 with a longer label of the same level, 3 with a label of another level,
// 4 ResealFile, 5 SetPadCount, 6 relabel with the one-block example label;
// bit 3: protect under a three-block label instead of the example label),
// u8 writer argument (the new level, the longer label's size, the pad count),
// then edits of 5 bytes each (u32 offset modulo the file size, u8 xor mask).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "file_fuzz_support.h"

namespace {

using seclabel::fuzz::Bytes;
using seclabel::fuzz::fail;
using seclabel::fuzz::Restored;
using namespace seclabel::fuzz::writers;

const char* writerName(uint8_t writer) {
  switch (writer) {
    case kRelabelSameSize:
      return "ReplaceFileLabel (same level, same size)";
    case kRelabelLonger:
      return "ReplaceFileLabel (same level, longer label)";
    case kRelabelOtherLevel:
      return "ReplaceFileLabel (another level)";
    case kReseal:
      return "ResealFile";
    case kSetPadCount:
      return "SetPadCount";
    case kRelabelShorter:
      return "ReplaceFileLabel (same level, one-block label)";
    default:
      return "none";
  }
}

constexpr uint8_t kLevel = 3;      // the example label's
constexpr size_t kLongText = 600;  // makes a label of three blocks
constexpr uint8_t kFirstText = 'A';

// Runs the chosen writer; true when it reports success. `label` is the one
// the file was protected under, holding the content digest.
bool runWriter(uint8_t writer, uint8_t argument, const std::string& path, const Bytes& label,
               Bytes& newLabel) {
  seclabel::zMackSecLabelCore* core = seclabel::fuzz::workspace().core;
  const size_t ownText = label.size() > 200 ? kLongText : 0;
  switch (writer) {
    case kRelabelSameSize:
      newLabel = seclabel::fuzz::buildLabel(kLevel, 'B', ownText);
      break;
    case kRelabelLonger:
      newLabel = seclabel::fuzz::buildLabel(kLevel, kFirstText, ownText + 200 + 8 * argument);
      break;
    case kRelabelShorter:
      newLabel = seclabel::fuzz::buildLabel(kLevel, kFirstText, 0);
      break;
    case kRelabelOtherLevel:
      newLabel = seclabel::fuzz::buildLabel(argument == kLevel ? 0 : argument, kFirstText, ownText);
      break;
    case kReseal:
      return core->ResealFile(path.c_str());
    case kSetPadCount:
      return core->SetPadCount(path.c_str(), argument);
    default:
      return false;
  }
  // The new label records the content the file holds, as ReadFileLabel's does.
  seclabel::fuzz::copyDigest(label, newLabel);
  return core->ReplaceFileLabel(path.c_str(), newLabel.data(),
                                static_cast<int32_t>(newLabel.size())) == 0;
}

// The readers that do not restore, for what they reach on the file.
void runOtherReaders(const std::string& path, const Bytes& file) {
  seclabel::zMackSecLabelCore* core = seclabel::fuzz::workspace().core;
  uint8_t* buffer = nullptr;
  int32_t length = 0;
  if (core->ReadFileLabel(path.c_str(), &buffer, &length) == 0) core->FreeBuffer(buffer);
  core->UnprotectFile(path.c_str(), nullptr);
  int32_t answer = 0, level = 0;
  core->IsProtectedFile(path.c_str(), &answer);
  core->GetFileClassificationLevel(path.c_str(), &level);
  int64_t plainSize = 0;
  core->GetPlainSize(path.c_str(), static_cast<int64_t>(file.size()), &plainSize);
  uint8_t* decoded = nullptr;
  uint32_t decodedLength = 0;
  if (core->DecodeBlocks(file.data(), static_cast<int32_t>(file.size()), &decoded,
                         &decodedLength)) {
    core->FreeBuffer(decoded);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  seclabel::fuzz::initWorkspace("protected-file");
  seclabel::fuzz::checkBuilderMatchesExample();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  seclabel::zMackSecLabelCore* core = seclabel::fuzz::workspace().core;
  const uint8_t truncation = data[0];
  const size_t contentLength = std::min<size_t>(size - 3, size_t{data[1]} | size_t{data[2]} << 8);
  const Bytes content(data + 3, data + 3 + contentLength);
  size_t at = 3 + contentLength;
  const uint8_t writerByte = at < size ? data[at++] : 0;
  const uint8_t argument = at < size ? data[at++] : 0;
  const uint8_t writer = writerByte & 7;
  const bool longLabel = (writerByte & 8) != 0;

  const std::string plain = seclabel::fuzz::pathIn("plain");
  const std::string sealed = seclabel::fuzz::pathIn("sealed");
  seclabel::fuzz::removeSideFiles(sealed);
  seclabel::fuzz::writeFile(plain, content);
  Bytes label = seclabel::fuzz::buildLabel(kLevel, kFirstText, longLabel ? kLongText : 0);
  if (core->ProtectFile(plain.c_str(), sealed.c_str(), label.data(),
                        static_cast<int32_t>(label.size()), nullptr) != 0) {
    fail("protecting %zu bytes of content failed", content.size());
  }

  const Bytes pristine = seclabel::fuzz::readFile(sealed);
  Bytes file = pristine;
  for (; at + 5 <= size; at += 5) {
    uint32_t offset;
    std::memcpy(&offset, data + at, 4);
    file[offset % file.size()] ^= data[at + 4];
  }
  if (truncation != 0) file.resize(file.size() * truncation / 256);
  seclabel::fuzz::writeFile(sealed, file);
  const bool intact = file == pristine;

  const Restored before = seclabel::fuzz::checkedRestore(sealed, "damage");
  if (before.status == 0 && before.content != content) {
    fail("UnprotectFile gave 0 with other content (%zu bytes instead of %zu)",
         before.content.size(), content.size());
  }
  if (intact && before.status != 0) fail("an intact file gave %d", before.status);
  runOtherReaders(sealed, file);
  if (writer == kNone || writer > kRelabelShorter) return 0;

  Bytes newLabel;
  const bool succeeded = runWriter(writer, argument, sealed, label, newLabel);
  const Bytes changed = seclabel::fuzz::readFile(sealed);
  const char* name = writerName(writer);
  if (!succeeded) {
    if (changed != file) fail("%s failed and left the file changed", name);
    if (intact) fail("%s failed on an intact file", name);
    return 0;
  }
  const Restored after = seclabel::fuzz::checkedRestore(sealed, name);
  // ResealFile makes the digest that of the content as it is, by design.
  if (writer != kReseal && after.status == 0 && after.content != content) {
    fail(
        "%s succeeded on a file that restored with %d, and UnprotectFile now gives 0 with "
        "other content (%zu bytes instead of %zu)",
        name, before.status, after.content.size(), content.size());
  }
  switch (writer) {
    case kRelabelSameSize:
    case kRelabelLonger:
    case kRelabelShorter:
      // The content is untouched and the label records the same digest.
      if (before.complete() && (after.status != before.status || after.content != before.content)) {
        fail("%s changed the restored content or its verdict (%d, now %d)", name, before.status,
             after.status);
      }
      [[fallthrough]];
    case kRelabelOtherLevel:
      if (before.complete() && after.content != before.content) {
        fail("%s changed the restored content (%d, now %d)", name, before.status, after.status);
      }
      if (int32_t status = 0; seclabel::fuzz::fileLabel(sealed, status) != newLabel) {
        fail("%s did not store the new label (ReadFileLabel gives %d)", name, status);
      }
      break;
    case kReseal:
      // The digest now covers the content as it is; the content stays.
      if (after.status == STATUS_CONTENT_MISMATCH) fail("ResealFile left a mismatch");
      if (after.status == 0 && before.complete() && after.content != before.content) {
        fail("ResealFile changed the restored content");
      }
      break;
    case kSetPadCount:
      // Another pad count changes the content's length, unless there is none.
      if (intact) {
        const bool same =
            content.empty() || argument == seclabel::files::padCountFor(content.size());
        if (after.status != (same ? 0 : STATUS_CONTENT_MISMATCH)) {
          fail("SetPadCount(%u) on an intact file, then UnprotectFile gave %d", argument,
               after.status);
        }
      }
      break;
    default:
      break;
  }
  if (intact && writer != kSetPadCount && after.status != 0) {
    fail("%s on an intact file, then UnprotectFile gave %d", name, after.status);
  }
  runOtherReaders(sealed, changed);
  return 0;
}
