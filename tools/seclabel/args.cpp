/*
 * Sorts the words of a command line into positional arguments and options, checking them against
 * the option list as it goes. The constructor does all the work and throws UsageError at the first
 * word that does not fit; the accessors then only look up what it stored.
 */
#include "args.h"

namespace seclabel::tool {

Args::Args(const std::vector<std::string>& words, const std::vector<OptionSpec>& options,
           size_t minPositional, size_t maxPositional) {
  for (const std::string& w : words) {
    // This pass comes first, so help wins over any mistake elsewhere, even when -h stands after
    // "--" or where an option's value belongs.
    if (w == "--help" || w == "-h") {
      help_ = true;
      return;
    }
  }
  bool optionsEnded = false;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    // A lone "-" is shorter than two characters and so counts as positional, as does an empty
    // word.
    if (optionsEnded || w.size() < 2 || w[0] != '-') {
      positional_.push_back(w);
      continue;
    }
    if (w == "--") {
      optionsEnded = true;
      continue;
    }
    if (w.rfind("--", 0) != 0) throw UsageError("unknown option " + w);
    std::string name = w.substr(2);
    std::optional<std::string> inlineValue;
    // Only the first "=" splits: --name=a=b gives the value a=b.
    if (const size_t eq = name.find('='); eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name.resize(eq);
    }
    const OptionSpec* option = nullptr;
    for (const OptionSpec& o : options) {
      if (name == o.name) option = &o;
    }
    if (option == nullptr) throw UsageError("unknown option --" + name);
    if (options_.count(name) != 0) throw UsageError("--" + name + " given twice");
    if (!option->takesValue) {
      if (inlineValue) throw UsageError("--" + name + " takes no value");
      // A flag is stored with an empty value, which is enough for has() to find it.
      options_[name] = "";
    } else if (inlineValue) {
      if (inlineValue->empty()) throw UsageError("--" + name + " needs a value");
      options_[name] = *inlineValue;
    } else {
      if (i + 1 >= words.size() || words[i + 1].empty()) {
        throw UsageError("--" + name + " needs a value");
      }
      // The next word is taken whatever it starts with, so "--name -x" gives the value -x.
      options_[name] = words[++i];
    }
  }
  if (positional_.size() < minPositional) throw UsageError("missing arguments");
  if (positional_.size() > maxPositional) {
    throw UsageError("unexpected argument " + positional_[maxPositional]);
  }
}

std::optional<std::string> Args::at(size_t index) const {
  if (index >= positional_.size()) return std::nullopt;
  return positional_[index];
}

std::optional<std::string> Args::value(const std::string& option) const {
  const auto it = options_.find(option);
  if (it == options_.end()) return std::nullopt;
  return it->second;
}

}  // namespace seclabel::tool
