// SPDX-License-Identifier: Apache-2.0
// seclabel: protect, restore, inspect and relabel files and build labels
// from a shell, through the core library beside the program.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "commands.h"
#include "file_system.h"
#include "protected_files.h"

namespace seclabel::tool {
namespace {

constexpr char kExitStatuses[] =
    "Exit status: 0 success, 1 failure, 2 usage error, 3 a protected file is\n"
    "damaged (a block or its label changed, its content does not match its digest,\n"
    "or it is cut short), 4 a file is not protected (or protecting it never\n"
    "completed). verify gives the worst over its files: 1, then 3, then 4.\n";

void printCommandList(std::FILE* out) {
  std::fputs(
      "usage: seclabel [-q] COMMAND [ARGUMENTS]\n"
      "       seclabel --version\n\ncommands:\n",
      out);
  for (const Command& c : commands()) std::fprintf(out, "  %-12s %s\n", c.name, c.summary);
  std::fprintf(out, "  help         this list, or \"seclabel help COMMAND\" for one command\n\n%s",
               kExitStatuses);
}

// "-l, --label LABEL" for an option, "-f, --force" for a flag.
std::string optionNames(const CLI::Option& option) {
  std::string names;
  for (const std::string& s : option.get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const std::string& l : option.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  if (option.get_type_size_max() > 0) names += " " + option.get_type_name();
  return names;
}

void printCommandHelp(const Command& c, const CLI::App& app) {
  std::printf("usage: seclabel %s %s\n\n%s\n\n", c.name, c.synopsis, c.summary);
  for (const CLI::Option* option : app.get_options()) {
    const std::string name = option->get_positional() ? option->get_name() : optionNames(*option);
    std::printf("  %-22s %s\n", name.c_str(), option->get_description().c_str());
  }
  if (c.details[0] != '\0') std::printf("\n%s", c.details);
}

const Command* findCommand(const std::string& name) {
  for (const Command& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// The versions of what this run loads: the library's from its own file (its
// name on POSIX, its version resource on Windows), the engine's through the
// library. The tool's own is the one it was built with.
int printVersion(const char* argv0) {
  std::printf("seclabel %s\n", SECLABEL_VERSION);
  CoreSession session(programFolder(argv0));
  try {
    IMarkSecLabelCore& core = session.core();
    const std::string& library = session.libraryPath();
    const std::string version = libraryFileVersion(library);
    std::printf("core library %s (%s)\n", version.empty() ? "of unknown version" : version.c_str(),
                library.c_str());
    uint32_t engine = 0;
    core.GetEngineVersion(&engine);
    if (engine == 0) {
      std::printf("label engine: not loaded\n");
    } else {
      std::printf("label engine %u.%u.%u (%s%s)\n", engine >> 16, (engine >> 8) & 0xFF,
                  engine & 0xFF, session.libraryFolder().c_str(), engineFileName());
    }
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "seclabel: %s\n", e.what());
    return kExitFailure;
  }
  return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
}

// CLI11's message in the tool's own words: what the user gave and what the
// option takes. A message of another form is passed on as it is.
std::string plainWording(const std::string& message) {
  static const struct {
    std::regex pattern;
    const char* replacement;
  } kRules[] = {
      {std::regex("^(\\S+): Value (.*) not in range (\\d+) to (\\d+)$"),
       "$1 takes a whole number from $3 to $4, not \"$2\""},
      {std::regex("^Could not convert: (\\S+) = (.*)$"), "$1 takes a whole number, not \"$2\""},
      {std::regex("^(\\S+): At Most \\d+ required but received \\d+$"),
       "$1 is given more than once"},
      {std::regex("^(\\S+): \\d+ required (\\S+) missing$"), "$1 needs a value ($2)"},
      {std::regex("^(\\S+) is required$"), "$1 is missing"},
      {std::regex("^(\\S+) excludes (\\S+)$"), "$1 and $2 cannot go together"},
      {std::regex("^(\\S+) requires (\\S+)$"), "$1 goes with $2"},
      {std::regex("^(\\S+) was given a disallowed flag override$"), "--$1 takes no value"},
  };
  for (const auto& rule : kRules) {
    if (std::regex_match(message, rule.pattern)) {
      return std::regex_replace(message, rule.pattern, rule.replacement);
    }
  }
  return message;
}

// The edit distance of a and b, for the command a mistyped name is nearest to.
size_t editDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// "no command NAME", and the nearest command when one is near (at most two
// edits, or a name it starts).
std::string noCommand(const std::string& name) {
  std::string text = "no command \"" + name + "\"";
  const char* nearest = nullptr;
  size_t best = 3;
  for (const Command& c : commands()) {
    const std::string candidate = c.name;
    const size_t d =
        name.size() >= 3 && candidate.starts_with(name) ? 0 : editDistance(name, candidate);
    if (d < best) {
      best = d;
      nearest = c.name;
    }
  }
  if (nearest != nullptr) text += " (did you mean \"" + std::string(nearest) + "\"?)";
  return text;
}

// Whatever went to standard output reached it: a full disk or a closed pipe
// is a failure, not a success.
int flushed(int status) {
  if ((std::fflush(stdout) != 0 || std::ferror(stdout) != 0) && status == kExitOk) {
    std::fprintf(stderr, "seclabel: cannot write to standard output: %s\n", std::strerror(errno));
    return kExitFailure;
  }
  return status;
}

// CLI11's message, on the command's behalf, and the command's usage line.
int usage(const char* name, const char* synopsis, const std::string& message) {
  std::fprintf(stderr, "seclabel %s: %s\nusage: seclabel %s %s\n", name, message.c_str(), name,
               synopsis);
  return kExitUsage;
}

// Parses the words after the command's name as the command declares them.
// True when the command is to run; otherwise `status` is the exit status.
bool parse(CLI::App& app, std::vector<std::string> words, const char* name, const char* synopsis,
           const std::function<void()>& help, int& status) {
  std::reverse(words.begin(), words.end());  // CLI11 takes them last first
  try {
    app.parse(words);
    return true;
  } catch (const CLI::CallForHelp&) {
    help();
    status = kExitOk;
  } catch (const CLI::ExtrasError&) {
    std::string extras;
    for (const std::string& w : app.remaining()) {
      if (w != "--") extras += (extras.empty() ? "" : " ") + w;
    }
    status = usage(name, synopsis, "unexpected argument " + extras);
  } catch (const CLI::ParseError& e) {
    status = usage(name, synopsis, plainWording(e.what()));
  }
  return false;
}

// The command's own arguments and options, and those every command has.
void declare(const Command& command, CLI::App& app, Options& o) {
  // Options are "-x" and "--name" on every system: a word starting with '/'
  // is a path (rooted on Windows), never an option, as CLI11 takes it on
  // Windows unless told otherwise.
  app.allow_windows_style_options(false);
  app.name(std::string("seclabel ") + command.name);
  app.description(command.summary);
  command.declare(app, o);
  app.add_flag("-q,--quiet", o.quiet, "no status lines, only errors")->disable_flag_override();
  app.set_help_flag("-h,--help", "print this help");
}

int helpCommand(const std::vector<std::string>& words) {
  CLI::App app("seclabel help", "seclabel help");
  app.allow_windows_style_options(false);
  std::string name;
  app.add_option("COMMAND", name, "the command to describe");
  int status = kExitOk;
  if (!parse(
          app, words, "help", "[COMMAND]", [] { printCommandList(stdout); }, status)) {
    return status;
  }
  if (name.empty() || name == "help") {
    printCommandList(stdout);
    return kExitOk;
  }
  const Command* c = findCommand(name);
  if (c == nullptr) return usage("help", "[COMMAND]", noCommand(name));
  Options unused;
  CLI::App described;
  declare(*c, described, unused);
  printCommandHelp(*c, described);
  return kExitOk;
}

int runCommand(const Command& command, const std::vector<std::string>& words, bool quiet,
               const char* argv0) {
  Options o;
  CLI::App app;
  declare(command, app, o);
  int status = kExitOk;
  if (!parse(
          app, words, command.name, command.synopsis, [&] { printCommandHelp(command, app); },
          status)) {
    return status;
  }
  o.quiet = o.quiet || quiet;
  try {
    CoreSession session(programFolder(argv0));
    return command.run(o, session);
  } catch (const UsageError& e) {
    return usage(command.name, command.synopsis, e.what());
  } catch (const DamagedFile& e) {
    std::fprintf(stderr, "seclabel %s: %s\n", command.name, e.what());
    return kExitMismatch;
  } catch (const NotProtectedFile& e) {
    std::fprintf(stderr, "seclabel %s: %s\n", command.name, e.what());
    return kExitNotProtected;
  } catch (const std::exception& e) {
    // Failure, LabelError and json::ParseError carry the whole message.
    std::fprintf(stderr, "seclabel %s: %s\n", command.name, e.what());
  }
  return kExitFailure;
}

int run(int argc, char** argv) {
  system::prepareStandardStreams();
  const std::vector<std::string> words(argv + 1, argv + argc);
  // Options before the command's name.
  bool quiet = false;
  size_t at = 0;
  for (; at < words.size() && words[at].starts_with("-"); ++at) {
    const std::string& w = words[at];
    if (w == "-q" || w == "--quiet") {
      quiet = true;
    } else if (w == "-h" || w == "--help") {
      printCommandList(stdout);
      return flushed(kExitOk);
    } else if (w == "-V" || w == "--version") {
      return printVersion(argv[0]);
    } else {
      std::fprintf(stderr, "seclabel: unknown option %s; \"seclabel help\" lists the commands\n",
                   w.c_str());
      return kExitUsage;
    }
  }
  if (at == words.size()) {
    printCommandList(stderr);
    return kExitUsage;
  }
  const std::string& name = words[at];
  const std::vector<std::string> rest(words.begin() + static_cast<std::ptrdiff_t>(at) + 1,
                                      words.end());
  if (name == "help") return flushed(helpCommand(rest));
  const Command* command = findCommand(name);
  if (command == nullptr) {
    std::fprintf(stderr, "seclabel: %s; \"seclabel help\" lists the commands\n",
                 noCommand(name).c_str());
    return kExitUsage;
  }
  return flushed(runCommand(*command, rest, quiet, argv[0]));
}

}  // namespace
}  // namespace seclabel::tool

int main(int argc, char** argv) { return seclabel::tool::run(argc, argv); }
