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
#include <memory>
#include <regex>
#include <string>
#include <utility>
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
constexpr char kSurplus[] = "SURPLUS";
constexpr char kHelpSummary[] = "this list, or \"seclabel help COMMAND\" for one command";

// The command list: what "seclabel help" and "seclabel --help" print.
std::string commandList() {
  std::string text =
      "usage: seclabel [-q] COMMAND [ARGUMENTS]\n"
      "       seclabel --version\n\ncommands:\n";
  char line[160];
  for (const Command& c : commands()) {
    std::snprintf(line, sizeof line, "  %-12s %s\n", c.name, c.summary);
    text += line;
  }
  return text + "  help         " + kHelpSummary + "\n\n" + kExitStatuses;
}

// "-l, --label LABEL" for an option, "-f, --force" for a flag.
std::string optionNames(const CLI::Option& option) {
  std::string names;
  for (const std::string& s : option.get_snames()) names += (names.empty() ? "-" : ", -") + s;
  for (const std::string& l : option.get_lnames()) names += (names.empty() ? "--" : ", --") + l;
  if (option.get_type_size_max() > 0) names += " " + option.get_type_name();
  return names;
}

const Command* findCommand(const std::string& name) {
  for (const Command& c : commands()) {
    if (name == c.name) return &c;
  }
  return nullptr;
}

// One command's help: its usage line, summary, options as it declares them
// and the end of its help text.
std::string commandHelp(const Command& c, const CLI::App& app) {
  std::string text =
      std::string("usage: seclabel ") + c.name + " " + c.synopsis + "\n\n" + c.summary + "\n\n";
  char line[512];
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty()) continue;  // hidden
    const std::string name = option->get_positional() ? option->get_name() : optionNames(*option);
    std::snprintf(line, sizeof line, "  %-22s %s\n", name.c_str(),
                  option->get_description().c_str());
    text += line;
  }
  if (c.details[0] != '\0') text += std::string("\n") + c.details;
  return text;
}

// CLI11 lays out every help text through this: the tool's list for the
// tool itself and for "help", each command's own form for the command.
class ToolFormatter final : public CLI::FormatterBase {
 public:
  std::string make_help(const CLI::App* app, std::string, CLI::AppFormatMode) const override {
    const Command* c = app->get_parent() == nullptr ? nullptr : findCommand(app->get_name());
    return c == nullptr ? commandList() : commandHelp(*c, *app);
  }
};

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

// The command's own arguments and options, and those every command has.
// The last, hidden, takes the words its arguments have no room for, so
// that they are named as unexpected; as it never has all it could take,
// CLI11 keeps a "--" and every word after it with the command, as its
// arguments, instead of handing them back to the tool's own options.
void declare(const Command& command, CLI::App& app, Options& o, std::vector<std::string>& surplus) {
  command.declare(app, o);
  app.add_flag("-q,--quiet", o.quiet, "no status lines, only errors")->disable_flag_override();
  app.set_help_flag("-h,--help", "print this help");
  app.add_option(kSurplus, surplus)->expected(1 << 30, 1 << 30)->group("");
}

int runCommand(const Command& command, const Options& o, const char* argv0) {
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

// The tool's command line through CLI11: the tool's own options, then one
// command (a subcommand) with its arguments and options.
int run(int argc, char** argv) {
  system::prepareStandardStreams();
  CLI::App root("seclabel", "seclabel");
  // Options are "-x" and "--name" on every system: a word starting with '/'
  // is a path (rooted on Windows), never an option, as CLI11 takes it on
  // Windows unless told otherwise. Set before the commands, which take it
  // from the tool, as they take its help layout.
  root.allow_windows_style_options(false);
  root.formatter(std::make_shared<ToolFormatter>());
  root.require_subcommand(0, 1);
  bool quiet = false;
  root.add_flag("-q,--quiet", quiet, "no status lines, only errors")->disable_flag_override();
  root.set_help_flag("-h,--help", "print this list");
  // The version needs the library loaded, which can fail: printed below.
  root.set_version_flag("-V,--version", std::function<std::string()>([] { return std::string(); }),
                        "the tool's, the core library's and the engine's versions");

  Options o;
  std::vector<std::string> surplus;
  std::vector<std::pair<CLI::App*, const Command*>> subcommands;
  for (const Command& c : commands()) {
    CLI::App* sub = root.add_subcommand(c.name, c.summary);
    declare(c, *sub, o, surplus);
    subcommands.emplace_back(sub, &c);
  }
  CLI::App* help = root.add_subcommand("help", kHelpSummary);
  std::string described;
  help->add_option("COMMAND", described, "the command to describe");
  help->set_help_flag("-h,--help", "print this help");
  help->add_option(kSurplus, surplus)->expected(1 << 30, 1 << 30)->group("");

  auto unexpected = [&](const CLI::App& app) {
    std::string words;
    for (const std::string& w : app.get_option(kSurplus)->results()) {
      words += (words.empty() ? "" : " ") + w;
    }
    return "unexpected argument " + words;
  };
  // The command the words name, once CLI11 has reached it.
  auto chosen = [&]() -> const Command* {
    for (const auto& [sub, c] : subcommands) {
      if (sub->parsed()) return c;
    }
    return nullptr;
  };
  try {
    root.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::fputs(root.help().c_str(), stdout);
    return flushed(kExitOk);
  } catch (const CLI::CallForVersion&) {
    return printVersion(argv[0]);
  } catch (const CLI::ParseError& e) {
    const Command* c = chosen();
    if (help->parsed()) {
      return usage(
          "help", "[COMMAND]",
          help->get_option(kSurplus)->count() > 0 ? unexpected(*help) : plainWording(e.what()));
    }
    if (c == nullptr) {
      const std::vector<std::string> rest = root.remaining();
      const std::string first = rest.empty() ? std::string() : rest.front();
      if (first.starts_with("-")) {
        std::fprintf(stderr, "seclabel: unknown option %s; \"seclabel help\" lists the commands\n",
                     first.c_str());
      } else {
        std::fprintf(stderr, "seclabel: %s; \"seclabel help\" lists the commands\n",
                     noCommand(first).c_str());
      }
      return kExitUsage;
    }
    CLI::App* sub = nullptr;
    for (const auto& [s, command] : subcommands) {
      if (command == c) sub = s;
    }
    if (sub->get_option(kSurplus)->count() > 0)
      return usage(c->name, c->synopsis, unexpected(*sub));
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr) {
      std::string extras;
      for (const std::string& w : sub->remaining()) {
        if (w != "--") extras += (extras.empty() ? "" : " ") + w;
      }
      return usage(c->name, c->synopsis, "unexpected argument " + extras);
    }
    return usage(c->name, c->synopsis, plainWording(e.what()));
  }

  if (help->parsed()) {
    if (described.empty() || described == "help") {
      std::fputs(commandList().c_str(), stdout);
      return flushed(kExitOk);
    }
    for (const auto& [sub, c] : subcommands) {
      if (described == c->name) {
        std::fputs(commandHelp(*c, *sub).c_str(), stdout);
        return flushed(kExitOk);
      }
    }
    return usage("help", "[COMMAND]", noCommand(described));
  }
  const Command* c = chosen();
  if (c == nullptr) {
    std::fputs(commandList().c_str(), stderr);
    return kExitUsage;
  }
  o.quiet = o.quiet || quiet;
  return flushed(runCommand(*c, o, argv[0]));
}

}  // namespace
}  // namespace seclabel::tool

int main(int argc, char** argv) { return seclabel::tool::run(argc, argv); }
