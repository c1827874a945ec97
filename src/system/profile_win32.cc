// Private-profile files on Windows: the system's reader and writer.
//
// The system writer rewrites the file in place, so a crash or a full disk in
// the middle can leave a truncated settings file. As on POSIX we write
// atomically instead: the system writer works on a copy beside the file,
// and the copy then replaces the original in one step, all the keys of one
// save on the same copy. Writers of one file are serialised by a named
// mutex derived from the file's full path; a writer killed while holding it
// abandons it, and the next one takes it over and removes the copy it left.
// Only files on disk are read or replaced (a directory, a device name or a
// pipe is refused), and none larger than kMaxProfileFileBytes. A bare file
// name (no directory) is the system's Windows-directory lookup; it goes to
// the system writer unchanged.
#include "system/profile.h"

#include <windows.h>

#include <cctype>
#include <cstdio>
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

ProfileStatus Failed(ProfileError error) {
  return {error, static_cast<int>(GetLastError())};
}

bool IsMissingError(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// What the path names: nothing (missing), a file on disk we may read, or
// something else. Opened only to ask its type and size, sharing everything.
ProfileStatus CheckFile(const std::string& path, bool* missing) {
  *missing = false;
  const DWORD attributes = GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) {
      *missing = true;
      return {};
    }
  } else if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    return {ProfileError::kNotRegularFile, 0};
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (IsMissingError(error)) {
      *missing = true;
      return {};
    }
    return {ProfileError::kUnreadable, static_cast<int>(error)};
  }
  ProfileStatus status;
  LARGE_INTEGER size;
  if (GetFileType(h) != FILE_TYPE_DISK) {
    status = {ProfileError::kNotRegularFile, 0};
  } else if (!GetFileSizeEx(h, &size)) {
    status = Failed(ProfileError::kUnreadable);
  } else if (static_cast<std::uint64_t>(size.QuadPart) > kMaxProfileFileBytes) {
    status = {ProfileError::kTooLarge, 0};
  }
  CloseHandle(h);
  return status;
}

// The writers' lock of one file: a mutex named after its full path, ASCII
// letters folded as the file system folds them.
class WriterLock {
 public:
  WriterLock() = default;
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  ~WriterLock() {
    if (mutex_ != nullptr) {
      if (held_) ReleaseMutex(mutex_);
      CloseHandle(mutex_);
    }
  }

  ProfileStatus Acquire(const std::string& path) {
    char full[MAX_PATH * 4];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof(full), full, nullptr);
    std::string key = n > 0 && n < sizeof(full) ? std::string(full, n) : path;
    std::uint64_t hash = 1469598103934665603ull;
    for (char c : key) {
      hash ^= static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
      hash *= 1099511628211ull;
    }
    char name[64];
    std::snprintf(name, sizeof(name), "cache-rebuilder.profile.%016llx",
                  static_cast<unsigned long long>(hash));
    mutex_ = CreateMutexA(nullptr, FALSE, name);
    if (mutex_ == nullptr) return Failed(ProfileError::kBusy);
    // A save takes milliseconds; a holder that keeps the lock for longer
    // makes this save fail instead of hang.
    const DWORD waited = WaitForSingleObject(mutex_, 10000);
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
      return {ProfileError::kBusy, 0};
    }
    held_ = true;
    return {};
  }

 private:
  HANDLE mutex_ = nullptr;
  bool held_ = false;
};

// Copies are named "<file>.~<process id>.tmp" and exist only while their
// writer holds the lock; under the lock, any such copy is a leftover.
void RemoveLeftoverCopies(const std::string& target) {
  const size_t slash = target.find_last_of("\\/:");
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((target + ".~*.tmp").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      RemoveFile(dir + found.cFileName);
    }
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

struct Write {
  const char* section;
  const char* key;
  const char* value;
};

// The writes on a copy of `target`, which then replaces it.
ProfileStatus WriteOnCopy(const std::string& target, const Write* writes,
                          size_t count) {
  bool missing = false;
  ProfileStatus status = CheckFile(target, &missing);
  if (!status.ok()) return status;
  WriterLock lock;
  status = lock.Acquire(target);
  if (!status.ok()) return status;
  RemoveLeftoverCopies(target);

  const std::string temp =
      target + ".~" + std::to_string(GetCurrentProcessId()) + ".tmp";
  RemoveFile(temp);
  const DWORD attributes = GetFileAttributesA(target.c_str());
  const bool existed = attributes != INVALID_FILE_ATTRIBUTES;
  // The system writer refuses a read-only file; a rename over it would not,
  // so the refusal has to be ours.
  if (existed && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return {ProfileError::kNotRegularFile, 0};
  }
  if (existed && (attributes & FILE_ATTRIBUTE_READONLY)) {
    return {ProfileError::kNotWritable, ERROR_ACCESS_DENIED};
  }
  if (existed) {
    // Writable in place by this user, or not replaced at all.
    HANDLE probe = CreateFileA(target.c_str(), GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return Failed(ProfileError::kNotWritable);
    CloseHandle(probe);
    if (!CopyFileA(target.c_str(), temp.c_str(), FALSE)) {
      const ProfileStatus failed = Failed(ProfileError::kWriteFailed);
      RemoveFile(temp);
      return failed;
    }
  }
  for (size_t i = 0; i < count; ++i) {
    if (!::WritePrivateProfileStringA(writes[i].section, writes[i].key,
                                      writes[i].value, temp.c_str())) {
      const DWORD error = GetLastError();
      RemoveFile(temp);
      return {error == ERROR_ACCESS_DENIED ? ProfileError::kNotWritable
                                           : ProfileError::kWriteFailed,
              static_cast<int>(error)};
    }
  }
  if (GetFileAttributesA(temp.c_str()) == INVALID_FILE_ATTRIBUTES) {
    return {};  // only deletions from a missing file: nothing to put in place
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
    const ProfileStatus failed = Failed(ProfileError::kWriteFailed);
    RemoveFile(temp);
    return failed;
  }
  return {};
}

}  // namespace

unsigned GetPrivateProfileStringA(const char* section, const char* key,
                                  const char* defaultValue, char* buffer,
                                  unsigned size, const char* fileName) {
  if (buffer == nullptr || size == 0) return 0;
  if (fileName != nullptr && HasDirectory(fileName)) {
    bool missing = false;
    if (!CheckFile(fileName, &missing).ok()) {
      // Never handed to the system reader, which would wait on a pipe or
      // read a device: the result of a missing file instead.
      if (section == nullptr || key == nullptr) {
        buffer[0] = '\0';
        if (size > 1) buffer[1] = '\0';
        return 0;
      }
      std::string fallback = defaultValue ? defaultValue : "";
      while (!fallback.empty() && fallback.back() == ' ') fallback.pop_back();
      const size_t n = fallback.size() < size - 1 ? fallback.size() : size - 1;
      fallback.copy(buffer, n);
      buffer[n] = '\0';
      return static_cast<unsigned>(n);
    }
  }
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
  const Write write{section, key, value};
  return WriteOnCopy(fileName, &write, 1).ok();
}

ProfileStatus GetPrivateProfileEntries(const char* fileName,
                                       std::vector<ProfileEntry>* entries,
                                       unsigned bufferSize) {
  for (ProfileEntry& e : *entries) e.value.clear();
  if (fileName == nullptr || *fileName == '\0' || bufferSize == 0) return {};
  bool missing = false;
  const ProfileStatus status = CheckFile(fileName, &missing);
  if (!status.ok() || missing) return status;
  std::string buffer(bufferSize, '\0');
  // A default no value holds tells a missing key from an empty value.
  static const char kMissing[] = "\x01";
  for (ProfileEntry& e : *entries) {
    const DWORD n = ::GetPrivateProfileStringA(e.section.c_str(), e.key.c_str(), kMissing,
                                               buffer.data(), bufferSize, fileName);
    e.value.assign(buffer.data(), n < bufferSize ? n : 0);
    e.found = e.value != kMissing;
    if (!e.found) e.value.clear();
  }
  return {};
}

ProfileStatus WritePrivateProfileEntries(
    const char* fileName, const std::vector<ProfileEntry>& entries) {
  if (fileName == nullptr || *fileName == '\0') {
    return {ProfileError::kBadName, 0};
  }
  std::vector<Write> writes;
  for (const ProfileEntry& e : entries) {
    writes.push_back({e.section.c_str(), e.key.c_str(), e.value.c_str()});
  }
  if (!HasDirectory(fileName)) {
    for (const Write& w : writes) {
      if (!::WritePrivateProfileStringA(w.section, w.key, w.value, fileName)) {
        return Failed(ProfileError::kWriteFailed);
      }
    }
    return {};
  }
  return WriteOnCopy(fileName, writes.data(), writes.size());
}

bool ProfileFileExists(const Text& file) {
  return GetFileAttributesA(file.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ProfilePathForMessage(const Text& file) {
  // Path bytes are in the ANSI code page; the message is UTF-8.
  const std::string& bytes = file.str();
  const int wide = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(),
                                         static_cast<int>(bytes.size()), nullptr, 0);
  if (wide <= 0) return bytes;
  std::wstring w(static_cast<size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()),
                        w.data(), wide);
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, nullptr, 0,
                                      nullptr, nullptr);
  std::string utf8(static_cast<size_t>(n > 0 ? n : 0), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), wide, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

std::string ProfileSystemErrorText(int systemError) {
  return "system error " + std::to_string(systemError);
}

}  // namespace cr
