// Report files on POSIX: mkstemp + fsync + rename, and O_APPEND logs.
#include "system/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace cr {

bool LocalCalendar(std::time_t t, std::tm* out) { return localtime_r(&t, out) != nullptr; }

namespace {

bool Fail(std::string* error, const std::string& what, const std::string& path) {
  if (error != nullptr) *error = what + " " + path + ": " + std::strerror(errno);
  return false;
}

bool WriteAll(int fd, std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// The process's file-creation mask. umask() can only read it by setting
// it, and a file another thread created in that moment would get mode
// 0666: so it is read once, the first time, from the kernel's account of
// the process where there is one, and kept (the program never changes it).
mode_t CreationMask() {
  static const mode_t mask = [] {
    if (std::FILE* status = std::fopen("/proc/self/status", "re")) {
      char line[256];
      unsigned value = 0;
      while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::sscanf(line, "Umask: %o", &value) == 1) {
          std::fclose(status);
          return static_cast<mode_t>(value & 0777);
        }
      }
      std::fclose(status);
    }
    const mode_t m = umask(0);
    umask(m);
    return m;
  }();
  return mask;
}

mode_t NewFileMode() { return 0666 & ~CreationMask(); }

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& bytes,
                         std::string* error) {
  return ReplaceFileContentsWith(
      path, [&bytes](const ByteSink& sink) { return sink(bytes); }, error);
}

bool ReplaceFileContentsWith(const std::string& path,
                             const std::function<bool(const ByteSink&)>& produce,
                             std::string* error) {
  if (path.empty()) {
    errno = ENOENT;
    return Fail(error, "cannot write", "''");
  }
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return Fail(error, "cannot create a temporary file for", path);
  // A report replaces its old copy with the old copy's permissions, or
  // those a new file gets.
  struct stat old{};
  const mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : NewFileMode();
  errno = 0;
  bool ok = produce([fd](std::string_view part) { return WriteAll(fd, part); }) &&
            fchmod(fd, mode) == 0 && fsync(fd) == 0;
  // A document its maker could not finish is no write error of ours.
  if (!ok && errno == 0) errno = EIO;
  const int savedErrno = errno;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    const int e = errno != 0 ? errno : savedErrno;
    unlink(temp.c_str());
    errno = e;
    return Fail(error, "cannot write", path);
  }
  const size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  const int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    fsync(dirFd);
    close(dirFd);
  }
  return true;
}

bool CanReplaceFile(const std::string& path, std::string* error) {
  struct stat st{};
  if (path.empty()) {
    errno = ENOENT;
    return Fail(error, "cannot write", "''");
  }
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    errno = EISDIR;
    return Fail(error, "cannot write", path);
  }
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return Fail(error, "cannot create a file beside", path);
  close(fd);
  unlink(temp.c_str());
  return true;
}

AppendOnlyFile::~AppendOnlyFile() { Close(); }

bool AppendOnlyFile::Open(const std::string& path, std::string* error) {
  Close();
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd < 0) return Fail(error, "cannot open", path);
  handle_ = fd;
  return true;
}

bool AppendOnlyFile::is_open() const { return handle_ >= 0; }

bool AppendOnlyFile::AppendLine(const std::string& line, std::string* error) {
  if (handle_ < 0) {
    if (error != nullptr) *error = "the log file is not open";
    return false;
  }
  const std::string bytes = line + "\n";
  // One write: O_APPEND puts the whole line at the end in one step. A
  // short write (a full disk) is reported rather than continued, since a
  // second write could land after another process's line.
  ssize_t n;
  do {
    n = write(static_cast<int>(handle_), bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Fail(error, "cannot append to", "the log file");
  if (static_cast<size_t>(n) != bytes.size()) {
    if (error != nullptr) *error = "the log file took only part of a line (disk full?)";
    return false;
  }
  return true;
}

void AppendOnlyFile::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

ScratchFile::~ScratchFile() { Close(); }

bool ScratchFile::Create(const std::string& directory, std::string* error) {
  Close();
  const std::string dir = directory.empty() ? std::string(".") : directory;
  // Nameless from the start where the file system allows it; otherwise
  // named for as long as it takes to unlink it.
  int fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::string name = dir + "/.scratch-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) return Fail(error, "cannot make a scratch file in", dir);
    unlink(name.c_str());
  }
  handle_ = fd;
  return true;
}

bool ScratchFile::is_open() const { return handle_ >= 0; }

bool ScratchFile::WriteAt(uint64_t offset, std::string_view bytes) {
  if (handle_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = pwrite(static_cast<int>(handle_), bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool ScratchFile::ReadAt(uint64_t offset, size_t size, char* out) const {
  if (handle_ < 0) return false;
  size_t done = 0;
  while (done < size) {
    const ssize_t n =
        pread(static_cast<int>(handle_), out + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void ScratchFile::Close() {
  if (handle_ >= 0) close(static_cast<int>(handle_));
  handle_ = -1;
}

}  // namespace cr
