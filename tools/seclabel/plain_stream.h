// SPDX-License-Identifier: Apache-2.0
// A protected file restored onto standard output in bounded memory, keeping
// the promise that standard output gets only verified content: the file is
// verified first (the library's verify-only call, which writes nothing),
// then decoded block by block through its key and sent on, and its status
// is compared before and after, so that a file changed in between fails
// loudly instead of passing unverified bytes on in silence.
#ifndef SECLABEL_TOOLS_SECLABEL_PLAIN_STREAM_H_
#define SECLABEL_TOOLS_SECLABEL_PLAIN_STREAM_H_

#include <string>

#include "core_session.h"

namespace seclabel::tool {

// Restores file (the path the library reads; name for messages) to standard
// output. DamagedFile or Failure when it does not verify, or when it
// changed while it was written out.
void restoreToStandardOutput(CoreSession& session, const std::string& file,
                             const std::string& name);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_PLAIN_STREAM_H_
