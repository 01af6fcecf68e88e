// SPDX-License-Identifier: Apache-2.0
// The credential device and the credentials stored for it, through the core
// object: device enrol, open, status, change-pin and close; credentials
// store and show.
#ifndef SECLABEL_TOOLS_SECLABEL_DEVICE_COMMANDS_H_
#define SECLABEL_TOOLS_SECLABEL_DEVICE_COMMANDS_H_

#include "commands.h"

namespace seclabel::tool {

// Takes Options by mutable reference where deviceCommand gets it as const, so values are to be
// bound to it here and only read there. kDeviceCommand stores the address of both functions, so
// they must be declared above it and keep the signatures its fields expect.
void declareDevice(CLI::App& app, Options& o);
int deviceCommand(const Options& o, CoreSession& session);

void declareCredentials(CLI::App& app, Options& o);
// Works on the CoreSession its caller passes in and owns; the reference is not const, so a call
// may change the session's state.
int credentialsCommand(const Options& o, CoreSession& session);

// inline gives all source files that include this header one shared object, and constexpr fixes
// its value before any start-up code runs. The fields are filled by position, so reordering the
// members of Command would shift them. The help is a single literal joined from adjacent pieces:
// each line needs its own \n, and a comma between two pieces would end the field early. The
// defaults (slot 0, kind 1, 32 bytes) stand here as plain text, so a change to them elsewhere must
// be repeated here.
inline constexpr Command kDeviceCommand = {
    "device",
    "enrol|open|status|change-pin|close [OPTIONS]",
    "enrol a user on the credential device, open it, describe it",
    "Actions:\n"
    "  enrol --user NAME [--slot N] [--kind K] [--size BYTES] [-f]\n"
    "      Enrols NAME with a new PIN when no user is enrolled, and puts a fresh\n"
    "      key of BYTES bytes and kind K into slot N (0, 1, 32 unless given). The\n"
    "      core library then stores the user name and the PIN (protected for the\n"
    "      current user) in the configuration file. With a user enrolled already\n"
    "      the PIN is checked, and -f is needed, since the slot's key is replaced.\n"
    "  open [--user NAME | --stored]\n"
    "      Checks the PIN by opening the device (the user name stored in the\n"
    "      configuration file unless --user). --stored opens it with the stored\n"
    "      user name and PIN; a wrong stored PIN uses up a retry too. The\n"
    "      reference engine keeps a device open only within the process that\n"
    "      opened it: it closes again when seclabel exits.\n"
    "  status\n"
    "      What can be learnt without the device's user info, for which the core\n"
    "      library has no call: the engine's version, the key home and whether it\n"
    "      holds a token, and the stored credentials. Whether the device is open,\n"
    "      its serial number and the PIN retries left are not known.\n"
    "  change-pin\n"
    "      Not available: the core library has no call to change the PIN, and the\n"
    "      tool reaches the engine only through the core library.\n"
    "  close\n"
    "      Closes the device; one that is not open is reported, not an error.\n"
    "A wrong PIN uses up one of the device's retries; at none the user is locked.\n"
    "The PIN is asked for on the terminal, without echo, unless --pin-file or\n"
    "--pin-stdin gives it (the first line). --pin gives it on the command line,\n"
    "where other users can see it: a warning says so. The PIN is never printed.\n"
    "--config names the configuration file (default: Tavelin.ini beside the core\n"
    "library).\n",
    declareDevice,
    deviceCommand};

// Filled by position like kDeviceCommand, with the same need to keep the help pieces free of
// commas between them. Its text gives store no default slot, unlike device enrol: store --user
// NAME --slot 2 is described as putting a fresh 32-byte key of kind 1 into slot 2.
inline constexpr Command kCredentialsCommand = {
    "credentials",
    "store|show [OPTIONS]",
    "store or show the credentials kept for the device",
    "Actions:\n"
    "  store --user NAME --slot N [--kind K] [--size BYTES]\n"
    "      Checks NAME and the PIN on the device, then stores them in the\n"
    "      configuration file. The core library stores credentials only as part of\n"
    "      a key import: a fresh key of BYTES bytes and kind K (32 and 1 unless\n"
    "      given) goes into slot N, replacing the key there, so N must be named.\n"
    "  show\n"
    "      Prints the stored user name, and whether a PIN is stored; never the PIN.\n"
    "      Exit status 1 when no credentials that open the device are stored.\n"
    "The PIN is read as for seclabel device. --config names the configuration\n"
    "file (default: Tavelin.ini beside the core library).\n",
    declareCredentials,
    credentialsCommand};

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_DEVICE_COMMANDS_H_
