// SPDX-License-Identifier: Apache-2.0
// The commands on files: protect and restore, one file or many at once, and
// info, what a protected file's header and label say.
#ifndef SECLABEL_TOOLS_SECLABEL_FILE_COMMANDS_H_
#define SECLABEL_TOOLS_SECLABEL_FILE_COMMANDS_H_

#include "commands.h"

namespace seclabel::tool {

void declareProtect(CLI::App& app, Options& o);
int protectCommand(const Options& o, CoreSession& session);

void declareRestore(CLI::App& app, Options& o);
int restoreCommand(const Options& o, CoreSession& session);

void declareInfo(CLI::App& app, Options& o);
int infoCommand(const Options& o, CoreSession& session);

// What protect and restore say of FILE... --out-dir DIR.
#define SECLABEL_BATCH_HELP                                                          \
  "With --out-dir every FILE is an input, and its output goes into DIR (made when\n" \
  "missing) under its own name; a folder's files (-r) go under a folder of the\n"    \
  "folder's name. -r does not follow links found in folders, and names on\n"         \
  "standard error each thing it skips. -j N works on N files at once. One file\n"    \
  "that fails does not stop the others; a line at the end says how many were\n"      \
  "done, failed and damaged (not with -q). --skip-existing counts an output\n"       \
  "already there and whole as done, to resume an interrupted run.\n"
#define SECLABEL_BATCH_STATUS                                                        \
  "The exit status is the worst of the files': 3 when any is damaged, even if\n"     \
  "others failed, since a damaged or altered protected file is what a script must\n" \
  "not miss; else 1 when any failed; else 4 when any is not protected; else 0.\n"

inline constexpr Command kProtectCommand = {
    "protect",
    "SOURCE DEST -l LABEL [-p PARAMS] [-f]\n       seclabel protect FILE... --out-dir DIR -l "
    "LABEL [-p PARAMS] [-r] [-j N] [-f]",
    "protect files under a security label",
    "DEST is written only once it restores and verifies. An existing DEST is\n"
    "refused without -f, and always when it is one of the files read.\n"
    "\n" SECLABEL_BATCH_HELP
    "With --out-dir, a file NAME is written to DIR/NAME.sl; a file that is protected\n"
    "already is skipped unless --include-protected.\n" SECLABEL_BATCH_STATUS,
    declareProtect,
    protectCommand};

inline constexpr Command kRestoreCommand = {
    "restore",
    "PROTECTED [DEST] [--keep-unverified] [-f]\n       seclabel restore FILE... --out-dir DIR "
    "[-r] [-j N] [--keep-unverified] [-f]\n       seclabel restore FILE... --in-place [-r] [-j N] "
    "[--keep-unverified] [-f]",
    "restore protected files, or only verify one",
    "Without DEST the content is decoded and checked against its digest, and nothing\n"
    "is written. DEST is written only once its content matches the digest; a\n"
    "damaged file is reported with exit status 3, one that is not protected with 4.\n"
    "To standard output (-) the file is verified first, then decoded block by block.\n"
    "\n" SECLABEL_BATCH_HELP
    "With --out-dir, a file NAME.sl is written to DIR/NAME, and a NAME without .sl\n"
    "to DIR/NAME.out.\n" SECLABEL_BATCH_STATUS,
    declareRestore,
    restoreCommand};

#undef SECLABEL_BATCH_HELP
#undef SECLABEL_BATCH_STATUS

inline constexpr Command kInfoCommand = {
    "info",
    "PROTECTED [--json]",
    "what a protected file's header and label say",
    "Prints whether the file is protected, its classification level, the content\n"
    "offset and pad count, the plain size, the level number, the control flags,\n"
    "the label text and the label's fingerprint.\n",
    declareInfo,
    infoCommand};

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_FILE_COMMANDS_H_
