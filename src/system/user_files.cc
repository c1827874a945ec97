// The part of the choice of the operator's directory that is the same on
// every platform: the Windows rule, which the POSIX tests check as well.
#include <cctype>
#include <string>

#include "system/user_files.h"

namespace cr {

namespace {

// A folder in a form that compares equal however it was spelt: lower case
// ASCII, "\" for "/", no trailing separator (but "c:\" keeps its own).
std::string FolderKey(const std::string& path) {
  std::string key;
  key.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if (c >= 0x80 && i + 1 < path.size()) {
      // A double-byte character: its second byte can look like "\" or a
      // letter and is kept as it is.
      key += path[i];
      key += path[++i];
      continue;
    }
    key += c == '/' ? '\\' : static_cast<char>(std::tolower(c));
  }
  while (key.size() > 1 && key.back() == '\\' && !(key.size() == 3 && key[1] == ':')) {
    key.pop_back();
  }
  return key;
}

bool IsAbsoluteWindowsPath(const std::string& path) {
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      (path[2] == '\\' || path[2] == '/')) {
    return true;
  }
  return path.size() >= 3 && (path[0] == '\\' || path[0] == '/') &&
         (path[1] == '\\' || path[1] == '/') && path[2] != '\\' && path[2] != '/';
}

}  // namespace

std::string ChooseWindowsUserFilesDirectory(const std::string& programDirectory,
                                            const std::string& recordedDirectory,
                                            bool programDirectoryWritable,
                                            const std::string& appData, const char* name) {
  const bool recorded =
      !recordedDirectory.empty() && FolderKey(programDirectory) == FolderKey(recordedDirectory);
  if (!recorded && programDirectoryWritable) return std::string();
  if (!IsAbsoluteWindowsPath(appData)) return std::string();
  std::string dir = appData;
  while (dir.size() > 3 && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
  if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
  return dir + name;
}

}  // namespace cr
