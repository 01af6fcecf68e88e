#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/profile.h"
#include "platform/profile_rules.h"
#include "platform/random.h"
#include "platform/secure_wipe.h"

namespace seclabel::platform {
namespace {

using profile_rules::isBlank;
using profile_rules::trim;
using profile_rules::trimRight;
using profile_rules::validNames;

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
  }
  return true;
}

// One line of the file, by offsets into the text.
struct Line {
  enum class Kind { Other, Header, Entry };
  Kind kind = Kind::Other;
  size_t end = 0;          // end of the content, before "\r\n" or "\n"
  size_t next = 0;         // start of the following line
  size_t valueBegin = 0;   // Entry: first byte after "=" and the blanks after it
  std::string_view name;   // section name (Header) or key name (Entry)
  std::string_view value;  // Entry: trimmed, one pair of enclosing quotes removed
};

Line classify(std::string_view text, size_t begin, size_t end, size_t next) {
  Line line;
  line.end = end;
  line.next = next;
  const std::string_view content = text.substr(begin, end - begin);
  size_t first = 0;
  while (first < content.size() && isBlank(content[first])) ++first;
  if (first == content.size() || content[first] == ';') return line;
  if (content[first] == '[') {
    const size_t close = content.find(']', first + 1);
    const size_t stop = close == std::string_view::npos ? content.size() : close;
    line.kind = Line::Kind::Header;
    line.name = trim(content.substr(first + 1, stop - first - 1));
    return line;
  }
  const size_t equals = content.find('=', first);
  if (equals == std::string_view::npos) return line;
  line.name = trim(content.substr(first, equals - first));
  if (line.name.empty()) return line;
  size_t valueBegin = equals + 1;
  while (valueBegin < content.size() && isBlank(content[valueBegin])) ++valueBegin;
  std::string_view value = trimRight(content.substr(valueBegin));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  line.kind = Line::Kind::Entry;
  line.valueBegin = begin + valueBegin;
  line.value = value;
  return line;
}

std::vector<Line> parse(std::string_view text) {
  std::vector<Line> lines;
  size_t pos = text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? kByteOrderMark.size() : 0;
  while (pos < text.size()) {
    const size_t newline = text.find('\n', pos);
    const size_t next = newline == std::string_view::npos ? text.size() : newline + 1;
    size_t end = newline == std::string_view::npos ? text.size() : newline;
    if (end > pos && text[end - 1] == '\r') --end;
    lines.push_back(classify(text, pos, end, next));
    pos = next;
  }
  return lines;
}

// Where a key stands in a parsed file.
struct Location {
  long entry = -1;             // the key's entry line
  long firstHeader = -1;       // the section's first header line
  long lastEntryOfFirst = -1;  // the last entry under that first header
};

Location locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Location at;
  bool inSection = false;
  bool inFirstRun = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (line.kind == Line::Kind::Header) {
      inSection = sameName(line.name, section);
      inFirstRun = inSection && at.firstHeader < 0;
      if (inFirstRun) at.firstHeader = static_cast<long>(i);
    } else if (line.kind == Line::Kind::Entry && inSection) {
      if (inFirstRun) at.lastEntryOfFirst = static_cast<long>(i);
      if (at.entry < 0 && sameName(line.name, key)) at.entry = static_cast<long>(i);
    }
  }
  return at;
}

enum class Load { Loaded, Missing, Failed };

// A descriptor closed on every path out of its scope.
struct Descriptor {
  int fd = -1;
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  explicit Descriptor(int value) : fd(value) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads the whole regular file `path`, at most kMaxProfileFileSize bytes.
Load loadFile(const char* path, std::string& text, struct stat& st) {
  int opened;
  do {
    opened = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block
  } while (opened < 0 && errno == EINTR);
  if (opened < 0) return errno == ENOENT ? Load::Missing : Load::Failed;
  const Descriptor file(opened);
  const int fd = file.fd;
  Load result = Load::Failed;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<uint64_t>(st.st_size) <= kMaxProfileFileSize) {
    // The file may grow while it is read: the bound is checked on what arrives.
    text.reserve(static_cast<size_t>(st.st_size));
    char chunk[8192];
    while (true) {
      const ssize_t got = ::read(fd, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) break;
      if (got == 0) {
        result = Load::Loaded;
        break;
      }
      if (text.size() + static_cast<size_t>(got) > kMaxProfileFileSize) break;
      text.append(chunk, static_cast<size_t>(got));
    }
    secureWipe(chunk, sizeof chunk);
  }
  if (result != Load::Loaded) {
    secureWipe(text.data(), text.size());
    text.clear();
  }
  return result;
}

// Clears what was read from a file before its memory is released: the
// configuration file holds stored credentials.
struct WipedText {
  std::string text;
  ~WipedText() { secureWipe(text.data(), text.size()); }
};

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t put = ::write(fd, bytes.data(), bytes.size());
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(put));
  }
  return true;
}

std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Writes `content` to a new file in the folder of `target` and renames it over
// `target`. `existing` is the replaced file's status, or null for a new file.
bool replaceFile(const std::string& target, std::string_view content, const struct stat* existing) {
  const std::string folder = folderOf(target);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    uint8_t random[8];
    if (!fillRandom(random, sizeof random)) return false;
    static constexpr char kHex[] = "0123456789abcdef";
    temporary = folder + "/.seclabel-";
    for (uint8_t b : random) {
      temporary += kHex[b >> 4];
      temporary += kHex[b & 15];
    }
    temporary += ".tmp";
    // A new file gets the umask's permissions; a replaced one gets its
    // predecessor's, set below before any other process can see the name.
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                existing != nullptr ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST && errno != EINTR) return false;
  }
  if (fd < 0) return false;
  bool ok = writeAll(fd, content);
  if (ok && existing != nullptr) ok = ::fchmod(fd, existing->st_mode & 07777) == 0;
  if (ok) ok = ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(temporary.c_str(), target.c_str()) == 0;
  if (!ok) {
    ::unlink(temporary.c_str());
    return false;
  }
  // Make the rename itself durable; the new content is in place either way.
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
  return true;
}

// Appends to `out` the text of `text` with `key` of `section` set to `value`.
void setEntry(std::string_view text, std::string_view section, std::string_view key,
              std::string_view value, std::string& out) {
  const size_t firstNewline = text.find('\n');
  const std::string_view eol =
      firstNewline != std::string_view::npos && firstNewline > 0 && text[firstNewline - 1] == '\r'
          ? "\r\n"
          : "\n";
  const std::vector<Line> lines = parse(text);
  const Location at = locate(lines, section, key);

  out.reserve(text.size() + section.size() + key.size() + value.size() + 8);
  if (at.entry >= 0) {
    const Line& line = lines[static_cast<size_t>(at.entry)];
    out.append(text.substr(0, line.valueBegin));
    out.append(value);
    out.append(text.substr(line.end));
  } else if (at.firstHeader >= 0) {
    const long anchor = at.lastEntryOfFirst >= 0 ? at.lastEntryOfFirst : at.firstHeader;
    const size_t insertAt = lines[static_cast<size_t>(anchor)].next;
    out.append(text.substr(0, insertAt));
    if (insertAt == text.size() && !text.empty() && text.back() != '\n') out.append(eol);
    out.append(key).append("=").append(value).append(eol);
    out.append(text.substr(insertAt));
  } else {
    out.append(text);
    if (!text.empty() && text.back() != '\n') out.append(eol);
    out.append("[").append(section).append("]").append(eol);
    out.append(key).append("=").append(value).append(eol);
  }
}

// Every entry is checked before the file is read; the entries are applied one
// after the other to the text in memory, and the result replaces the file once.
bool writeProfileStringsImpl(const char* sectionText, std::span<const ProfileEntry> entries,
                             const char* path) {
  const std::string_view section = trim(sectionText);
  for (const ProfileEntry& entry : entries) {
    if (entry.key == nullptr || entry.value == nullptr ||
        !validNames(section, trim(entry.key), entry.value)) {
      return false;
    }
  }

  std::string target = path;
  struct stat linkStatus {};
  if (::lstat(path, &linkStatus) == 0 && S_ISLNK(linkStatus.st_mode)) {
    char* resolved = ::realpath(path, nullptr);
    if (resolved == nullptr) return false;
    target = resolved;
    std::free(resolved);
  }

  WipedText current;
  struct stat status {};
  const Load load = loadFile(target.c_str(), current.text, status);
  if (load == Load::Failed) return false;
  const bool exists = load == Load::Loaded;
  if (exists && ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return false;

  for (const ProfileEntry& entry : entries) {
    WipedText updated;
    setEntry(current.text, section, trim(entry.key), entry.value, updated.text);
    current.text.swap(updated.text);
  }
  if (current.text.size() > kMaxProfileFileSize) return false;
  return replaceFile(target, current.text, exists ? &status : nullptr);
}

}  // namespace

uint32_t readProfileString(const char* section, const char* key, const char* defaultText, char* out,
                           uint32_t size, const char* path) {
  if (out == nullptr || size == 0) return 0;
  try {
    std::string_view result = trimRight(defaultText != nullptr ? defaultText : "");
    WipedText file;
    struct stat status {};
    if (section != nullptr && key != nullptr && path != nullptr && path[0] != '\0' &&
        loadFile(path, file.text, status) == Load::Loaded) {
      bool inSection = false;
      for (const Line& line : parse(file.text)) {
        if (line.kind == Line::Kind::Header) {
          inSection = sameName(line.name, trim(section));
        } else if (line.kind == Line::Kind::Entry && inSection && sameName(line.name, trim(key))) {
          result = line.value;
          break;
        }
      }
    }
    const size_t count = std::min<size_t>(result.size(), size - 1);
    std::memcpy(out, result.data(), count);
    out[count] = '\0';
    return static_cast<uint32_t>(count);
  } catch (const std::bad_alloc&) {
    out[0] = '\0';
    return 0;
  }
}

bool writeProfileString(const char* section, const char* key, const char* value, const char* path) {
  if (key == nullptr || value == nullptr) return false;
  const ProfileEntry entry{key, value};
  return writeProfileStrings(section, std::span<const ProfileEntry>(&entry, 1), path);
}

bool writeProfileStrings(const char* section, std::span<const ProfileEntry> entries,
                         const char* path) {
  if (section == nullptr || entries.empty() || path == nullptr || path[0] == '\0') return false;
  try {
    // Each write reads the whole file and replaces it. Writes of this process
    // run one at a time, as the system's own calls do on Windows, so threads
    // setting different keys of one file never lose each other's value.
    static constinit std::mutex writeLock;
    const std::lock_guard<std::mutex> lock(writeLock);
    return writeProfileStringsImpl(section, entries, path);
  } catch (const std::bad_alloc&) {
    return false;
  }
}

}  // namespace seclabel::platform
