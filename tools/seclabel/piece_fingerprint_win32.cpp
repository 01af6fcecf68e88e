// SPDX-License-Identifier: Apache-2.0
// No fast fingerprint is linked on Windows: pieces are proved by their
// digest states alone (output_check.h).
#include "piece_fingerprint.h"

namespace seclabel::tool {

bool fingerprintsAvailable() { return false; }

bool fingerprint(const uint8_t*, size_t, Fingerprint&) { return false; }

}  // namespace seclabel::tool
