// SPDX-License-Identifier: Apache-2.0
// status and verify, over many files and folders, and the JSON form of info.
#ifndef SECLABEL_TOOLS_SECLABEL_STATUS_COMMANDS_H_
#define SECLABEL_TOOLS_SECLABEL_STATUS_COMMANDS_H_

#include "commands.h"

namespace seclabel::tool {

void declareStatus(CLI::App& app, Options& o);
int statusCommand(const Options& o, CoreSession& session);

void declareVerify(CLI::App& app, Options& o);
int verifyCommand(const Options& o, CoreSession& session);

// info --json: the facts status gives, and the content offset and pad count,
// as one JSON object. After the object, exit status 4 for a file that is not
// a complete protected file, 3 for a damaged one, 1 when its facts could not
// all be learnt.
int infoJson(const Options& o, CoreSession& session);

inline constexpr Command kStatusCommand = {
    "status",
    "PATH... [-r] [--json | --csv]",
    "what each file is: protected or not, level, label",
    "For each file: whether it is protected (yes, no, or unfinished: protecting it\n"
    "never completed), its classification level, level number, control flags,\n"
    "label text, plain size and label fingerprint. A table by default; --json\n"
    "writes one JSON object per line, --csv a header line and one row per file.\n"
    "With -r the files in folders are listed, in name order; symbolic links found\n"
    "inside folders are not followed. - reads standard input.\n"
    "A file that cannot be read is reported in its place, and on standard error.\n"
    "Exit status: 1 when a file, or a fact about one, could not be read; else 3\n"
    "when a protected file is damaged (its label does not decode, or it is cut\n"
    "short); else 0.\n",
    declareStatus,
    statusCommand};

inline constexpr Command kVerifyCommand = {
    "verify",
    "PATH... [-r] [-q]",
    "check that protected files are intact",
    "Decodes each protected file and checks its content against the digest in its\n"
    "label, writing nothing. One line per file on standard output (none with -q):\n"
    "  intact         the content matches its label\n"
    "  damaged        a block or the label was changed, or the file was cut short\n"
    "  not protected  not a protected file, or protecting it never completed\n"
    "  error          it could not be checked (unreadable, or a header that fails\n"
    "                 its check: changed, or another keystore's); the reason also\n"
    "                 goes to standard error, with -q too\n"
    "With -r the files in folders are checked, in name order; symbolic links found\n"
    "inside folders are not followed. - reads standard input.\n"
    "Exit status, the worst over all files: 1 an error, 3 damaged, 4 not protected,\n"
    "0 every file intact.\n",
    declareVerify,
    verifyCommand};

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_STATUS_COMMANDS_H_
