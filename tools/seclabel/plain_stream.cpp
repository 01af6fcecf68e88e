// SPDX-License-Identifier: Apache-2.0
#include "plain_stream.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include "file_system.h"
#include "path_names.h"
#include "protected_files.h"

namespace seclabel::tool {

namespace {

constexpr size_t kPlainBlock = 256;
constexpr size_t kEncodedBlock = 264;
constexpr size_t kBlocksAtOnce = 4096;  // 1 MiB of plain content per round

// A file key opened for the tool, closed on every path.
class OpenKey {
 public:
  OpenKey(IMarkSecLabelCore& core, uint8_t level) : core_(core), level_(level) {}
  ~OpenKey() {
    if (key != 0) core_.OpenOrCloseKey(level_, &key, false);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;
  KeyHandle key = 0;

 private:
  IMarkSecLabelCore& core_;
  uint8_t level_;
};

bool sameState(const system::PathInfo& a, const system::PathInfo& b) {
  return a.kind == b.kind && a.id == b.id && a.size == b.size && a.changed == b.changed;
}

}  // namespace

void restoreToStandardOutput(CoreSession& session, const std::string& file,
                             const std::string& name) {
  IMarkSecLabelCore& core = session.core();
  const system::PathInfo before = system::inspect(file);
  if (before.kind != system::Kind::Regular) throw Failure("cannot read " + name);

  const int32_t status = core.UnprotectFile(file.c_str(), nullptr);
  if (status != STATUS_OK) {
    try {
      failOnProtected(session, "UnprotectFile", file, name, status);
    } catch (const DamagedFile& e) {
      throw DamagedFile(std::string(e.what()) + "; nothing was written to standard output");
    }
  }

  int32_t level = -1;
  const int32_t levelStatus = core.GetFileClassificationLevel(file.c_str(), &level);
  if (levelStatus != STATUS_OK) failStatus("GetFileClassificationLevel", name, levelStatus);
  OpenKey key(core, static_cast<uint8_t>(level));
  uint32_t contentOffset = 0, padCount = 0;
  if (!core.OpenFileKey(file.c_str(), &contentOffset, &key.key, &padCount)) {
    throw Failure("OpenFileKey failed on " + name);
  }
  int64_t plainSize = -1;
  if (!core.GetPlainSize(file.c_str(), static_cast<int64_t>(before.size), &plainSize) ||
      plainSize < 0) {
    throw Failure("GetPlainSize failed on " + name);
  }

  const std::string changed =
      name +
      " changed while it was restored to standard output: what was written is not "
      "verified content; restore it again";
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(system::openFile(file, "rb"), &std::fclose);
  if (in == nullptr) throw Failure("cannot read " + name);
  std::vector<uint8_t> encoded(kEncodedBlock * kBlocksAtOnce), plain(kPlainBlock * kBlocksAtOnce);
  // The content starts at contentOffset, after the header and the label
  // (far less than the buffer holds).
  if (contentOffset > encoded.size() ||
      std::fread(encoded.data(), 1, contentOffset, in.get()) != contentOffset) {
    throw Failure(changed);
  }
  uint64_t left = static_cast<uint64_t>(plainSize);
  while (left > 0) {
    const uint64_t blocksLeft = (left + kPlainBlock - 1) / kPlainBlock;
    const size_t blocks =
        blocksLeft < kBlocksAtOnce ? static_cast<size_t>(blocksLeft) : kBlocksAtOnce;
    if (std::fread(encoded.data(), kEncodedBlock, blocks, in.get()) != blocks) {
      throw Failure(changed);
    }
    for (size_t b = 0; b < blocks; ++b) {
      if (!core.CodeBlock(&key.key, encoded.data() + b * kEncodedBlock,
                          plain.data() + b * kPlainBlock, false)) {
        throw Failure(changed);
      }
    }
    const uint64_t bytes = blocks * kPlainBlock < left ? blocks * kPlainBlock : left;
    std::string why;
    if (!system::writeStandardOutput(plain.data(), static_cast<size_t>(bytes), why)) {
      throw Failure("cannot write to standard output: " + why);
    }
    left -= bytes;
  }
  if (!sameState(before, system::inspect(file))) throw Failure(changed);
}

}  // namespace seclabel::tool
