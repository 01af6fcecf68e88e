// SPDX-License-Identifier: Apache-2.0
#include "output_check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <system_error>

#include "file_system.h"
#include "label_der.h"
#include "path_names.h"

namespace seclabel::tool {

namespace {

constexpr uint64_t kPlainBlock = 256;
constexpr uint64_t kEncodedBlock = 264;
constexpr uint64_t kPieceBlocks = kCheckPieceBytes / kPlainBlock;
static_assert(kCheckPieceBytes % 64 == 0, "a piece ends on an SM3 block: no bytes are pending");

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

File openForReading(const std::string& path) {
  return {system::openFile(path, "rb"), &std::fclose};
}

// The chaining value and length: all of an SM3 state where no bytes are pending.
bool sameState(const Sm3Context& a, const Sm3Context& b) {
  return std::memcmp(a.state, b.state, sizeof a.state) == 0 && a.bitCount == b.bitCount;
}

// A buffer the library handed out, given back to it.
struct LibraryBuffer {
  IMarkSecLabelCore& core;
  uint8_t* bytes = nullptr;
  ~LibraryBuffer() {
    if (bytes != nullptr) core.FreeBuffer(bytes);
  }
};

}  // namespace

ContentHints::ContentHints(const EngineDigest& digest, const std::string& source)
    : digest_(digest), thread_([this, source] { run(source); }) {}

ContentHints::~ContentHints() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool ContentHints::finish() {
  if (thread_.joinable()) thread_.join();
  return ok_;
}

void ContentHints::run(std::string source) {
  const File in = openForReading(source);
  if (in == nullptr) return;
  const bool withFingerprints = fingerprintsAvailable();
  std::vector<uint8_t> piece(kCheckPieceBytes);
  Sm3Context context{};
  if (digest_.init(&context, nullptr, 0) != 0) return;
  states_.push_back(context);
  for (;;) {
    if (stop_) return;
    const size_t got = std::fread(piece.data(), 1, piece.size(), in.get());
    if (got > 0) {
      if (digest_.pending(&context, piece.data(), static_cast<uint32_t>(got)) != 0) return;
      if (withFingerprints) {
        Fingerprint f;
        if (!fingerprint(piece.data(), got, f)) return;
        fingerprints_.push_back(f);
      }
      length_ += got;
    }
    if (got < piece.size()) break;
    states_.push_back(context);  // before the next piece
  }
  if (std::ferror(in.get()) != 0 || digest_.final(final_, &context) != 0) return;
  ok_ = true;
}

bool verifiedWithHints(IMarkSecLabelCore& core, const EngineDigest& digest, const std::string& file,
                       const ContentHints& hints, unsigned threads) {
  // The header, which the blocks are decoded under, and the layout it gives.
  FileHeader header{};
  {
    const File in = openForReading(file);
    if (in == nullptr ||
        std::fread(header.bytes, 1, sizeof header.bytes, in.get()) != sizeof header.bytes) {
      return false;
    }
  }
  uint32_t contentOffset = 0, levelCode = 0;
  HeaderInfo info{};
  if (!core.InspectHeaderEx(&header, &contentOffset, &levelCode, &info)) return false;

  // The label, whose blocks and digest the library checks as it reads it,
  // and the content digest it carries.
  uint8_t expected[kDigestSize];
  {
    LibraryBuffer label{core};
    int32_t length = 0;
    if (core.ReadFileLabel(file.c_str(), &label.bytes, &length) != STATUS_OK ||
        label.bytes == nullptr || length <= 0) {
      return false;
    }
    const std::span<const uint8_t> der(label.bytes, static_cast<size_t>(length));
    const std::optional<size_t> at = findContentDigest(der);
    if (!at || *at + kDigestSize > der.size()) return false;
    std::memcpy(expected, der.data() + *at, kDigestSize);
  }

  // Whole blocks after the label, exactly the content the source held.
  const system::PathInfo now = system::inspect(file);
  if (now.kind != system::Kind::Regular || now.size < contentOffset ||
      (now.size - contentOffset) % kEncodedBlock != 0) {
    return false;
  }
  const uint64_t blocks = (now.size - contentOffset) / kEncodedBlock;
  const uint64_t plainLength = blocks == 0 ? 0 : blocks * kPlainBlock - info.padCount;
  if ((blocks == 0 && info.padCount != 0) || plainLength != hints.length()) return false;
  const uint64_t pieces = (blocks + kPieceBlocks - 1) / kPieceBlocks;
  const std::vector<Sm3Context>& states = hints.states();
  if (states.size() < std::max<uint64_t>(pieces, 1)) return false;

  // Content equal to the source's has the source's digest.
  if (std::memcmp(hints.digest(), expected, kDigestSize) != 0) return false;
  if (pieces == 0) return true;
  const std::vector<Fingerprint>& fingerprints = hints.fingerprints();
  const bool byFingerprint = fingerprints.size() == pieces;

  // Pieces [first, end) of the content, decoded and digested in turn.
  std::atomic<bool> failed{false};
  auto check = [&](uint64_t first, uint64_t end) {
    const File in = openForReading(file);
    if (in == nullptr ||
        !system::seekFile(in.get(), contentOffset + first * kPieceBlocks * kEncodedBlock)) {
      failed = true;
      return;
    }
    std::vector<uint8_t> encoded(sizeof header.bytes + kPieceBlocks * kEncodedBlock);
    std::memcpy(encoded.data(), header.bytes, sizeof header.bytes);
    for (uint64_t i = first; i < end && !failed; ++i) {
      const uint64_t n = std::min(kPieceBlocks, blocks - i * kPieceBlocks);
      if (std::fread(encoded.data() + sizeof header.bytes, kEncodedBlock, n, in.get()) != n) {
        failed = true;
        return;
      }
      LibraryBuffer plain{core};
      uint32_t plainLength = 0;
      if (!core.DecodeBlocks(encoded.data(),
                             static_cast<int32_t>(sizeof header.bytes + n * kEncodedBlock),
                             &plain.bytes, &plainLength) ||
          plain.bytes == nullptr || plainLength != n * kPlainBlock) {
        failed = true;
        return;
      }
      const bool last = i + 1 == pieces;
      const uint64_t bytes = n * kPlainBlock - (last ? info.padCount : 0);
      if (byFingerprint) {
        Fingerprint f;
        if (!fingerprint(plain.bytes, static_cast<size_t>(bytes), f) || f != fingerprints[i]) {
          failed = true;
        }
        continue;
      }
      // The piece's digest from the state at its start must reach the
      // state at the next piece's start, or for the last the source's digest.
      Sm3Context context = states[i];
      if (digest.pending(&context, plain.bytes, static_cast<uint32_t>(bytes)) != 0) {
        failed = true;
        return;
      }
      if (!last) {
        if (!sameState(context, states[i + 1])) failed = true;
        continue;
      }
      uint8_t got[kDigestSize];
      if (digest.final(got, &context) != 0 || std::memcmp(got, hints.digest(), kDigestSize) != 0) {
        failed = true;
      }
    }
  };
  const uint64_t workers = std::clamp<uint64_t>(threads, 1, pieces);
  std::vector<std::thread> running;
  try {
    for (uint64_t t = 1; t < workers; ++t) {
      running.emplace_back(check, pieces * t / workers, pieces * (t + 1) / workers);
    }
  } catch (const std::system_error&) {
    failed = true;  // no thread for some pieces: they stay unchecked
  }
  check(0, pieces / workers);
  for (std::thread& t : running) t.join();
  return !failed;
}

}  // namespace seclabel::tool
