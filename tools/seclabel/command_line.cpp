// SPDX-License-Identifier: Apache-2.0
#include "command_line.h"

#include <CLI/CLI.hpp>

namespace seclabel::tool {

CLI::Validator notEmpty(const char* refusal) {
  return CLI::Validator(
      [refusal](std::string& value) {
        return value.empty() ? std::string(refusal) : std::string();
      },
      "", "not empty");
}

void addFile(CLI::App& app, const char* name, std::string& into, const char* what) {
  app.add_option(name, into, what)->check(notEmpty(kEmptyName))->required();
}

CLI::Option* addValue(CLI::App& app, const char* names, std::string& into, const char* meta,
                      const char* what, const char* refusal) {
  return app.add_option(names, into, what)->type_name(meta)->check(notEmpty(refusal));
}

CLI::Option* addFlag(CLI::App& app, const char* names, bool& into, const char* what) {
  return app.add_flag(names, into, what)->disable_flag_override();
}

void addForce(CLI::App& app, Options& o) {
  addFlag(app, "-f,--force", o.force, "replace an existing output");
}

}  // namespace seclabel::tool
