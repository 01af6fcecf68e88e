// The tool's commands: their declarations, help texts and bodies.
#ifndef SECLABEL_TOOLS_SECLABEL_COMMANDS_H_
#define SECLABEL_TOOLS_SECLABEL_COMMANDS_H_

#include <cstddef>
#include <span>
#include <vector>

#include "args.h"
#include "core_session.h"

namespace seclabel::tool {

// Exit statuses.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Command {
  const char* name;
  const char* synopsis;  // arguments after the command's name
  const char* summary;   // one line for the command list
  const char* details;   // the rest of "--help"
  std::vector<OptionSpec> options;
  size_t minPositional;
  size_t maxPositional;
  // Prints its results; throws Failure, UsageError, or returns an exit status.
  int (*run)(const Args& args, CoreSession& session);
};

std::span<const Command> commands();

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_COMMANDS_H_
