// Private-profile files on Windows: the system's reader and writer.
//
// The system writer rewrites the file in place, so a crash or a full disk in
// the middle can leave a truncated settings file. As on POSIX we write
// atomically instead: the system writer works on a copy beside the file,
// and the copy then replaces the original in one step. A bare file name
// (no directory) is the system's Windows-directory lookup; it goes to the
// system writer unchanged.
#include "system/profile.h"

#include <windows.h>

#include <string>

namespace cr {

namespace {

bool HasDirectory(const char* fileName) {
  for (const char* p = fileName; *p != '\0'; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') return true;
  }
  return false;
}

void RemoveFile(const std::string& path) {
  SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileA(path.c_str());
}

}  // namespace

unsigned GetPrivateProfileStringA(const char* section, const char* key,
                                  const char* defaultValue, char* buffer,
                                  unsigned size, const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  return ::GetPrivateProfileStringA(section, key,
                                    defaultValue ? defaultValue : "", buffer,
                                    size, fileName);
}

bool WritePrivateProfileStringA(const char* section, const char* key,
                                const char* value, const char* fileName) {
  if (fileName == nullptr || *fileName == '\0') return false;
  if (!HasDirectory(fileName)) {
    return ::WritePrivateProfileStringA(section, key, value, fileName) != FALSE;
  }
  const std::string target(fileName);
  const std::string temp =
      target + ".~" + std::to_string(GetCurrentProcessId()) + ".tmp";
  RemoveFile(temp);
  const DWORD attributes = GetFileAttributesA(target.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  // The system writer refuses a read-only file; a rename over it would not,
  // so the refusal has to be ours.
  if (existed && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  if (existed && !CopyFileA(target.c_str(), temp.c_str(), FALSE)) {
    return false;
  }
  if (!::WritePrivateProfileStringA(section, key, value, temp.c_str())) {
    RemoveFile(temp);
    return false;
  }
  // The system writer may leave the file unflushed in its cache; make the
  // copy durable before it takes the original's place.
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    FlushFileBuffers(h);
    CloseHandle(h);
  }
  // ReplaceFile keeps the original's attributes and security; a first
  // write has no original to keep, and a plain rename does.
  BOOL replaced =
      existed ? ReplaceFileA(target.c_str(), temp.c_str(), nullptr,
                             REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
              : FALSE;
  if (!replaced) {
    replaced = MoveFileExA(temp.c_str(), target.c_str(),
                           MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  }
  if (!replaced) {
    RemoveFile(temp);
    return false;
  }
  return true;
}

}  // namespace cr
