// The Windows build keeps the operator's files beside the program, as it
// always has.
#include <windows.h>

#include "system/user_files.h"

namespace cr {

std::string ChooseUserFilesDirectory(const std::string& /*programDirectory*/,
                                     const std::string& /*installedBindir*/, const char* /*xdgConfigHome*/,
                                     const char* /*home*/, const char* /*name*/) {
  return std::string();
}

Text UserFilesDirectory(const Text& /*programDirectory*/, const char* /*name*/) { return Text(); }

bool MakePrivateDirectory(const Text& directory) {
  const std::string& path = directory.str();
  if (path.empty()) return false;
  CreateDirectoryA(path.c_str(), nullptr);
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace cr
