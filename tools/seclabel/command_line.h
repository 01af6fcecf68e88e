// SPDX-License-Identifier: Apache-2.0
// The pieces the commands declare their arguments and options with, so that
// a rule of the command line (no empty name, no "--flag=false") is written
// once for every command.
#ifndef SECLABEL_TOOLS_SECLABEL_COMMAND_LINE_H_
#define SECLABEL_TOOLS_SECLABEL_COMMAND_LINE_H_

#include <string>

#include "commands.h"

namespace CLI {
class Option;
class Validator;
}  // namespace CLI

namespace seclabel::tool {

// What an empty argument is called when it is refused: a file's name ("-"
// stands for standard input or output, "" for nothing), or another value.
inline constexpr char kEmptyName[] = "an empty name";
inline constexpr char kEmptyValue[] = "an empty value";

// Refuses an empty argument, saying refusal.
CLI::Validator notEmpty(const char* refusal);

// A file argument, required.
void addFile(CLI::App& app, const char* name, std::string& into, const char* what);

// An option with a value named meta, never empty.
CLI::Option* addValue(CLI::App& app, const char* names, std::string& into, const char* meta,
                      const char* what, const char* refusal = kEmptyName);

// An option without a value; "--flag=false" is refused.
CLI::Option* addFlag(CLI::App& app, const char* names, bool& into, const char* what);

// -f: an existing output is replaced.
void addForce(CLI::App& app, Options& o);

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_COMMAND_LINE_H_
