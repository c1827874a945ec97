// The operator's configuration directory on POSIX.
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

}  // namespace

std::string ChooseUserFilesDirectory(const std::string& programDirectory,
                                     const std::string& installedBindir, const char* xdgConfigHome,
                                     const char* home, const char* name) {
  // ProgramDirectory() gives "" for the root directory.
  const std::string program = Resolved(programDirectory.empty() ? "/" : programDirectory);
  const std::string bindir = Resolved(installedBindir);
  if (program.empty() || bindir.empty() || program != bindir) return std::string();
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

}  // namespace cr
