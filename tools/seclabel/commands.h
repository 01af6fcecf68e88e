// SPDX-License-Identifier: Apache-2.0
// The tool's commands: their command lines, help texts and bodies.
#ifndef SECLABEL_TOOLS_SECLABEL_COMMANDS_H_
#define SECLABEL_TOOLS_SECLABEL_COMMANDS_H_

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core_session.h"

namespace CLI {
class App;
}

namespace seclabel::tool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// A protected file whose content does not match the digest in its label.
constexpr int kExitMismatch = 3;
// verify: a file that is not protected.
constexpr int kExitNotProtected = 4;

// A command line that does not fit the command: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Everything a command line can say; each command declares the part it reads.
// "-" as a file stands for standard input or output.
struct Options {
  std::string input;   // the command's first file
  std::string output;  // protect's and restore's DEST, or --out
  std::string label;   // --label
  std::string params;  // --params
  bool json = false;
  bool keepDigest = false;
  bool noKeepDigest = false;
  bool keepUnverified = false;
  bool force = false;
  bool quiet = false;
  std::vector<std::string> files;  // protect's and restore's files, in order
  std::string outDir;              // --out-dir: every file of files is an input
  bool recursive = false;          // -r: protect, restore, status, verify
  int jobs = 0;                    // -j; 0: one worker per core
  bool includeProtected = false;   // protect --out-dir: protected files again too
  bool skipExisting = false;       // --out-dir: an output already there and whole is done
  bool dryRun = false;             // clean -n: name leftovers, remove nothing
  bool inPlace = false;  // restore --in-place (and -r without --out-dir): beside each input
  // status and verify: the files and folders named; device, credentials and
  // keys: the action and its folder
  std::vector<std::string> paths;
  bool csv = false;
  // device, credentials and keys
  std::string user;                // --user
  std::string config;              // --config: the configuration file
  std::string pinFile;             // --pin-file
  bool pinStdin = false;           // --pin-stdin
  std::string pin;                 // --pin, a PIN given on the command line
  std::optional<int32_t> slot;     // --slot
  std::optional<int32_t> kind;     // --kind
  std::optional<int32_t> keySize;  // --size
  bool stored = false;             // --stored
};

struct Command {
  const char* name;
  const char* synopsis;  // arguments after the command's name
  const char* summary;   // one line for the command list
  const char* details;   // the end of "--help"; may be empty
  // Adds the command's arguments and options, bound to the fields of o.
  void (*declare)(CLI::App& app, Options& o);
  // Reports its results; throws Failure or UsageError, or returns an exit status.
  int (*run)(const Options& o, CoreSession& session);
};

std::span<const Command> commands();

// A status line for the person at the terminal: on standard error, unless --quiet.
void note(const Options& o, const std::string& text);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_COMMANDS_H_
