// Private-profile (INI) files for POSIX: our own reader and writer with the
// platform's rules, over raw bytes (the names and values are GBK and are
// never converted).
//
// The file is read whole for every call and edited as bytes: the one line
// that changes is replaced or inserted, everything else stays byte for byte
// where it was, and new lines end in CRLF as the Windows build writes them,
// so a settings file moves between the builds unchanged. The result is
// written to a temporary file beside the original, flushed and renamed over
// it: a crash, a full disk or a refused write leaves the old file intact.
// Writers hold an exclusive flock() on the file while they read, edit and
// replace it, so two writers never interleave; the new file keeps the old
// one's owner, group and mode, and a file this user may not write is never
// replaced.
//
// Reading rules: lines end in CRLF, LF or a lone CR; a line's leading spaces
// and tabs are skipped; "[name]" opens a section (anything after the "]" is
// ignored); a line starting with ";" is a comment; "key=value" is an entry
// whose key and value are trimmed of spaces and tabs, and a value enclosed in
// one pair of double or single quotes loses them. Any other line (a "[" with
// no "]", a line with no "=") is kept but never matches. Names match ignoring
// ASCII case; the bytes of a two-byte GBK character are compared as they
// are. Only the first section of a name counts, for reading and writing.
//
// Also supported, as on the platform: a null section lists the section
// names, a null key lists a section's keys (each name NUL-terminated, one
// more NUL at the end); writing a null value deletes the key, a null key
// the (first) section of that name.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "system/profile.h"

namespace cr {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char FoldAscii(char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

bool IsLeadByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x81 && b <= 0xFE;
}

// Position of the first "]" that is a character of its own, not the trail
// byte of a two-byte GBK character.
size_t FindBracket(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsLeadByte(s[i]) && i + 1 < s.size()) {
      ++i;
    } else if (s[i] == ']') {
      return i;
    }
  }
  return std::string_view::npos;
}

// True when the last byte starts a two-byte character with no second byte.
bool EndsInLoneLeadByte(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsLeadByte(s[i])) {
      if (i + 1 == s.size()) return true;
      ++i;
    }
  }
  return false;
}

// A section or key name as the platform takes it: trimmed, and without a
// last byte that starts a two-byte character and has no second byte (the
// platform's conversion drops it). Written out, such a byte would take the
// "]" or "=" after it as its second byte, and the name would never be
// found again; without it, what is written is what a look-up finds.
std::string_view Name(std::string_view raw) {
  std::string_view name = Trim(raw);
  // Trimming can bare another such byte ("\xD6\t\xD6"): until none is left.
  while (EndsInLoneLeadByte(name)) name = Trim(name.substr(0, name.size() - 1));
  return name;
}

// ASCII case folded, but never inside a two-byte character, whose trail
// byte may look like a letter.
bool NamesEqual(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (IsLeadByte(a[i]) && i + 1 < a.size()) {
      if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
      ++i;
      continue;
    }
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

enum class Kind { kBlank, kComment, kSection, kEntry, kOther };

struct Line {
  size_t begin;  // first byte of the line
  size_t end;    // end of its content, before the CR / LF
  size_t next;   // first byte of the next line
  Kind kind;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // entry value, trimmed, quotes dropped
  bool terminated;         // ends in a line break
};

Line ParseLine(std::string_view file, size_t begin) {
  Line line{begin, 0, 0, Kind::kBlank, {}, {}, false};
  const size_t brk = file.find_first_of("\r\n", begin);
  line.terminated = brk != std::string_view::npos;
  line.end = line.terminated ? brk : file.size();
  line.next = line.end;
  if (line.terminated) {
    line.next = brk + 1;
    if (file[brk] == '\r' && brk + 1 < file.size() && file[brk + 1] == '\n') {
      line.next = brk + 2;
    }
  }

  std::string_view content = file.substr(begin, line.end - begin);
  if (begin == 0 && content.substr(0, 3) == "\xEF\xBB\xBF") {
    content.remove_prefix(3);  // a byte-order mark left by an editor
  }
  content = Trim(content);
  if (content.empty()) return line;
  if (content.front() == ';') {
    line.kind = Kind::kComment;
    return line;
  }
  if (content.front() == '[') {
    const std::string_view inside = content.substr(1);
    const size_t close = FindBracket(inside);
    if (close == std::string_view::npos) {
      line.kind = Kind::kOther;
      return line;
    }
    line.kind = Kind::kSection;
    line.name = Name(inside.substr(0, close));
    return line;
  }
  const size_t eq = content.find('=');
  if (eq == std::string_view::npos) {
    line.kind = Kind::kOther;
    return line;
  }
  line.kind = Kind::kEntry;
  line.name = Name(content.substr(0, eq));
  std::string_view value = Trim(content.substr(eq + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  line.value = value;
  return line;
}

std::vector<Line> ParseFile(std::string_view file) {
  std::vector<Line> lines;
  for (size_t at = 0; at < file.size();) {
    lines.push_back(ParseLine(file, at));
    at = lines.back().next;
  }
  return lines;
}

// The first section of that name; found is false when there is none.
struct Span {
  bool found = false;
  size_t header = 0;
  size_t end = 0;
};

Span FindSection(const std::vector<Line>& lines, std::string_view name) {
  Span span;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].kind != Kind::kSection) continue;
    if (span.found) {
      span.end = i;
      return span;
    }
    if (NamesEqual(lines[i].name, name)) {
      span.found = true;
      span.header = i;
    }
  }
  span.end = lines.size();
  return span;
}

// Index of the first entry named `key` in the section, or lines.size().
size_t FindKey(const std::vector<Line>& lines, const Span& span,
               std::string_view key) {
  if (!span.found) return lines.size();
  for (size_t i = span.header + 1; i < span.end; ++i) {
    if (lines[i].kind == Kind::kEntry && NamesEqual(lines[i].name, key)) {
      return i;
    }
  }
  return lines.size();
}

// A path is read only when it names a regular file. It is looked at before
// it is opened, so a device is never opened at all, and opened without
// blocking, so a FIFO put there meanwhile cannot hold the caller in open();
// the type is checked again on what was opened.
ProfileStatus ReadOpenFile(int fd, std::string* out) {
  out->clear();
  struct stat st;
  if (fstat(fd, &st) != 0) return {ProfileError::kUnreadable, errno};
  if (!S_ISREG(st.st_mode)) return {ProfileError::kNotRegularFile, 0};
  if (static_cast<std::uint64_t>(st.st_size) > kMaxProfileFileBytes) {
    return {ProfileError::kTooLarge, 0};
  }
  out->reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {ProfileError::kUnreadable, errno};
    if (n == 0) return {};
    // A file that grows while it is read is held to the same limit.
    if (out->size() + static_cast<size_t>(n) > kMaxProfileFileBytes) {
      out->clear();
      return {ProfileError::kTooLarge, 0};
    }
    out->append(buffer, static_cast<size_t>(n));
  }
}

ProfileStatus ReadWholeFile(const char* path, std::string* out, bool* missing) {
  out->clear();
  *missing = false;
  struct stat st;
  if (stat(path, &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      *missing = true;
      return {};
    }
    return {ProfileError::kUnreadable, errno};
  }
  if (!S_ISREG(st.st_mode)) return {ProfileError::kNotRegularFile, 0};
  const int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      *missing = true;
      return {};
    }
    return {errno == ENXIO ? ProfileError::kNotRegularFile
                           : ProfileError::kUnreadable,
            errno};
  }
  const ProfileStatus status = ReadOpenFile(fd, out);
  close(fd);
  return status;
}

bool WriteAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool IsPermissionError(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// How long a writer waits for another writer's lock. A save takes
// milliseconds; a holder that keeps the lock for longer (stopped, or stuck
// on a dead network file system) makes this save fail instead of hang.
constexpr auto kLockWait = std::chrono::seconds(10);

// The writers' lock: flock() on the file the path names. A writer replaces
// the file by a rename while it holds the lock on the old one, so a writer
// that was waiting on the old file finds, once it holds that lock, that the
// path names another file now, and starts over on the new one. A missing
// file is created empty to have something to lock; a reader takes an empty
// file as it takes a missing one.
class WriterLock {
 public:
  WriterLock() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock() {
    if (fd_ >= 0) close(fd_);
  }

  ProfileStatus Acquire(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    for (;;) {
      if (std::chrono::steady_clock::now() > deadline) {
        return {ProfileError::kBusy, 0};
      }
      ProfileStatus status = TryOnce(path, deadline);
      if (!status.ok() || fd_ >= 0) return status;
    }
  }

  int fd() const { return fd_; }
  // True when this writer created the (empty) file to lock it.
  bool created() const { return created_; }

 private:
  // Leaves fd_ at -1 (and succeeds) when the attempt has to be repeated.
  ProfileStatus TryOnce(const std::string& path,
                        std::chrono::steady_clock::time_point deadline) {
    struct stat st;
    bool create = false;
    if (stat(path.c_str(), &st) == 0) {
      if (!S_ISREG(st.st_mode)) return {ProfileError::kNotRegularFile, 0};
    } else if (errno == ENOENT) {
      struct stat link;
      if (lstat(path.c_str(), &link) == 0) {
        if (S_ISLNK(link.st_mode)) return {ProfileError::kNotRegularFile, 0};  // a link to nothing
        return {};  // created by another writer since the stat: look again
      }
      create = true;
    } else {
      return {IsPermissionError(errno) ? ProfileError::kNotWritable
                                       : ProfileError::kUnreadable,
              errno};
    }
    // The path has been resolved: a link there now was put in since, and
    // is not followed.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW |
                      (create ? O_CREAT | O_EXCL : 0);
    const int fd = open(path.c_str(), flags, 0666);
    if (fd < 0) {
      // Created or removed by another writer meanwhile: look again.
      if (create ? errno == EEXIST : errno == ENOENT) return {};
      if (errno == ENXIO || errno == ELOOP) return {ProfileError::kNotRegularFile, errno};
      return {create && IsPermissionError(errno) ? ProfileError::kNotWritable
                                                 : ProfileError::kUnreadable,
              errno};
    }
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
      close(fd);
      return {ProfileError::kNotRegularFile, 0};
    }
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() > deadline) {
        const int error = errno == EWOULDBLOCK ? 0 : errno;
        close(fd);
        if (create) unlink(path.c_str());
        return {ProfileError::kBusy, error};
      }
      usleep(2000);
    }
    struct stat now;
    if (stat(path.c_str(), &now) != 0 || now.st_dev != opened.st_dev ||
        now.st_ino != opened.st_ino) {
      close(fd);  // replaced (or removed) while we waited
      return {};
    }
    fd_ = fd;
    created_ = create;
    return {};
  }

  int fd_ = -1;
  bool created_ = false;
};

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string BaseNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Temporary files are named "<file>.tmp-" and six characters, and exist
// only while their writer holds the lock. Under the lock, one of that name
// is therefore the leftover of a writer that was killed, and goes.
constexpr char kTempInfix[] = ".tmp-";
constexpr size_t kTempSuffixLength = 6;

void RemoveLeftoverTemporaries(const std::string& dir, const std::string& base) {
  const std::string prefix = base + kTempInfix;
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return;
  const int dirFd = dirfd(d);
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name.size() != prefix.size() + kTempSuffixLength ||
        name.substr(0, prefix.size()) != prefix) {
      continue;
    }
    struct stat st;
    if (fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(st.st_mode)) {
      unlinkat(dirFd, e->d_name, 0);
    }
  }
  closedir(d);
}

// Replaces the locked file at `path` with `bytes` in one rename, keeping
// the old file's owner, group and permission bits.
ProfileStatus ReplaceFile(const std::string& path, const std::string& bytes,
                          const struct stat& old) {
  const std::string dir = DirectoryOf(path);
  RemoveLeftoverTemporaries(dir, BaseNameOf(path));
  std::string temp = path + kTempInfix + std::string(kTempSuffixLength, 'X');
  const int fd = mkstemp(temp.data());
  if (fd < 0) {
    return {IsPermissionError(errno) ? ProfileError::kNotWritable
                                     : ProfileError::kWriteFailed,
            errno};
  }
  fcntl(fd, F_SETFD, FD_CLOEXEC);
  ProfileStatus status;
  struct stat made;
  if (fstat(fd, &made) != 0) {
    status = {ProfileError::kWriteFailed, errno};
  } else if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
             fchown(fd, old.st_uid, old.st_gid) != 0) {
    status = {ProfileError::kOwnerNotKept, errno};
  } else if (fchmod(fd, old.st_mode & 07777) != 0 || !WriteAll(fd, bytes) ||
             fsync(fd) != 0) {
    status = {ProfileError::kWriteFailed, errno};
  }
  if (close(fd) != 0 && status.ok()) status = {ProfileError::kWriteFailed, errno};
  if (status.ok() && rename(temp.c_str(), path.c_str()) != 0) {
    status = {IsPermissionError(errno) ? ProfileError::kNotWritable
                                       : ProfileError::kWriteFailed,
              errno};
  }
  if (!status.ok()) {
    unlink(temp.c_str());
    return status;
  }
  // Make the rename itself durable; the new file is in place either way.
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return {};
}

// Follows `name` through the symbolic links of its last part to what they
// lead to (`*target`; `name` itself when it is no link). Every link on the
// way and the file at the end must belong to the user running the program:
// a link someone else planted, in a directory others may write, would let
// a save (run by root, say) rewrite any file, and a link of one's own to
// another user's file would write where that user did not ask for it.
ProfileStatus FollowOwnLinks(const std::string& name, std::string* target) {
  const uid_t me = geteuid();
  std::string path = name;
  for (int hops = 0;; ++hops) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
      if (hops > 0) return {ProfileError::kNotRegularFile, 0};  // a link to nothing
      *target = path;  // missing: a save creates it
      return {};
    }
    if (!S_ISLNK(st.st_mode)) {
      if (hops > 0 && st.st_uid != me) return {ProfileError::kForeignLink, 0};
      *target = path;
      return {};
    }
    if (st.st_uid != me) return {ProfileError::kForeignLink, 0};
    if (hops >= 40) return {ProfileError::kNotRegularFile, ELOOP};
    char buffer[PATH_MAX];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) {
      return {ProfileError::kUnreadable, n < 0 ? errno : ENAMETOOLONG};
    }
    std::string next(buffer, static_cast<size_t>(n));
    if (next.front() != '/') next = DirectoryOf(path) + "/" + next;
    path = std::move(next);
  }
}

// Reads the file under the writers' lock, lets `edit` change its bytes and
// puts the result in place. A missing file is created only when
// `createMissing`; a file that would not change is not rewritten.
ProfileStatus EditFile(const char* fileName, bool createMissing,
                       const std::function<void(std::string*)>& edit) {
  // A symbolic link is written through to the file it leads to, not
  // replaced by a file of its own, but only when the link and that file
  // are this user's own.
  std::string path;
  const ProfileStatus followed = FollowOwnLinks(fileName, &path);
  if (!followed.ok()) return followed;
  char resolved[PATH_MAX];
  if (realpath(path.c_str(), resolved) != nullptr) path = resolved;

  struct stat st;
  if (!createMissing && stat(path.c_str(), &st) != 0 && errno == ENOENT) {
    return {};  // nothing to delete
  }
  WriterLock lock;
  ProfileStatus status = lock.Acquire(path);
  if (!status.ok()) return status;

  std::string file;
  status = ReadOpenFile(lock.fd(), &file);
  if (status.ok() && fstat(lock.fd(), &st) != 0) {
    status = {ProfileError::kUnreadable, errno};
  }
  // Never replace a file this user could not write in place: the rename
  // would succeed in a writable directory all the same. A file without any
  // write bit was made read-only on purpose; root, whom the bits do not
  // bind, leaves it alone too.
  if (status.ok() && !lock.created()) {
    const int probe =
        open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW);
    if (probe >= 0 && (st.st_mode & 0222) == 0) {
      close(probe);
      status = {ProfileError::kNotWritable, EACCES};
    } else if (probe < 0) {
      status = {IsPermissionError(errno) ? ProfileError::kNotWritable
                                         : ProfileError::kWriteFailed,
                errno};
    } else {
      close(probe);
    }
  }
  if (status.ok()) {
    std::string edited = file;
    edit(&edited);
    if (edited != file || (lock.created() && !edited.empty())) {
      status = ReplaceFile(path, edited, st);
    } else if (lock.created()) {
      unlink(path.c_str());  // nothing to write: leave no empty file
    }
  }
  if (!status.ok() && lock.created()) unlink(path.c_str());
  return status;
}

// Copies `bytes` into the caller's buffer cut to size - 1 and terminated.
unsigned CopyOut(std::string_view bytes, char* buffer, unsigned size) {
  const size_t n = std::min<size_t>(bytes.size(), size - 1);
  std::memcpy(buffer, bytes.data(), n);
  buffer[n] = '\0';
  return static_cast<unsigned>(n);
}

// A list of NUL-terminated names ending in one more NUL; when it does not
// fit, it is cut and still ends in two NULs, and the count is size - 2.
unsigned CopyList(const std::vector<std::string_view>& names, char* buffer,
                  unsigned size) {
  std::string list;
  for (std::string_view name : names) {
    list.append(name);
    list.push_back('\0');
  }
  if (list.size() + 1 <= size) {
    std::memcpy(buffer, list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<unsigned>(list.size());
  }
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  std::memcpy(buffer, list.data(), size - 2);
  buffer[size - 2] = '\0';
  buffer[size - 1] = '\0';
  return size - 2;
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// Anything that would read back as a different structure is refused rather
// than written: a line break anywhere, "]" in a section name, "=" in a key,
// or a key that would read as a comment or a section.
bool Storable(std::string_view section, const char* key, const char* value) {
  if (HasLineBreak(section) || FindBracket(section) != std::string_view::npos) {
    return false;
  }
  if (key != nullptr) {
    const std::string_view keyName = Name(key);
    if (keyName.empty() || HasLineBreak(keyName) ||
        keyName.find('=') != std::string_view::npos || keyName.front() == ';' ||
        keyName.front() == '[') {
      return false;
    }
  }
  return value == nullptr || !HasLineBreak(value);
}

// One write of the platform's writer on the file's bytes.
void ApplyEdit(std::string* edited, std::string_view sectionName,
               const char* key, const char* value) {
  const std::string file = *edited;
  const std::vector<Line> lines = ParseFile(file);
  const Span span = FindSection(lines, sectionName);

  if (key == nullptr) {
    if (span.found) {
      const size_t from = lines[span.header].begin;
      const size_t to =
          span.end < lines.size() ? lines[span.end].begin : file.size();
      edited->erase(from, to - from);
    }
    return;
  }
  const std::string_view keyName = Name(key);
  const std::string entry =
      value ? std::string(keyName) + "=" + value : std::string();
  const size_t found = FindKey(lines, span, keyName);
  if (found < lines.size()) {
    const Line& line = lines[found];
    if (value == nullptr) {
      edited->erase(line.begin, line.next - line.begin);
    } else {
      // The key keeps its spelling in the file; only the value changes.
      const std::string replaced = std::string(line.name) + "=" + value;
      edited->replace(line.begin, line.end - line.begin, replaced);
    }
  } else if (value == nullptr) {
    // No such key: nothing to delete.
  } else if (span.found) {
    size_t last = span.header;
    for (size_t i = last + 1; i < span.end; ++i) {
      if (lines[i].kind != Kind::kBlank) last = i;
    }
    const Line& after = lines[last];
    std::string insert = after.terminated ? "" : "\r\n";
    insert += entry + "\r\n";
    edited->insert(after.next, insert);
  } else {
    if (!lines.empty() && !lines.back().terminated) *edited += "\r\n";
    *edited += "[" + std::string(sectionName) + "]\r\n" + entry + "\r\n";
  }
}

}  // namespace

unsigned GetPrivateProfileStringA(const char* section, const char* key,
                                  const char* defaultValue, char* buffer,
                                  unsigned size, const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  std::string_view fallback = defaultValue ? defaultValue : "";
  while (!fallback.empty() && IsBlank(fallback.back())) fallback.remove_suffix(1);

  std::string file;
  bool missing = true;
  if (fileName == nullptr || *fileName == '\0' ||
      !ReadWholeFile(fileName, &file, &missing).ok() || missing) {
    if (section == nullptr || key == nullptr) return CopyList({}, buffer, size);
    return CopyOut(fallback, buffer, size);
  }
  const std::vector<Line> lines = ParseFile(file);

  if (section == nullptr) {
    std::vector<std::string_view> names;
    for (const Line& line : lines) {
      if (line.kind == Kind::kSection) names.push_back(line.name);
    }
    return CopyList(names, buffer, size);
  }
  const Span span = FindSection(lines, Name(section));
  if (key == nullptr) {
    std::vector<std::string_view> names;
    for (size_t i = span.header + 1; span.found && i < span.end; ++i) {
      if (lines[i].kind == Kind::kEntry) names.push_back(lines[i].name);
    }
    return CopyList(names, buffer, size);
  }
  const size_t found = FindKey(lines, span, Name(key));
  if (found == lines.size()) return CopyOut(fallback, buffer, size);
  return CopyOut(lines[found].value, buffer, size);
}

ProfileStatus GetPrivateProfileEntries(const char* fileName,
                                       std::vector<ProfileEntry>* entries,
                                       unsigned bufferSize) {
  for (ProfileEntry& e : *entries) e.value.clear();
  if (fileName == nullptr || *fileName == '\0' || bufferSize == 0) return {};
  std::string file;
  bool missing = false;
  const ProfileStatus status = ReadWholeFile(fileName, &file, &missing);
  if (!status.ok() || missing) return status;
  const std::vector<Line> lines = ParseFile(file);
  for (ProfileEntry& e : *entries) {
    const Span span = FindSection(lines, Name(e.section));
    const size_t found = FindKey(lines, span, Name(e.key));
    if (found == lines.size()) continue;
    e.found = true;
    const std::string_view value = lines[found].value;
    e.value.assign(value.substr(0, std::min<size_t>(value.size(), bufferSize - 1)));
  }
  return {};
}

bool WritePrivateProfileStringA(const char* section, const char* key,
                                const char* value, const char* fileName) {
  if (section == nullptr || fileName == nullptr || *fileName == '\0') {
    return false;
  }
  const std::string_view sectionName = Name(section);
  if (!Storable(sectionName, key, value)) return false;
  return EditFile(fileName, key != nullptr && value != nullptr,
                  [&](std::string* bytes) {
                    ApplyEdit(bytes, sectionName, key, value);
                  })
      .ok();
}

ProfileStatus WritePrivateProfileEntries(
    const char* fileName, const std::vector<ProfileEntry>& entries) {
  if (fileName == nullptr || *fileName == '\0') {
    return {ProfileError::kBadName, 0};
  }
  for (const ProfileEntry& e : entries) {
    if (e.key.empty() ||
        !Storable(Name(e.section), e.key.c_str(), e.value.c_str())) {
      return {ProfileError::kBadName, 0};
    }
  }
  return EditFile(fileName, true, [&](std::string* bytes) {
    for (const ProfileEntry& e : entries) {
      ApplyEdit(bytes, Name(e.section), e.key.c_str(), e.value.c_str());
    }
  });
}

bool ProfileFileExists(const Text& file) {
  struct stat st;
  return lstat(file.c_str(), &st) == 0;
}

std::string ProfilePathForMessage(const Text& file) { return file.str(); }

std::string ProfileSystemErrorText(int systemError) {
  return std::strerror(systemError);
}

}  // namespace cr
