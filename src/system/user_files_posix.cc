// The operator's configuration directory on POSIX.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "system/user_files.h"

#ifndef CR_INSTALL_BINDIR
#define CR_INSTALL_BINDIR ""
#endif

namespace cr {

namespace {

// The canonical form of an existing directory; empty when it cannot be
// resolved.
std::string Resolved(const std::string& path) {
  if (path.empty()) return std::string();
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::string();
  std::string out = real;
  std::free(real);
  return out;
}

bool IsAbsolute(const char* path) { return path != nullptr && path[0] == '/'; }

bool IsDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// PREFIX/bin of an installed layout, wherever PREFIX is: the install puts
// the programs' manual pages under PREFIX/share, a build tree or an
// unpacked copy has none there.
bool IsInstalledLayout(const std::string& program, const char* name) {
  const size_t slash = program.rfind('/');
  if (slash == std::string::npos || program.compare(slash + 1, std::string::npos, "bin") != 0) {
    return false;
  }
  const std::string man = program.substr(0, slash) + "/share/man/man1/" + name;
  return IsRegularFile(man + ".1.gz") || IsRegularFile(man + "-gui.1.gz");
}

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

std::string ChooseUserFilesDirectory(const std::string& programDirectory,
                                     const std::string& installedBindir, const char* xdgConfigHome,
                                     const char* home, const char* name) {
  // ProgramDirectory() gives "" for the root directory.
  const std::string program = Resolved(programDirectory.empty() ? "/" : programDirectory);
  if (program.empty()) return std::string();
  const std::string bindir = Resolved(installedBindir);
  const bool installed = (!bindir.empty() && program == bindir) || IsInstalledLayout(program, name);
  if (!installed) return std::string();
  if (access((program + "/CMakeCache.txt").c_str(), F_OK) == 0) return std::string();
  // Relative values are to be ignored, as for every XDG variable.
  if (IsAbsolute(xdgConfigHome)) return std::string(xdgConfigHome) + "/" + name;
  if (IsAbsolute(home)) return std::string(home) + "/.config/" + name;
  return std::string();
}

Text UserFilesDirectory(const Text& programDirectory, const char* name) {
  const char* home = std::getenv("HOME");
  if (!IsAbsolute(home)) {
    // A service started without HOME still has an account entry.
    const passwd* account = getpwuid(getuid());
    if (account != nullptr && IsAbsolute(account->pw_dir)) home = account->pw_dir;
  }
  return Text(ChooseUserFilesDirectory(programDirectory.str(), CR_INSTALL_BINDIR,
                                       std::getenv("XDG_CONFIG_HOME"), home, name));
}

bool MakePrivateDirectory(const Text& directory) {
  const std::string& path = directory.str();
  if (path.empty()) return false;
  // Each prefix ending before a separator, then the whole path.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '/') continue;
    const std::string prefix = path.substr(0, i);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST && !IsDirectory(prefix)) {
      return false;
    }
  }
  return IsDirectory(path);
}

bool AdoptFileBesideProgram(const Text& programDirectory, const Text& userDirectory,
                            const char* fileName) {
  if (userDirectory.empty()) return false;
  const std::string target = userDirectory.str() + "/" + fileName;
  struct stat st;
  if (lstat(target.c_str(), &st) == 0) return true;
  const std::string source =
      (programDirectory.empty() ? std::string() : programDirectory.str()) + "/" + fileName;
  const int in = open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (in < 0) return false;
  struct stat sst;
  std::string bytes;
  bool ok = fstat(in, &sst) == 0 && S_ISREG(sst.st_mode);
  char buffer[65536];
  while (ok) {
    const ssize_t n = read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // A settings file is small; anything this large is not one.
    if (bytes.size() > (64u << 20)) ok = false;
  }
  close(in);
  if (!ok || !MakePrivateDirectory(userDirectory)) return false;
  // Written whole under a temporary name, then linked into place: link()
  // never replaces, so a file that appeared meanwhile wins.
  std::string temp = target + ".adopt-XXXXXX";
  const int out = mkstemp(temp.data());
  if (out < 0) return false;
  ok = fchmod(out, 0600) == 0 && WriteAll(out, bytes.data(), bytes.size()) && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  if (ok && link(temp.c_str(), target.c_str()) != 0 && errno != EEXIST) ok = false;
  unlink(temp.c_str());
  return ok && lstat(target.c_str(), &st) == 0;
}

}  // namespace cr
