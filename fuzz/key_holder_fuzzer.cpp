// SPDX-License-Identifier: Apache-2.0
// Files built by a key holder, as a caller with the key and block operations
// can build them: a key opened by level, blocks encoded with CodeBlock and a
// header computed with ComputeHeader from a HeaderInfo whose fields (flags,
// level, labelBlockCount, padCount, protection parameters, labelDigest, the
// reserved byte) come from the input, over a label and content of the
// input's. Such a file is authentic whatever its fields say, so the readers
// must take it exactly as the format defines it, and the writers must keep
// the rule: never a success with wrong content.
//
// Checked against a model of the file the target built: InspectHeaderEx,
// OpenHeaderKey and OpenFileKey give back the HeaderInfo; DecodeBlocks gives
// the plain blocks; GetPlainSize gives the declared size (never a negative
// one with success); ReadFileLabel gives the first labelBlockCount plain
// blocks; UnprotectFile restores the blocks after them, the last one cut by
// padCount, and reports 0 exactly when they match the digest its label
// records. After a writer: a failure leaves the file as it was; a success
// leaves a file whose restored content, when UnprotectFile reports 0, is the
// content the file was built to hold (or restored before); a relabel or a
// reseal keeps the restored content.
//
// Relabels run only on files of at most 64 label blocks.
//
// Input: u8 key level, u8 xor of HeaderInfo.level with it, u8 flags, u16
// labelBlockCount (top bit clear: taken modulo 8), u8 padCount, u8 choices
// (bit 0 labelBlockCount from the label, bit 1 padCount from the content,
// bit 2 labelDigest over the blocks the file holds, bit 3 a label of raw input
// bytes, bit 4 a tail of raw bytes after the blocks, bit 5 protection
// parameters from the input, bit 6 a wrong content digest in the label, bit 7
// a reserved byte from the input), u8 writer and u8 writer argument (as in
// protected_file_fuzzer.cpp), u8 second-text length / 4, u16 content length,
// content, then the pool the choices draw from in this order: u8 raw label
// length / 2 and the raw label, 32 labelDigest bytes, 168 protection
// parameters, the reserved byte, and the tail (the rest).
#include <cstdint>
#include <cstring>
#include <string>

#include "file_fuzz_support.h"

namespace {

using seclabel::files::kEncodedBlockSize;
using seclabel::files::kPlainBlockSize;
using seclabel::fuzz::Bytes;
using seclabel::fuzz::fail;
using seclabel::fuzz::Restored;
using namespace seclabel::fuzz::writers;

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | byte() << 8); }
  Bytes bytes(size_t n) {
    n = std::min(n, size_ - at_);
    Bytes out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }
  Bytes rest() { return bytes(size_ - at_); }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

enum Choice : uint8_t {
  kNaturalLabelBlocks = 1,
  kNaturalPadCount = 2,
  kTrueLabelDigest = 4,
  kRawLabel = 8,
  kTail = 16,
  kParams = 32,
  kWrongContentDigest = 64,
  kReservedByte = 128,
};

// Plain blocks of `data` as the format cuts them: the last part of n bytes
// (1..255) padded, n in its byte 255.
Bytes plainBlocks(const Bytes& data) {
  Bytes blocks = data;
  if (const size_t n = data.size() % kPlainBlockSize; n != 0) {
    blocks.resize(data.size() - n + kPlainBlockSize, 0);
    blocks.back() = static_cast<uint8_t>(n);
  }
  return blocks;
}

int levelCode(uint8_t level) {
  switch (level) {
    case 0x00:
      return 0;
    case 0x40:
      return 1;
    case 0x80:
      return 2;
    case 0xC0:
      return 3;
    case 0xE0:
      return 4;
    default:
      return -1;
  }
}

// The file the target built, and what the format says about it.
struct Model {
  HeaderInfo info{};
  FileHeader header{};
  Bytes plain;  // every encoded block's plain bytes, label and content, in file order
  size_t encodedBlocks = 0;
  Bytes tail;
  Bytes file;
  Bytes content;              // the content the file was built to hold
  bool contentKnown = false;  // the label records that content's digest

  uint32_t labelBlocks() const { return info.labelBlockCount; }
  // What UnprotectFile restores when the label blocks pass: the plain blocks
  // after the label, the last one cut by padCount.
  Bytes declaredContent() const {
    if (labelBlocks() >= encodedBlocks) return {};
    Bytes out(plain.begin() + static_cast<std::ptrdiff_t>(size_t{kPlainBlockSize} * labelBlocks()),
              plain.end());
    out.resize(out.size() - info.padCount);
    return out;
  }
  // The first labelBlockCount plain blocks, as far as the file has them.
  Bytes labelPlain() const {
    const size_t blocks = std::min<size_t>(labelBlocks(), encodedBlocks);
    return Bytes(plain.begin(),
                 plain.begin() + static_cast<std::ptrdiff_t>(size_t{kPlainBlockSize} * blocks));
  }
};

constexpr uint32_t kMaxRelabelBlocks = 64;

seclabel::zMackSecLabelCore* core() { return seclabel::fuzz::workspace().core; }

// ((fileSize - 256 - 264 L) / 264) * 256 - padCount, dividing towards zero.
int64_t declaredPlainSize(int64_t fileSize, uint32_t labelBlocks, uint8_t padCount) {
  const int64_t area = fileSize - 256 - int64_t{kEncodedBlockSize} * labelBlocks;
  return area / int64_t{kEncodedBlockSize} * int64_t{kPlainBlockSize} - padCount;
}

void checkHeaderOperations(const Model& m, const std::string& path) {
  HeaderInfo info{};
  uint32_t offset = 0, code = 0xAAAA;
  const uint32_t expectedOffset = 256 + kEncodedBlockSize * m.labelBlocks();
  if (!core()->InspectHeaderEx(&m.header, &offset, &code, &info) ||
      std::memcmp(&info, &m.info, sizeof info) != 0 || offset != expectedOffset) {
    fail("InspectHeaderEx does not give back the HeaderInfo the header was computed from");
  }
  const int expectedCode = levelCode(m.info.level);
  if (code != (expectedCode >= 0 ? static_cast<uint32_t>(expectedCode) : 0xAAAA)) {
    fail("InspectHeaderEx gave level code %u for level %u", code, m.info.level);
  }
  if (!core()->InspectHeader(&m.header, &offset, &code)) fail("InspectHeader failed");
  KeyHandle key = 0;
  info = HeaderInfo{};
  if (!core()->OpenHeaderKey(&m.header, &key, &info) ||
      std::memcmp(&info, &m.info, sizeof info) != 0) {
    fail("OpenHeaderKey does not give back the HeaderInfo");
  }
  core()->OpenOrCloseKey(0, &key, false);
  int32_t answer = 0;
  if (core()->IsProtectedHeader(&m.header, &answer) != 0 || answer == 0) {
    fail("IsProtectedHeader does not recognise the header");
  }
  answer = 0;
  if (core()->IsProtectedFile(path.c_str(), &answer) != 0 || answer == 0) {
    fail("IsProtectedFile does not recognise the file");
  }
  int32_t level = -1;
  if (core()->GetFileClassificationLevel(path.c_str(), &level) != 0 || level != m.info.level) {
    fail("GetFileClassificationLevel gave %d for level %u", level, m.info.level);
  }
  uint32_t padCount = 0;
  offset = 0;
  if (!core()->OpenFileKey(path.c_str(), &offset, &key, &padCount) || offset != expectedOffset ||
      padCount != m.info.padCount) {
    fail("OpenFileKey gave offset %u and pad count %u", offset, padCount);
  }
  core()->OpenOrCloseKey(0, &key, false);

  // The declared size, for the real size and for a block more and fewer.
  for (const int64_t delta :
       {int64_t{0}, -int64_t{kEncodedBlockSize}, int64_t{kEncodedBlockSize}}) {
    const int64_t fileSize = static_cast<int64_t>(m.file.size()) + delta;
    const int64_t expected = declaredPlainSize(fileSize, m.labelBlocks(), m.info.padCount);
    int64_t plainSize = INT64_MIN;
    const bool ok = core()->GetPlainSize(path.c_str(), fileSize, &plainSize);
    if (ok && plainSize < 0) {
      fail("GetPlainSize succeeded with size %lld (file size %lld, %u label blocks, pad %u)",
           static_cast<long long>(plainSize), static_cast<long long>(fileSize), m.labelBlocks(),
           m.info.padCount);
    }
    if (expected >= 0 && (!ok || plainSize != expected)) {
      fail("GetPlainSize gave %d, %lld instead of %lld", ok, static_cast<long long>(plainSize),
           static_cast<long long>(expected));
    }
  }

  // Every whole block after the header, decoded; raw tail blocks never decode.
  uint8_t* decoded = nullptr;
  uint32_t decodedLength = 0;
  const bool ok = core()->DecodeBlocks(m.file.data(), static_cast<int32_t>(m.file.size()), &decoded,
                                       &decodedLength);
  if (ok != (m.tail.size() < kEncodedBlockSize)) fail("DecodeBlocks gave %d", ok);
  if (ok) {
    if (decodedLength != m.plain.size() ||
        (decodedLength != 0 && std::memcmp(decoded, m.plain.data(), decodedLength) != 0)) {
      fail("DecodeBlocks gave %u bytes other than the %zu plain bytes", decodedLength,
           m.plain.size());
    }
    core()->FreeBuffer(decoded);
  }
}

// The readers against the model; returns what UnprotectFile restored.
Restored checkReaders(const Model& m, const std::string& path, bool trueLabelDigest) {
  checkHeaderOperations(m, path);
  const uint32_t labelBlocks = m.labelBlocks();
  uint8_t* buffer = nullptr;
  int32_t length = -1;
  const int32_t status = core()->ReadFileLabel(path.c_str(), &buffer, &length);
  const Bytes labelPlain = m.labelPlain();
  seclabel::files::LabelFieldMap map;
  const int32_t located = labelBlocks <= m.encodedBlocks
                              ? seclabel::files::locateLabelFields(
                                    labelPlain.data(), static_cast<int32_t>(labelPlain.size()), map)
                              : 0;
  if (status == 0) {
    if (labelBlocks == 0 || labelBlocks > m.encodedBlocks ||
        std::memcmp(buffer, labelPlain.data(), labelPlain.size()) != 0 || length != located) {
      fail("ReadFileLabel gave a label other than the file's first %u plain blocks", labelBlocks);
    }
    core()->FreeBuffer(buffer);
  } else if (trueLabelDigest && labelBlocks >= 1 && labelBlocks <= m.encodedBlocks) {
    fail("ReadFileLabel gave %d for an authentic label of %u blocks", status, labelBlocks);
  }

  const Restored restored = seclabel::fuzz::checkedRestore(path, "building");
  if (restored.complete() && restored.content != m.declaredContent()) {
    fail("UnprotectFile restored %zu bytes other than the %zu bytes the file declares",
         restored.content.size(), m.declaredContent().size());
  }
  // A label that reads is followed by blocks that all decode, the first one
  // whole or none at all: UnprotectFile must restore them.
  const bool restorable = status == 0 && located > 0 && m.tail.size() < kEncodedBlockSize &&
                          (m.tail.empty() || labelBlocks < m.encodedBlocks);
  if (restorable && !restored.complete()) fail("UnprotectFile gave %d", restored.status);
  return restored;
}

// The label a writer puts on the file.
Bytes writerLabel(uint8_t writer, uint8_t argument, uint8_t level, size_t ownText,
                  const uint8_t* digest) {
  Bytes label;
  switch (writer) {
    case kRelabelSameSize:
      label = seclabel::fuzz::buildLabel(level, 'B', ownText);
      break;
    case kRelabelLonger:
      label = seclabel::fuzz::buildLabel(level, 'A', ownText + 200 + 8 * size_t{argument});
      break;
    case kRelabelShorter:
      label = seclabel::fuzz::buildLabel(level, 'A', 0);
      break;
    default:
      label = seclabel::fuzz::buildLabel(argument == level ? level ^ 0x80 : argument, 'A', ownText);
      break;
  }
  const int32_t position = seclabel::fuzz::digestPosition(label.data(), label.size());
  std::memcpy(label.data() + position, digest, kDigestSize);
  return label;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  seclabel::fuzz::initWorkspace("key-holder");
  seclabel::fuzz::checkBuilderMatchesExample();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint8_t keyLevel = in.byte(), levelXor = in.byte(), flags = in.byte();
  const uint16_t labelBlocksField = in.u16();
  const uint8_t padCountField = in.byte(), choices = in.byte();
  const uint8_t writer = in.byte() & 7, argument = in.byte();
  const size_t text2Length = size_t{in.byte()} * 4;
  const Bytes content = in.bytes(in.u16());

  Model m;
  m.content = content;
  Bytes label;
  if (choices & kRawLabel) {
    label = in.bytes(size_t{in.byte()} * 2);
  } else {
    label = seclabel::fuzz::buildLabel(keyLevel, 'A', text2Length);
    if (!(choices & kWrongContentDigest)) {
      const seclabel::engine::Digest digest = seclabel::fuzz::sm3(content);
      std::memcpy(label.data() + seclabel::fuzz::digestPosition(label.data(), label.size()),
                  digest.data(), digest.size());
    }
  }
  m.contentKnown = !(choices & (kRawLabel | kWrongContentDigest));
  const Bytes labelDigest = (choices & kTrueLabelDigest) ? Bytes{} : in.bytes(32);
  const Bytes params = (choices & kParams) ? in.bytes(kProtectionParamsSize) : Bytes{};
  const uint8_t reserved = (choices & kReservedByte) ? in.byte() : 0;
  if (choices & kTail) m.tail = in.rest();

  HeaderInfo& info = m.info;
  info.flags = flags;
  info.level = keyLevel ^ levelXor;
  info.labelBlockCount =
      (choices & kNaturalLabelBlocks)
          ? static_cast<uint16_t>(seclabel::files::blocksFor(label.size()))
          : (labelBlocksField & 0x8000 ? labelBlocksField : labelBlocksField % 8);
  info.padCount =
      (choices & kNaturalPadCount) ? seclabel::files::padCountFor(content.size()) : padCountField;
  if (!params.empty()) std::memcpy(info.protectionParams, params.data(), params.size());
  info.reserved = reserved;

  KeyHandle key = 0;
  if (!core()->OpenOrCloseKey(keyLevel, &key, true)) fail("no key opens for level %u", keyLevel);
  m.plain = plainBlocks(label);
  const Bytes contentPlain = plainBlocks(content);
  m.plain.insert(m.plain.end(), contentPlain.begin(), contentPlain.end());
  m.encodedBlocks = m.plain.size() / kPlainBlockSize;
  m.file.assign(256 + kEncodedBlockSize * m.encodedBlocks, 0);
  for (size_t i = 0; i < m.encodedBlocks; ++i) {
    if (!core()->CodeBlock(&key, m.plain.data() + kPlainBlockSize * i,
                           m.file.data() + 256 + kEncodedBlockSize * i, true)) {
      fail("CodeBlock failed to encode");
    }
  }
  m.file.insert(m.file.end(), m.tail.begin(), m.tail.end());
  if (choices & kTrueLabelDigest) {
    const size_t end =
        std::min(m.file.size(), size_t{256} + size_t{kEncodedBlockSize} * info.labelBlockCount);
    const seclabel::engine::Digest digest = seclabel::fuzz::sm3(
        Bytes(m.file.begin() + 256, m.file.begin() + std::max<size_t>(end, 256)));
    std::memcpy(info.labelDigest, digest.data(), digest.size());
  } else {
    if (!labelDigest.empty()) std::memcpy(info.labelDigest, labelDigest.data(), labelDigest.size());
  }
  const bool computed = core()->ComputeHeader(&info, key, &m.header);
  core()->OpenOrCloseKey(0, &key, false);
  if (computed != (levelXor == 0)) {
    fail("ComputeHeader gave %d for a HeaderInfo level %u under a key of level %u", computed,
         info.level, keyLevel);
  }
  if (!computed) return 0;
  std::memcpy(m.file.data(), m.header.bytes, sizeof m.header.bytes);

  const std::string path = seclabel::fuzz::pathIn("built");
  seclabel::fuzz::removeSideFiles(path);
  seclabel::fuzz::writeFile(path, m.file);
  const Restored before = checkReaders(m, path, choices & kTrueLabelDigest);
  if (m.contentKnown && before.status == 0 && before.content != content) {
    fail("UnprotectFile gave 0 with other content");
  }
  // Built as ProtectFile builds, whatever the flags and parameters.
  const bool consistent = (choices & (kNaturalLabelBlocks | kNaturalPadCount | kTrueLabelDigest)) ==
                              (kNaturalLabelBlocks | kNaturalPadCount | kTrueLabelDigest) &&
                          m.contentKnown && m.tail.empty();
  if (consistent && before.status != 0) fail("a consistent file gave %d", before.status);
  if (writer == 0 || writer > kRelabelShorter) return 0;
  // A relabel writes every label block: a file of tens of thousands of them
  // would take seconds per input.
  const bool relabel = writer != kReseal && writer != kSetPadCount;
  if (relabel && m.labelBlocks() > kMaxRelabelBlocks) return 0;

  // The content the file holds: the one its label's digest names when the
  // target put it there, else what restored with 0 before the writer.
  const bool known = m.contentKnown || before.status == 0;
  const Bytes& expected = m.contentKnown ? content : before.content;
  int32_t labelStatus = 0;
  Bytes currentLabel = seclabel::fuzz::fileLabel(path, labelStatus);
  const int32_t position = seclabel::fuzz::digestPosition(currentLabel.data(), currentLabel.size());
  uint8_t digest[kDigestSize] = {};
  if (position >= 0) {
    std::memcpy(digest, currentLabel.data() + position, sizeof digest);
  } else if (m.contentKnown) {
    std::memcpy(digest, seclabel::fuzz::sm3(content).data(), sizeof digest);
  }

  bool ok = false;
  Bytes newLabel;
  if (writer == kReseal) {
    ok = core()->ResealFile(path.c_str());
  } else if (writer == kSetPadCount) {
    ok = core()->SetPadCount(path.c_str(), argument);
  } else {
    newLabel =
        writerLabel(writer, argument, info.level, (choices & kRawLabel) ? 0 : text2Length, digest);
    ok = core()->ReplaceFileLabel(path.c_str(), newLabel.data(),
                                  static_cast<int32_t>(newLabel.size())) == 0;
  }
  const Bytes changed = seclabel::fuzz::readFile(path);
  if (!ok) {
    if (changed != m.file) fail("writer %u failed and left the file changed", writer);
    if (consistent) fail("writer %u failed on a consistent file", writer);
    return 0;
  }
  const Restored after = seclabel::fuzz::checkedRestore(path, "a writer");
  // ResealFile makes the digest that of the content as it is, by design.
  if (known && writer != kReseal && after.status == 0 && after.content != expected) {
    fail(
        "writer %u succeeded on a file that restored with %d, and UnprotectFile now gives 0 with "
        "other content (%zu bytes instead of %zu)",
        writer, before.status, after.content.size(), expected.size());
  }
  if (writer == kReseal) {
    if (after.status == STATUS_CONTENT_MISMATCH) fail("ResealFile left a mismatch");
  } else if (relabel) {
    if (int32_t status = 0; seclabel::fuzz::fileLabel(path, status) != newLabel) {
      fail("writer %u did not store the new label (ReadFileLabel gives %d)", writer, status);
    }
  }
  if (writer != kSetPadCount && before.complete() && after.complete() &&
      after.content != before.content) {
    fail("writer %u changed the restored content", writer);
  }
  if (consistent && writer != kSetPadCount && after.status != 0) {
    fail("writer %u on a consistent file, then UnprotectFile gave %d", writer, after.status);
  }
  return 0;
}
