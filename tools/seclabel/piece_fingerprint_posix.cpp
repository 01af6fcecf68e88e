// SPDX-License-Identifier: Apache-2.0
#include <openssl/evp.h>

#include "piece_fingerprint.h"

namespace seclabel::tool {

bool fingerprintsAvailable() { return true; }

bool fingerprint(const uint8_t* bytes, size_t count, Fingerprint& out) {
  unsigned int length = 0;
  return EVP_Digest(bytes, count, out.data(), &length, EVP_sha256(), nullptr) == 1 &&
         length == out.size();
}

}  // namespace seclabel::tool
