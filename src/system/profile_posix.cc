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
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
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
    line.name = Trim(inside.substr(0, close));
    return line;
  }
  const size_t eq = content.find('=');
  if (eq == std::string_view::npos) {
    line.kind = Kind::kOther;
    return line;
  }
  line.kind = Kind::kEntry;
  line.name = Trim(content.substr(0, eq));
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

enum class ReadResult { kOk, kMissing, kFailed };

ReadResult ReadWholeFile(const char* path, std::string* out) {
  out->clear();
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadResult::kMissing : ReadResult::kFailed;
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ReadResult::kFailed;
    }
    if (n == 0) break;
    out->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return ReadResult::kOk;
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

mode_t NewFileMode() {
  // The mode a plain creat(0666) would give; read the umask by setting it.
  const mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

// Replaces (or creates) `path` with `bytes` in one rename. `oldMode` is the
// old file's permission bits, or -1 for a new file.
bool ReplaceFile(const std::string& path, const std::string& bytes,
                 int oldMode) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  const mode_t mode =
      oldMode >= 0 ? static_cast<mode_t>(oldMode) : NewFileMode();
  bool ok = WriteAll(fd, bytes) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; the new file is in place either way.
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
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

}  // namespace

unsigned GetPrivateProfileStringA(const char* section, const char* key,
                                  const char* defaultValue, char* buffer,
                                  unsigned size, const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  std::string_view fallback = defaultValue ? defaultValue : "";
  while (!fallback.empty() && IsBlank(fallback.back())) fallback.remove_suffix(1);

  std::string file;
  if (fileName == nullptr || *fileName == '\0' ||
      ReadWholeFile(fileName, &file) != ReadResult::kOk) {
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
  const Span span = FindSection(lines, Trim(section));
  if (key == nullptr) {
    std::vector<std::string_view> names;
    for (size_t i = span.header + 1; span.found && i < span.end; ++i) {
      if (lines[i].kind == Kind::kEntry) names.push_back(lines[i].name);
    }
    return CopyList(names, buffer, size);
  }
  const size_t found = FindKey(lines, span, Trim(key));
  if (found == lines.size()) return CopyOut(fallback, buffer, size);
  return CopyOut(lines[found].value, buffer, size);
}

bool WritePrivateProfileStringA(const char* section, const char* key,
                                const char* value, const char* fileName) {
  if (section == nullptr || fileName == nullptr || *fileName == '\0') {
    return false;
  }
  const std::string_view sectionName = Trim(section);
  const std::string_view keyName = key ? Trim(key) : std::string_view();
  // Anything that would read back as a different structure is refused
  // rather than written: a line break anywhere, "]" in a section name, "="
  // in a key, or a key that would read as a comment or a section.
  if (HasLineBreak(sectionName) || FindBracket(sectionName) != std::string_view::npos) {
    return false;
  }
  if (key != nullptr &&
      (keyName.empty() || HasLineBreak(keyName) ||
       keyName.find('=') != std::string_view::npos || keyName.front() == ';' ||
       keyName.front() == '[')) {
    return false;
  }
  if (value != nullptr && HasLineBreak(value)) return false;

  // Write through a symbolic link to the file it names, not over the link.
  std::string path = fileName;
  char resolved[PATH_MAX];
  if (realpath(fileName, resolved) != nullptr) path = resolved;

  std::string file;
  int oldMode = -1;
  switch (ReadWholeFile(path.c_str(), &file)) {
    case ReadResult::kFailed:
      return false;  // never replace a file we could not read
    case ReadResult::kMissing:
      if (key == nullptr || value == nullptr) return true;  // nothing to delete
      break;
    case ReadResult::kOk: {
      struct stat st;
      if (stat(path.c_str(), &st) != 0) return false;
      oldMode = static_cast<int>(st.st_mode & 07777);
      break;
    }
  }

  const std::vector<Line> lines = ParseFile(file);
  const Span span = FindSection(lines, sectionName);
  std::string edited = file;

  if (key == nullptr) {
    if (span.found) {
      const size_t from = lines[span.header].begin;
      const size_t to =
          span.end < lines.size() ? lines[span.end].begin : file.size();
      edited.erase(from, to - from);
    }
  } else {
    const std::string entry =
        value ? std::string(keyName) + "=" + value : std::string();
    const size_t found = FindKey(lines, span, keyName);
    if (found < lines.size()) {
      const Line& line = lines[found];
      if (value == nullptr) {
        edited.erase(line.begin, line.next - line.begin);
      } else {
        // The key keeps its spelling in the file; only the value changes.
        const std::string replaced = std::string(line.name) + "=" + value;
        edited.replace(line.begin, line.end - line.begin, replaced);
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
      edited.insert(after.next, insert);
    } else {
      if (!lines.empty() && !lines.back().terminated) edited += "\r\n";
      edited += "[" + std::string(sectionName) + "]\r\n" + entry + "\r\n";
    }
  }

  if (oldMode >= 0 && edited == file) return true;  // nothing changed
  return ReplaceFile(path, edited, oldMode);
}

}  // namespace cr
