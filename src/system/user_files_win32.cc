// The operator's directory on Windows: the portable program keeps its files
// beside itself, as it always has; the installed one (in the folder the
// installer recorded, or anywhere it may not write) keeps them in
// %APPDATA%\NAME.
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "system/files.h"
#include "system/user_files.h"

namespace cr {

namespace {

// The installer records its folder under this key, in the 64-bit view.
constexpr wchar_t kInstallKey[] = L"Software\\cache-rebuilder";
constexpr wchar_t kInstallValue[] = L"InstallDir";

// A wide path in the code page of the "A" file functions the rest of the
// program uses; empty when a character of it has no place there (the
// short form of the path is tried first).
std::string ToAnsiPath(const std::wstring& wide) {
  auto convert = [](const std::wstring& w, std::string* out) {
    if (w.empty()) return false;
    BOOL lost = FALSE;
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, &lost);
    if (n <= 0 || lost) return false;
    out->assign(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), out->data(), n, nullptr,
                        nullptr);
    return true;
  };
  std::string out;
  if (convert(wide, &out)) return out;
  std::wstring shortPath(MAX_PATH, L'\0');
  const DWORD n = GetShortPathNameW(wide.c_str(), shortPath.data(),
                                    static_cast<DWORD>(shortPath.size()));
  if (n == 0 || n >= shortPath.size()) return std::string();
  shortPath.resize(n);
  return convert(shortPath, &out) ? out : std::string();
}

std::string RecordedInstallDirectory() {
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, kInstallKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS) {
      continue;
    }
    wchar_t value[MAX_PATH * 2] = {};
    DWORD type = 0;
    DWORD size = sizeof value - sizeof(wchar_t);
    const LONG rc = RegQueryValueExW(key, kInstallValue, nullptr, &type,
                                     reinterpret_cast<BYTE*>(value), &size);
    RegCloseKey(key);
    if (rc == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ) && value[0] != 0) {
      return ToAnsiPath(value);
    }
  }
  return std::string();
}

std::string AppDataDirectory() {
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &path))) {
    out = ToAnsiPath(path);
  }
  CoTaskMemFree(path);
  return out;
}

}  // namespace

Text UserFilesDirectory(const Text& programDirectory, const char* name) {
  const std::string program = programDirectory.str();
  // The probe leaves nothing behind: its file is deleted on close.
  const bool writable = CanReplaceFile(program + "\\" + name + ".probe", nullptr);
  return Text(ChooseWindowsUserFilesDirectory(program, RecordedInstallDirectory(), writable,
                                              AppDataDirectory(), name));
}

std::string ChooseUserFilesDirectory(const std::string& /*programDirectory*/,
                                     const std::string& /*installedBindir*/,
                                     const char* /*xdgConfigHome*/, const char* /*home*/,
                                     const char* /*name*/) {
  return std::string();
}

bool MakePrivateDirectory(const Text& directory) {
  const std::string& path = directory.str();
  if (path.empty()) return false;
  // Each prefix ending before a separator, then the whole path; the
  // operator's own profile folders already carry their owner-only rights.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != '\\' && path[i] != '/') continue;
    if (i == 2 && path[1] == ':') continue;
    CreateDirectoryA(path.substr(0, i).c_str(), nullptr);
  }
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool AdoptFileBesideProgram(const Text& programDirectory, const Text& userDirectory,
                            const char* fileName) {
  if (userDirectory.empty()) return false;
  const std::string target = userDirectory.str() + "\\" + fileName;
  if (GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  const std::string source = programDirectory.str() + "\\" + fileName;
  const DWORD attributes = GetFileAttributesA(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return false;
  }
  if (!MakePrivateDirectory(userDirectory)) return false;
  // Fails rather than replace a file that appeared meanwhile.
  CopyFileA(source.c_str(), target.c_str(), TRUE);
  return GetFileAttributesA(target.c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace cr
