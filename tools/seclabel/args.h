// Command-line arguments of one command: positional arguments and --options,
// checked against the command's declaration.
#ifndef SECLABEL_TOOLS_SECLABEL_ARGS_H_
#define SECLABEL_TOOLS_SECLABEL_ARGS_H_

#include <cstddef>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace seclabel::tool {

// A command line that does not fit the command: exit status 2.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct OptionSpec {
  const char* name;  // without the leading "--"
  bool takesValue;
};

class Args {
 public:
  // Options may stand anywhere, as "--name value" or "--name=value"; "--"
  // ends them. "--help" and "-h" set help() and nothing else is checked.
  Args(const std::vector<std::string>& words, const std::vector<OptionSpec>& options,
       size_t minPositional, size_t maxPositional);

  bool help() const { return help_; }
  const std::vector<std::string>& positional() const { return positional_; }
  // The positional argument at index, or nullopt.
  std::optional<std::string> at(size_t index) const;
  bool has(const std::string& option) const { return options_.count(option) != 0; }
  std::optional<std::string> value(const std::string& option) const;

 private:
  bool help_ = false;
  std::vector<std::string> positional_;
  std::map<std::string, std::string> options_;
};

}  // namespace seclabel::tool

#endif  // SECLABEL_TOOLS_SECLABEL_ARGS_H_
