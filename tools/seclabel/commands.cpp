// SPDX-License-Identifier: Apache-2.0
#include "commands.h"

#include <cstdio>
#include <string>

#include "clean_command.h"
#include "device_commands.h"
#include "file_commands.h"
#include "keys_commands.h"
#include "label_commands.h"
#include "status_commands.h"

namespace seclabel::tool {

namespace {

// In the order the command list shows them.
const Command kCommands[] = {
    kProtectCommand,     kRestoreCommand,    kInfoCommand,        kLabelCommand,  kRelabelCommand,
    kFingerprintCommand, kBuildLabelCommand, kShowLabelCommand,   kStatusCommand, kVerifyCommand,
    kCleanCommand,       kDeviceCommand,     kCredentialsCommand, kKeysCommand,
};

}  // namespace

// The table has static storage, so the span stays valid while the program runs.
std::span<const Command> commands() { return kCommands; }

void note(const Options& o, const std::string& text) {
  // Notes go to standard error, which keeps them out of content or JSON written to standard
  // output.
  if (!o.quiet) std::fprintf(stderr, "seclabel: %s\n", text.c_str());
}

}  // namespace seclabel::tool
