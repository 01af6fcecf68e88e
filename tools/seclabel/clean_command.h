// SPDX-License-Identifier: Apache-2.0
// clean: finds and removes what runs of the tool killed outright left
// behind in folders (the private folders of outputs being written).
#ifndef SECLABEL_TOOLS_SECLABEL_CLEAN_COMMAND_H_
#define SECLABEL_TOOLS_SECLABEL_CLEAN_COMMAND_H_

#include "commands.h"

namespace seclabel::tool {

void declareClean(CLI::App& app, Options& o);
int cleanCommand(const Options& o, CoreSession& session);

inline constexpr Command kCleanCommand = {
    "clean",
    "DIR... [-n] [-f]",
    "remove what killed runs left in folders",
    "Looks through each folder and its folders (symbolic links are not followed)\n"
    "for the private folders and files of outputs that a run of seclabel killed\n"
    "outright (SIGKILL, a power cut) left behind: .NAME.XXXX.seclabel-tmp. A\n"
    "leftover of a killed restore holds plaintext. Each one found is named with\n"
    "its size on standard output and removed; with -n it is only named. One that\n"
    "changed in the last minute may belong to a run that is still going: it is\n"
    "left alone unless -f.\n"
    "Where outputs are made without a name until they are whole (Linux, on most\n"
    "file systems), a killed run leaves nothing to clean.\n"
    "Exit status: 1 when a leftover could not be removed or a folder read, else 0.\n",
    declareClean,
    cleanCommand};

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_CLEAN_COMMAND_H_
