// SPDX-License-Identifier: Apache-2.0
// What a file is before a command works on it, and what a status of the
// library says about a protected file: the one place where "not a protected
// file" and "damaged" are decided, so that every command answers them alike
// and with one exit status each (4 and 3).
#ifndef SECLABEL_TOOLS_SECLABEL_PROTECTED_FILES_H_
#define SECLABEL_TOOLS_SECLABEL_PROTECTED_FILES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core_session.h"
#include "status_report.h"

namespace seclabel::tool {

// A file that is not a protected file, or whose protection never completed:
// exit status 4 in every command.
class NotProtectedFile : public Failure {
 public:
  using Failure::Failure;
};

// A protected file whose content, a block, or label was changed, or which was
// cut short: exit status 3 in every command.
class DamagedFile : public Failure {
 public:
  using Failure::Failure;
};

// Whether file (the path the library reads) is a protected file with a
// header of its own (Yes), one whose protection never completed (Unfinished:
// encoded blocks behind a zero header) or none (No). name is the file for
// messages. Throws Failure when the file cannot be read.
Protection askProtection(CoreSession& session, const std::string& file, const std::string& name);

// The text for a file that is not Yes: "NAME is not a protected file", and
// for an unfinished one why.
std::string notProtectedText(Protection p, const std::string& name);

// Throws NotProtectedFile unless file is a complete protected file.
void requireProtected(CoreSession& session, const std::string& file, const std::string& name);

// What status, returned by an operation that decoded the protected file
// `file`, says of its damage ("its content does not match ..."), or nothing
// when it does not tell of damage. A file input error on a file that ends
// before its content starts, or inside a block, is the file cut short.
std::optional<std::string> damageOf(CoreSession& session, const std::string& file, int32_t status);

// Throws DamagedFile ("NAME is damaged: ...") when status tells of damage,
// else the Failure of failStatus.
[[noreturn]] void failOnProtected(CoreSession& session, const char* operation,
                                  const std::string& file, const std::string& name, int32_t status);

// ReadFileLabel on a complete protected file (file for the library, name
// for messages); DamagedFile for a label that does not decode, Failure on
// another status.
std::unique_ptr<LibraryLabel> readFileLabel(CoreSession& session, const std::string& file,
                                            const std::string& name);

// The size of a protected file's content (file for the library, name for
// messages); Failure when it cannot be learnt.
int64_t plainSizeOf(CoreSession& session, const std::string& file, const std::string& name);

// Where a protected file's content starts, and how many bytes pad its last
// block, from its header; the file's key is closed again at once, under
// level, the file's classification level.
struct KeyFacts {
  uint32_t contentOffset = 0;
  uint32_t padCount = 0;
};
KeyFacts keyFactsOf(CoreSession& session, const std::string& file, const std::string& name,
                    uint8_t level);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_PROTECTED_FILES_H_
