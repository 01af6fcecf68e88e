// SPDX-License-Identifier: Apache-2.0
#include "device_commands.h"

#include <CLI/CLI.hpp>
#include <array>
#include <cerrno>
#include <cstdio>
#include <string>
#include <string_view>

#include "command_line.h"
#include "file_system.h"
#include "inputs_outputs.h"
#include "key_files.h"
#include "key_home.h"
#include "path_names.h"
#include "secret_input.h"

namespace seclabel::tool {

namespace {

// Where the core library keeps the credentials: section CONFIG of the
// configuration file, the user name under UserName and the PIN, protected
// for the current user, under PinCode.
constexpr char kConfigFileName[] = "Tavelin.ini";
constexpr char kConfigSection[] = "CONFIG";
constexpr char kUserNameKey[] = "UserName";
constexpr char kPinCodeKey[] = "PinCode";
constexpr size_t kCredentialSize = 256;    // GetStoredCredentials' buffers
constexpr size_t kConfigValueSize = 4096;  // more than ReadConfigValue's 2048

// These apply when the option is absent. The store action insists on --slot, so the default slot
// serves enrol alone.
constexpr int32_t kDefaultSlot = 0;
constexpr int32_t kDefaultKind = 1;
constexpr int32_t kDefaultKeySize = 32;

// A status without a known name gives null, which matches no name and must not reach the
// comparison.
bool isStatus(int32_t status, std::string_view name) {
  const char* known = statusName(status);
  return known != nullptr && name == known;
}

// Pads the name to 22 characters and a space, so values line up from column 24. The value is
// appended outside the buffer, so its length has no limit here; a name over 39 characters would be
// cut.
void printField(const char* name, const std::string& value) {
  char line[40];
  std::snprintf(line, sizeof line, "%-22s ", name);
  emit(line + value + "\n");
}

// A buffer of the core library's that may hold a secret: wiped when it goes.
template <size_t N>
using SecretBuffer = common::Secret<std::array<char, N>>;

// ---- the command line ----

// The options each action takes; any other one given is a usage error.
void onlyOptions(const Options& o, const char* command, std::string_view allowed) {
  // Needs at least one word in paths, which holds because actionOf runs first and accepts exactly
  // one.
  const std::string& action = o.paths.front();
  // An option that is declared but has no row here would be accepted with any action and silently
  // ignored.
  const std::pair<const char*, bool> given[] = {
      {"--user", !o.user.empty()},        {"--pin", !o.pin.empty()},
      {"--pin-file", !o.pinFile.empty()}, {"--pin-stdin", o.pinStdin},
      {"--slot", o.slot.has_value()},     {"--kind", o.kind.has_value()},
      {"--size", o.keySize.has_value()},  {"--stored", o.stored},
      {"--config", !o.config.empty()},    {"-f", o.force},
  };
  for (const auto& [name, present] : given) {
    // The spaces on both sides make whole words match: with "--pin-file" allowed, " --pin " is not
    // found and --pin is refused. An empty list refuses every option in the table.
    std::string word = std::string(" ") + name + " ";
    if (present && (" " + std::string(allowed) + " ").find(word) == std::string::npos) {
      throw UsageError(std::string(name) + " is not an option of " + command + " " + action);
    }
  }
}

// ACTION takes every word that is not an option, so that none is ever
// echoed in a message: a PIN typed in the wrong place must not show.
void declareAction(CLI::App& app, Options& o, const char* actions) {
  app.add_option("ACTION", o.paths, std::string("what to do: ") + actions)->required();
}

// The action named, one of actions; a usage error that shows none of the
// words otherwise.
std::string actionOf(const Options& o, const std::vector<std::string>& actions) {
  // Several words are refused before any is compared, and neither error repeats what was typed.
  if (o.paths.size() != 1) {
    throw UsageError(
        "one action, and no other word (they are not shown here, since one may be "
        "a PIN: --pin-file or --pin-stdin gives the PIN)");
  }
  for (const std::string& a : actions) {
    if (o.paths[0] == a) return a;
  }
  std::string names;
  for (const std::string& a : actions) names += (names.empty() ? "" : ", ") + a;
  throw UsageError("the action must be one of " + names);
}

void declareCommon(CLI::App& app, Options& o) {
  addValue(app, "-u,--user", o.user, "NAME", "the user's name on the device", kEmptyValue);
  CLI::Option* pinFile = addValue(app, "--pin-file", o.pinFile, "FILE",
                                  "read the PIN from the first line of FILE", kEmptyValue);
  CLI::Option* pinStdin =
      addFlag(app, "--pin-stdin", o.pinStdin, "read the PIN from the first line of standard input");
  CLI::Option* pin = addValue(app, "--pin", o.pin, "PIN",
                              "the PIN itself; other users can see it: avoid", kEmptyValue);
  pinFile->excludes(pinStdin)->excludes(pin);
  pinStdin->excludes(pin);
  addValue(app, "-c,--config", o.config, "FILE",
           "the configuration file (default: Tavelin.ini beside the core library, or the "
           "user's own where that cannot be written)",
           kEmptyValue);
}

// The fields are optionals, so an explicit --slot 0 can be told from no --slot at all.
void declareKeyImport(CLI::App& app, Options& o) {
  app.add_option("--slot", o.slot, "the device's key slot that gets a fresh key")->type_name("N");
  app.add_option("--kind", o.kind, "the kind recorded with the key (default 1)")->type_name("K");
  app.add_option("--size", o.keySize, "the key's size in bytes (default 32)")->type_name("BYTES");
}

// ---- the configuration file and the stored credentials ----

// The configuration file, by one rule for every command, so that what enrol
// stores is what open --stored and credentials show read: --config; else the
// core library's default, Tavelin.ini beside the library, when this user may
// write in that folder (the library replaces the file as a whole); else the
// user's own, Tavelin.ini in system::userConfigFolder(), since an installed
// library's folder is not the user's to write. It is given to the core
// object, so that what the tool names is what the library uses. `why` says
// which, for device status.
struct ConfigFile {
  std::string path;
  std::string why;
  bool perUser = false;
};

ConfigFile chooseConfigFile(const Options& o, CoreSession& s) {
  if (!o.config.empty()) return {o.config, "given with --config", false};
  const std::string beside = s.libraryFolder() + kConfigFileName;
  std::string unused;
  if (system::canCreateIn(system::folderOf(beside), unused)) {
    return {beside, "the core library's default, beside it", false};
  }
  const std::string folder = system::userConfigFolder();
  if (folder.empty())
    return {beside, "the core library's default; no per-user folder can be named", false};
  return {joinPath(folder, kConfigFileName), "this user's own: " + beside + " cannot be written",
          true};
}

std::string useConfigFile(const Options& o, CoreSession& s, ConfigFile* chosen = nullptr) {
  ConfigFile file = chooseConfigFile(o, s);
  s.core().SetConfigPath(file.path);
  if (chosen != nullptr) *chosen = file;
  return file.path;
}

// Unreadable means that the file has an entry under the key but the library gave no credential
// from it.
enum class Stored { None, Readable, Unreadable };

struct StoredCredentials {
  Stored userName = Stored::None;
  Stored pin = Stored::None;
  std::string name;  // when readable
};

// What the configuration file holds. The PIN is read by the library and
// wiped at once: only whether it could be read is kept.
StoredCredentials readStored(CoreSession& s, const std::string& configFile) {
  IMarkSecLabelCore& core = s.core();
  StoredCredentials out;
  SecretBuffer<kCredentialSize> name, pin;
  // One call fetches both values and its result speaks for the pair, so the name is judged by its
  // own buffer below and the PIN by this result.
  const bool both = core.GetStoredCredentials(name.bytes.data(), pin.bytes.data());
  pin.wipe();
  // Tells whether the key has an entry at all. The value itself lands in a buffer that is wiped
  // when the lambda returns.
  auto present = [&](const char* key) {
    SecretBuffer<kConfigValueSize> value;
    return core.ReadConfigValue(configFile.c_str(), kConfigSection, key, value.bytes.data());
  };
  if (name.bytes[0] != '\0') {
    out.userName = Stored::Readable;
    out.name = name.bytes.data();
  } else {
    out.userName = present(kUserNameKey) ? Stored::Unreadable : Stored::None;
  }
  if (both) {
    out.pin = Stored::Readable;
  } else {
    // Reached whenever the pair was not read, so an entry under the PIN's key counts as unreadable
    // even if the name was what failed.
    out.pin = present(kPinCodeKey) ? Stored::Unreadable : Stored::None;
  }
  return out;
}

std::string describeStored(Stored state, const std::string& readable) {
  switch (state) {
    case Stored::Readable:
      return readable;
    case Stored::Unreadable:
      return "stored, but it cannot be read (damaged, or protected for another user)";
    case Stored::None:
      break;
  }
  return "none";
}

// The credentials must be written beside the configuration file, which the
// library replaces as a whole: a folder the user cannot write in would make
// the key import happen and the storing fail. The per-user folder is made
// (0700) when it is missing.
void checkConfigWritable(const ConfigFile& configFile) {
  const std::string folder = system::folderOf(configFile.path);
  std::string made;
  if (configFile.perUser && system::inspect(folder).kind == system::Kind::Missing &&
      !system::makePrivateFolders(folder, made)) {
    throw Failure("cannot make the folder " + folder + " for the configuration file: " + made +
                  "; --config FILE names another");
  }
  const system::PathInfo info = system::inspect(folder);
  std::string why = info.error;
  if (info.kind == system::Kind::Missing ||
      (info.kind == system::Kind::Folder && !system::canCreateIn(folder, why))) {
    throw Failure("cannot write the configuration file " + configFile.path + ": " + why +
                  "; --config FILE names another");
  }
  if (info.kind != system::Kind::Folder) {
    throw Failure("cannot write the configuration file " + configFile.path + ": " + folder +
                  " is not a folder; --config FILE names another");
  }
}

// ---- the PIN ----

// The PIN, from where the options say: a file, standard input, the command
// line (with a warning), or else the terminal, asked twice when it is new.
// Never printed, and wiped when it goes.
class Pin {
 public:
  Pin(const Options& o, const char* command, const std::string& user) {
    std::string why;
    if (!o.pinFile.empty()) {
      source_ = o.pinFile;
      std::FILE* f = isStandardStream(o.pinFile) ? stdin : system::openFile(o.pinFile, "rb");
      if (f == nullptr) {
        throw Failure("cannot read the PIN from " + o.pinFile + ": " + std::strerror(errno));
      }
      const bool read = readSecretLine(f, text_, why);
      if (f != stdin) std::fclose(f);
      if (!read) throw Failure("cannot read the PIN from " + describe(o.pinFile) + ": " + why);
      if (!isStandardStream(o.pinFile) && !system::ownerOnly(o.pinFile)) {
        std::fprintf(stderr,
                     "seclabel %s: warning: %s, which holds the PIN, can be read by other users\n",
                     command, o.pinFile.c_str());
      }
    } else if (o.pinStdin) {
      source_ = "standard input";
      if (!readSecretLine(stdin, text_, why)) {
        throw Failure("cannot read the PIN from standard input: " + why);
      }
    } else if (!o.pin.empty()) {
      source_ = "--pin";
      std::fprintf(stderr,
                   "seclabel %s: warning: a PIN on the command line can be seen by other users "
                   "of this system; --pin-file or --pin-stdin keep it private\n",
                   command);
      for (const char c : o.pin) {
        if (!text_.append(c)) throw Failure("the PIN given with --pin is too long");
      }
    } else {
      terminal_ = true;
      source_ = "the terminal";
      if (!system::readFromTerminal("PIN for " + user + ": ", text_, why)) {
        throw Failure("cannot read the PIN: " + why + "; --pin-file FILE or --pin-stdin gives it");
      }
    }
    if (text_.empty()) throw Failure("the PIN from " + source_ + " is empty");
  }

  // A new PIN typed on the terminal is typed twice, so that a typing slip
  // cannot lock the user out.
  void confirmNew(const std::string& user) {
    if (!terminal_) return;
    SecretText again;
    std::string why;
    if (!system::readFromTerminal("Repeat the PIN for " + user + ": ", again, why)) {
      throw Failure("cannot read the PIN: " + why);
    }
    // This runs before importKey, so a mismatch leaves the device and the configuration file as
    // they were.
    if (!(again == text_)) throw Failure("the two PINs typed differ; nothing was changed");
  }

  const char* c_str() const { return text_.c_str(); }

 private:
  SecretText text_;
  std::string source_;
  bool terminal_ = false;
};

// Opens the device with user and pin to learn whether the user is enrolled
// and the PIN right, as the key import would check them, but with a status
// to report. True when they are; false when no user is enrolled.
bool checkEnrolled(IMarkSecLabelCore& core, const std::string& user, const Pin& pin) {
  // The device is opened just for the test and closed again on success. A wrong PIN is neither
  // true nor false: it ends in failStatus, which does not return, hence no return statement after
  // it.
  const int32_t status = core.OpenDevice(user.c_str(), pin.c_str());
  if (status == STATUS_OK) {
    core.CloseDevice();
    return true;
  }
  if (isStatus(status, "LABEL_E_NO_TOKEN")) return false;
  failStatus("OpenDevice", user, status);
}

int32_t slotOf(const Options& o) { return o.slot.value_or(kDefaultSlot); }

// Without options this reads "a fresh 32-byte key of kind 1 in slot 0". It uses the same defaults
// as importKey, and the two must stay alike for the messages to be true.
std::string keyText(const Options& o) {
  return "a fresh " + std::to_string(o.keySize.value_or(kDefaultKeySize)) + "-byte key of kind " +
         std::to_string(o.kind.value_or(kDefaultKind)) + " in slot " + std::to_string(slotOf(o));
}

void importKey(IMarkSecLabelCore& core, const Options& o, const Pin& pin,
               const std::string& configFile) {
  // The call answers with just true or false, so the message has to list the possible causes.
  if (!core.ImportDeviceKey(slotOf(o), o.kind.value_or(kDefaultKind),
                            o.keySize.value_or(kDefaultKeySize), o.user.c_str(), pin.c_str())) {
    // The user and PIN were just found right.
    throw Failure("ImportDeviceKey failed for " + o.user +
                  ": the engine refused the slot, kind or size, or the credentials could not "
                  "be written to " +
                  configFile);
  }
}

// ---- device ----

int deviceEnrol(const Options& o, CoreSession& s) {
  onlyOptions(o, "device", "--user --pin --pin-file --pin-stdin --slot --kind --size --config -f");
  if (o.user.empty()) throw UsageError("enrol needs --user NAME");
  ConfigFile chosen;
  const std::string configFile = useConfigFile(o, s, &chosen);
  checkConfigWritable(chosen);
  IMarkSecLabelCore& core = s.core();
  Pin pin(o, "device", o.user);
  const bool enrolled = checkEnrolled(core, o.user, pin);
  if (enrolled && !o.force) {
    throw Failure(o.user + " is enrolled already; enrolling again puts " + keyText(o) +
                  ", replacing the key there: -f does so");
  }
  if (!enrolled) pin.confirmNew(o.user);
  importKey(core, o, pin, configFile);
  note(o, std::string(enrolled ? "put " : "enrolled " + o.user + ": ") + keyText(o) +
              (enrolled ? " for " + o.user : "") + "; the user name and PIN are stored in " +
              configFile);
  return kExitOk;
}

int deviceOpen(const Options& o, CoreSession& s) {
  onlyOptions(o, "device", "--user --pin --pin-file --pin-stdin --stored --config");
  const std::string configFile = useConfigFile(o, s);
  IMarkSecLabelCore& core = s.core();
  if (o.stored) {
    if (!o.user.empty() || !o.pin.empty() || !o.pinFile.empty() || o.pinStdin) {
      throw UsageError("--stored takes the user name and PIN from " + configFile);
    }
    // Looking first tells missing or unreadable credentials apart from ones the device refuses;
    // the open call itself returns a bare false.
    const StoredCredentials stored = readStored(s, configFile);
    if (stored.userName != Stored::Readable || stored.pin != Stored::Readable) {
      throw Failure("no user name and PIN can be read from " + configFile);
    }
    if (!core.OpenDeviceWithStoredCredentials()) {
      throw Failure("the device does not open with the credentials stored in " + configFile +
                    " for " + stored.name + " (a wrong PIN uses up a retry)");
    }
    note(o, "the device opens with the credentials stored for " + stored.name +
                "; it closes again when seclabel exits");
    return kExitOk;
  }
  std::string user = o.user;
  // Only the name can come from the configuration file here. The PIN still has to come from one of
  // Pin's sources; --stored is the way to use the stored one.
  if (user.empty()) {
    const StoredCredentials stored = readStored(s, configFile);
    if (stored.userName != Stored::Readable) {
      throw UsageError("--user NAME is needed: no user name can be read from " + configFile);
    }
    user = stored.name;
  }
  const Pin pin(o, "device", user);
  // Unlike checkEnrolled, this treats a device without an enrolled user as a failure like any
  // other status.
  const int32_t status = core.OpenDevice(user.c_str(), pin.c_str());
  if (status != STATUS_OK) failStatus("OpenDevice", user, status);
  note(o,
       "the device opens for " + user + ": the PIN is right; it closes again when seclabel exits");
  return kExitOk;
}

int deviceStatus(const Options& o, CoreSession& s) {
  onlyOptions(o, "device", "--config");
  ConfigFile chosen;
  const std::string configFile = useConfigFile(o, s, &chosen);
  IMarkSecLabelCore& core = s.core();
  uint32_t engine = 0;
  core.GetEngineVersion(&engine);
  printField("label engine", engine == 0 ? std::string("not loaded")
                                         : std::to_string(engine >> 16) + "." +
                                               std::to_string((engine >> 8) & 0xFF) + "." +
                                               std::to_string(engine & 0xFF));
  const KeyHome home = findKeyHome(s.libraryFolder());
  if (home.source == KeyHomeSource::None) {
    printField("key home", "none can be named");
  } else {
    printField("key home", home.folder);
    printField("token", pathExists(joinPath(home.folder, kTokenFileName))
                            ? std::string(kTokenFileName) + " is there: a user is enrolled"
                            : std::string("no ") + kTokenFileName + ": no user is enrolled");
  }
  printField("configuration file", configFile + " (" + chosen.why + ")");
  const StoredCredentials stored = readStored(s, configFile);
  printField("stored user name", describeStored(stored.userName, stored.name));
  printField("stored PIN", describeStored(stored.pin, "stored (not shown)"));
  printField("open, serial, retries",
             "not known: the core library has no call for the device's user info");
  return kExitOk;
}

int deviceChangePin(const Options& o, CoreSession&) {
  // Runs first so that a stray option is a usage error, exit status 2, and not the general failure
  // below. The core library is not loaded for this action.
  onlyOptions(o, "device", "");
  throw Failure(
      "the core library has no call to change the PIN, and seclabel reaches the label engine "
      "only through the core library: the PIN cannot be changed here");
}

int deviceClose(const Options& o, CoreSession& s) {
  onlyOptions(o, "device", "");
  const int32_t status = s.core().CloseDevice();
  // Nothing to close counts as success, so a script can call close without knowing the state.
  if (isStatus(status, "LABEL_E_NOT_OPEN")) {
    note(o,
         "the device is not open in this process, so there is nothing to close (the "
         "reference engine keeps a device open only while the process that opened it runs)");
    return kExitOk;
  }
  if (status != STATUS_OK) failStatus("CloseDevice", "the device", status);
  note(o, "closed the device");
  return kExitOk;
}

// ---- credentials ----

int credentialsStore(const Options& o, CoreSession& s) {
  onlyOptions(o, "credentials",
              "--user --pin --pin-file --pin-stdin --slot --kind --size --config");
  if (o.user.empty()) throw UsageError("store needs --user NAME");
  if (!o.slot) {
    throw UsageError(
        "store needs --slot N: storing the credentials puts a fresh key in that "
        "slot, replacing the key there");
  }
  ConfigFile chosen;
  const std::string configFile = useConfigFile(o, s, &chosen);
  checkConfigWritable(chosen);
  IMarkSecLabelCore& core = s.core();
  const Pin pin(o, "credentials", o.user);
  if (!checkEnrolled(core, o.user, pin)) {
    throw Failure("no user is enrolled on the device; seclabel device enrol enrols " + o.user);
  }
  importKey(core, o, pin, configFile);
  note(o, "stored the user name and PIN of " + o.user + " in " + configFile + ", and put " +
              keyText(o));
  return kExitOk;
}

int credentialsShow(const Options& o, CoreSession& s) {
  onlyOptions(o, "credentials", "--config");
  const std::string configFile = useConfigFile(o, s);
  const StoredCredentials stored = readStored(s, configFile);
  printField("configuration file", configFile);
  printField("user name", describeStored(stored.userName, stored.name));
  printField("PIN", describeStored(stored.pin, "stored (not shown)"));
  // Thrown after the fields are printed, so the user sees which part is missing and a script still
  // gets exit status 1.
  if (stored.userName != Stored::Readable || stored.pin != Stored::Readable) {
    throw Failure("no user name and PIN can be read from " + configFile);
  }
  return kExitOk;
}

}  // namespace

void declareDevice(CLI::App& app, Options& o) {
  declareAction(app, o, "enrol, open, status, change-pin or close");
  declareCommon(app, o);
  declareKeyImport(app, o);
  addFlag(app, "--stored", o.stored, "open: with the stored user name and PIN");
  addFlag(app, "-f,--force", o.force, "enrol: put a fresh key in the slot of an enrolled user");
}

int deviceCommand(const Options& o, CoreSession& s) {
  const std::string action = actionOf(o, {"enrol", "open", "status", "change-pin", "close"});
  if (action == "enrol") return deviceEnrol(o, s);
  if (action == "open") return deviceOpen(o, s);
  if (action == "status") return deviceStatus(o, s);
  if (action == "change-pin") return deviceChangePin(o, s);
  // actionOf has admitted just the five names, so what remains is close. A new action in the list
  // needs its own branch above, or it would run close.
  return deviceClose(o, s);
}

void declareCredentials(CLI::App& app, Options& o) {
  declareAction(app, o, "store or show");
  declareCommon(app, o);
  declareKeyImport(app, o);
}

int credentialsCommand(const Options& o, CoreSession& s) {
  // As above, the second name is reached by elimination: whatever the list admits besides store
  // runs show.
  if (actionOf(o, {"store", "show"}) == "store") return credentialsStore(o, s);
  return credentialsShow(o, s);
}

}  // namespace seclabel::tool
