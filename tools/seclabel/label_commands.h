// SPDX-License-Identifier: Apache-2.0
// The commands on labels: a protected file's label read out (label) and
// replaced (relabel), a label's fingerprint, and a label built from JSON
// and shown as JSON.
#ifndef SECLABEL_TOOLS_SECLABEL_LABEL_COMMANDS_H_
#define SECLABEL_TOOLS_SECLABEL_LABEL_COMMANDS_H_

#include <string>

#include "commands.h"
#include "inputs_outputs.h"

namespace seclabel::tool {

// A DER label from a file (or standard input, "-"), by its bytes; a label
// given as JSON is built first. Throws Failure for what is no label.
ByteString readDerLabel(const std::string& path);

void declareLabel(CLI::App& app, Options& o);
int labelCommand(const Options& o, CoreSession& session);

void declareRelabel(CLI::App& app, Options& o);
int relabelCommand(const Options& o, CoreSession& session);

void declareFingerprint(CLI::App& app, Options& o);
int fingerprintCommand(const Options& o, CoreSession& session);

void declareBuildLabel(CLI::App& app, Options& o);
int buildLabelCommand(const Options& o, CoreSession& session);

void declareShowLabel(CLI::App& app, Options& o);
int showLabelCommand(const Options& o, CoreSession& session);

inline constexpr Command kLabelCommand = {"label",
                                          "PROTECTED [-o LABEL] [--json] [-f]",
                                          "extract a protected file's label",
                                          "",
                                          declareLabel,
                                          labelCommand};

inline constexpr Command kRelabelCommand = {
    "relabel",
    "PROTECTED -l LABEL [--keep-digest | --no-keep-digest]",
    "replace a protected file's label in place",
    "A label that keeps the file's level must carry the file's content digest:\n"
    "by default it is copied from the file's current label.\n",
    declareRelabel,
    relabelCommand};

inline constexpr Command kFingerprintCommand = {
    "fingerprint",      "LABEL",           "the fingerprint of a DER label", "",
    declareFingerprint, fingerprintCommand};

inline constexpr Command kBuildLabelCommand = {
    "build-label",
    "JSON -o LABEL [-f]",
    "build a DER label from its JSON description",
    "See examples/labels/example.json for the JSON form; show-label prints it.\n",
    declareBuildLabel,
    buildLabelCommand};

inline constexpr Command kShowLabelCommand = {
    "show-label",
    "LABEL [-o JSON] [-f]",
    "print a DER label as JSON",
    "Bytes after the label's outer SEQUENCE are ignored.\n",
    declareShowLabel,
    showLabelCommand};

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_LABEL_COMMANDS_H_
