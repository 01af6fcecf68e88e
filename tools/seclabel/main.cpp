// seclabel: protect, restore, inspect and relabel files and build labels
// from a shell, through the core library beside the program.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "commands.h"

namespace seclabel::tool {
namespace {

void printCommandList(std::FILE* out) {
  std::fputs("usage: seclabel COMMAND [ARGUMENTS]\n\ncommands:\n", out);
  for (const Command& c : commands()) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fputs(
      "  help         this list, or \"seclabel help COMMAND\" for one command\n\n"
      "Exit status: 0 success, 1 failure (the library's status is printed), 2 usage error.\n",
      out);
}

void printCommandHelp(const Command& c) {
  std::printf("usage: seclabel %s %s\n\n%s\n%s", c.name, c.synopsis, c.summary, c.details);
}

const Command* findCommand(const std::string& name) {
  for (const Command& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

int run(int argc, char** argv) {
  if (argc < 2) {
    printCommandList(stderr);
    return kExitUsage;
  }
  const std::string name = argv[1];
  const std::vector<std::string> words(argv + 2, argv + argc);
  if (name == "help" || name == "--help" || name == "-h") {
    if (words.empty()) {
      printCommandList(stdout);
      return kExitOk;
    }
    const Command* c = findCommand(words[0]);
    if (c == nullptr || words.size() > 1) {
      std::fprintf(stderr, "seclabel: no command \"%s\"\n", words[0].c_str());
      return kExitUsage;
    }
    printCommandHelp(*c);
    return kExitOk;
  }
  const Command* command = findCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "seclabel: no command \"%s\"; \"seclabel help\" lists them\n",
                 name.c_str());
    return kExitUsage;
  }
  try {
    const Args args(words, command->options, command->minPositional, command->maxPositional);
    if (args.help()) {
      printCommandHelp(*command);
      return kExitOk;
    }
    CoreSession session(programFolder(argv[0]));
    return command->run(args, session);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "seclabel %s: %s\nusage: seclabel %s %s\n", command->name, e.what(),
                 command->name, command->synopsis);
    return kExitUsage;
  } catch (const std::exception& e) {
    // Failure, LabelError and json::ParseError carry the whole message.
    std::fprintf(stderr, "seclabel %s: %s\n", command->name, e.what());
  }
  return kExitFailure;
}

}  // namespace
}  // namespace seclabel::tool

int main(int argc, char** argv) { return seclabel::tool::run(argc, argv); }
