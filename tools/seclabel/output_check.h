// SPDX-License-Identifier: Apache-2.0
// The check of a protected file that the tool has just made, done mostly
// while the library is still making it, so that little is left once
// ProtectFile returns.
//
// The file's key is in its header, which the library writes last, so no
// block can be decoded before ProtectFile returns; what can be done before
// is the content digest's serial part. While ProtectFile runs, a thread of
// the tool reads the source and keeps, for every 1 MiB piece of it, the SM3
// state at the piece's start and, where the platform has one, a SHA-256
// fingerprint of the piece (ContentHints). Once the file is complete its
// content is decoded piece by piece on several threads through the public
// block operation, and each decoded piece is proved equal to the source's:
// by its fingerprint, or else by digesting it from the state kept for its
// start and reaching the one kept for the next piece. Either way the
// decoded content's digest is then the one reached at the source's end,
// which must be the digest the file's label carries: the same proof as the
// library's verifying UnprotectFile (every block decodes, the header and
// the label are authentic, the content matches its digest), whatever the
// source did meanwhile. Any disagreement is left to that call, which then
// decides.
#ifndef SECLABEL_TOOLS_SECLABEL_OUTPUT_CHECK_H_
#define SECLABEL_TOOLS_SECLABEL_OUTPUT_CHECK_H_

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core_loader.h"
#include "piece_fingerprint.h"
#include "seclabel/seclabel_core.h"

namespace seclabel::tool {

// Plain content per piece: a whole number of SM3 blocks and of content blocks.
constexpr uint64_t kCheckPieceBytes = uint64_t{1} << 20;

// The source's digest states, gathered on a thread of their own from
// construction until finish().
class ContentHints {
 public:
  // Starts reading source (a regular file) with the engine's SM3.
  ContentHints(const EngineDigest& digest, const std::string& source);
  ~ContentHints();  // stops and waits for the thread
  ContentHints(const ContentHints&) = delete;
  ContentHints& operator=(const ContentHints&) = delete;

  // Waits for the whole source; false when it could not be read.
  bool finish();
  // After finish(): the state before each piece (and after the last whole
  // one), each piece's fingerprint (none where the platform has none), the
  // digest of the whole source, and its length.
  const std::vector<Sm3Context>& states() const { return states_; }
  const std::vector<Fingerprint>& fingerprints() const { return fingerprints_; }
  const uint8_t* digest() const { return final_; }
  uint64_t length() const { return length_; }

 private:
  void run(std::string source);

  EngineDigest digest_;
  std::vector<Sm3Context> states_;
  std::vector<Fingerprint> fingerprints_;
  uint8_t final_[kDigestSize] = {};
  uint64_t length_ = 0;
  bool ok_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Whether the protected file `file` (the path the library wrote) decodes
// to content whose digest, chained through hints, is the one its label
// carries, with its header and label authentic: true only with that proof;
// false when any part differs or cannot be read, or hints do not fit the
// file (then only the library's verifying call can tell). Decodes with
// `threads` threads.
bool verifiedWithHints(IMarkSecLabelCore& core, const EngineDigest& digest, const std::string& file,
                       const ContentHints& hints, unsigned threads);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_OUTPUT_CHECK_H_
