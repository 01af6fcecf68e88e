// SPDX-License-Identifier: Apache-2.0
// INI profile files: reading one value of a section and writing one or
// several, with the observable rules of GetPrivateProfileStringA and
// WritePrivateProfileStringA that this library relies on. On Windows these
// calls are the system's; the POSIX implementation follows the rules below,
// which profile_rules.h holds apart from any file.
//
// File syntax, as read:
// - Lines end in "\n" or "\r\n". A UTF-8 byte order mark at the start of the
//   file is ignored. Blanks are space, tab, "\r", "\v" and "\f".
// - A line whose first non-blank character is "[" is a section header. The
//   name runs to the first "]" (or the end of the line), blanks around it
//   removed; anything after the "]" is ignored.
// - A line whose first non-blank character is ";" is a comment.
// - Any other line holding "=" is an entry: the key name is the text before
//   the first "=", the value the text after it, each with its leading and
//   trailing blanks removed. A value enclosed in one matching pair of single
//   or double quotation marks loses that pair. Lines with an empty key name
//   and lines without "=" are no entries.
//   (Windows' own calls take a line without "=" as a key with an empty value.)
// - Section and key names compare without regard to the case of the ASCII
//   letters; all other bytes compare exactly. Lines before the first section
//   header belong to no section. Several headers with the same name count as
//   one section; the first entry with the key, in file order, is its value.
//   (Windows' own calls read the first of several headers only, and under
//   wine a name runs to the last "]" of its line.)
// - A file larger than kMaxProfileFileSize bytes, or that is not a regular
//   file, reads as a missing one and is never written.
//
// Which file a path names: on Windows a bare file name, with no folder or
// drive part, goes to the system's calls unchanged, and the system looks for
// it in the Windows folder, for reads and writes alike; any other relative
// path is taken from the current folder. Elsewhere every relative path is
// taken from the current folder.
#ifndef SECLABEL_CORE_PLATFORM_PROFILE_H_
#define SECLABEL_CORE_PLATFORM_PROFILE_H_

#include <cstdint>
#include <span>

namespace seclabel::platform {

inline constexpr uint64_t kMaxProfileFileSize = 16u * 1024u * 1024u;
// How long a write waits for another process's write of the same file.
inline constexpr uint32_t kProfileLockWaitMilliseconds = 10'000;

// Copies the value of `key` in `section` of the INI file `path` into `out`,
// or, when the file, the section or the key is missing, `defaultText` with
// its trailing blanks removed (a null `defaultText` counts as empty). At most
// `size` - 1 characters are copied, followed by a terminating zero, and the
// number of characters copied (without the zero) is returned: an empty value
// and a missing one both give 0 with an empty default. A null `section`,
// `key` or `path` finds nothing (the default text is copied); there is no
// listing of names. With a null `out` or a `size` of 0 nothing is written and
// the result is 0. Zero bytes inside a value are copied like any other byte.
uint32_t readProfileString(const char* section, const char* key, const char* defaultText, char* out,
                           uint32_t size, const char* path);

// Sets `key` in `section` of the INI file `path` to `value` and returns true.
// The lines written below are those of the POSIX implementation; on Windows
// the system's call writes its own ("\r\n" line ends, a new key after the
// section's last line), keeping every other entry and comment.
// - An existing entry (the first, as reading finds it) keeps everything of its
//   line up to the blanks after its "=", and gets `value` after that.
// - A key the section lacks is added as "key=value" after the section's last
//   entry (right after its header when it has none).
// - A missing section is appended at the end of the file as "[section]" and
//   "key=value" lines; a missing file is created (0666 before the umask).
// - Every other line, comments and blank lines included, stays as it was. New
//   lines end like the file's first line ("\n" in a new file). Section and key
//   are matched, and new lines written, without their surrounding blanks.
// - The file is replaced atomically: the new content is written to a
//   temporary file in the same folder, flushed, given the old file's
//   permission bits and renamed over it, so a reader sees the old content or
//   the new, never a mix. A symbolic link is followed and the file it names
//   is replaced.
// - Writes run one at a time, within one process and between processes, so no
//   writer's value is lost to another's: each holds an exclusive lock across
//   processes from its read of the file to its replacement. POSIX: an
//   open-file-description lock (fcntl) on the file itself, checked after it is
//   taken to be on the file the name still gives (a rename may have replaced
//   the one locked); a file that does not exist is created without replacing
//   one that another writer made meanwhile. Windows: LockFileEx on the first
//   byte of a lock file of its own beside the file, the file's full path
//   followed by ".lock" (made when missing, never removed), since the
//   replacement by a move would leave a lock on the file itself behind; the
//   system's cached copy of the file is dropped once the lock is held. A
//   write waits at most kProfileLockWaitMilliseconds for another, then fails.
//   The locks are advisory: programs that write the file without them are
//   not held off. Reads take no lock: they see a whole file.
// Returns false, and leaves the file as it was, when an argument is null, the
// path is empty, the section contains "]" or a line break, the key is blank,
// starts with "[" or ";" after blanks or contains "=" or a line break, the
// value contains a line break, the existing file cannot be read, is not
// writable by the caller or is too large, or any step of the replacement
// fails. No folder is created. There is no deletion of keys or sections.
bool writeProfileString(const char* section, const char* key, const char* value, const char* path);

// One key of a section and the value it is to get.
struct ProfileEntry {
  const char* key;
  const char* value;
};

// Sets every key of `entries` in `section` of the INI file `path`, in one
// replacement of the file, and returns true: a reader, and every read after a
// failure, finds either all the new values or the file as it was before. The
// new content is that of writeProfileString called for each entry in turn (a
// key given twice ends with its last value), and the size limit applies to
// that content as a whole. Writes of this process, of one key or several,
// run one at a time.
// On Windows the system's calls write the new values into a copy of the file
// in the same folder, which is flushed and moved over the file (MoveFileEx,
// replacing it, written through): the system's own rules place every value,
// and the file is never rewritten in place. The system keeps a copy of the
// last profile file it used, checked only against the file's time of last
// write; that copy is dropped after the move, so no later read or write of
// this process works from the replaced content. The file's attributes are
// kept; a link at `path` is itself replaced.
// Returns false, and leaves the file as it was, for an empty list, a null key
// or value, and whatever writeProfileString refuses for any one entry or for
// the file.
bool writeProfileStrings(const char* section, std::span<const ProfileEntry> entries,
                         const char* path);

}  // namespace seclabel::platform

#endif  // SECLABEL_CORE_PLATFORM_PROFILE_H_
