// Report files on Windows: a temporary file flushed and moved over the old
// one, and logs opened for appending only.
#include "system/files.h"

#include <windows.h>

#include <algorithm>
#include <ctime>

namespace cr {

// Backs the file operations of system/files.h with Win32 calls: replacing documents, appending log
// lines and keeping scratch data. A replacement goes through a temporary file in the target's
// directory, and only a completed, flushed one is moved onto the target. The two classes hold
// their HANDLE as an integer, where -1 means closed, and must be opened before they are used.
// Failures that carry a message mostly pass through one helper that reads the thread's last error,
// so cleanup must not disturb that code first.
bool LocalCalendar(std::time_t t, std::tm* out) { return localtime_s(out, &t) == 0; }

namespace {

// Reads GetLastError() itself, so call it before anything else can change that code. It returns
// false so that a caller can report and leave in one statement; a failed open gives text such as
// "cannot open run.log (error 5)".
bool Fail(std::string* error, const std::string& what, const std::string& path) {
  if (error != nullptr) {
    *error = what + " " + path + " (error " + std::to_string(GetLastError()) + ")";
  }
  return false;
}

}  // namespace

bool ReplaceFileContents(const std::string& path, const std::string& bytes,
                         std::string* error) {
  return ReplaceFileContentsWith(
      path, [&bytes](const ByteSink& sink) { return sink(bytes); }, error);
}

bool ReplaceFileContentsWith(const std::string& path,
                             const std::function<bool(const ByteSink&)>& produce,
                             std::string* error) {
  if (path.empty()) return Fail(error, "cannot write", "''");
  // For "out.json" in process 412 this gives "out.json.~412.tmp". Being in the same directory
  // keeps the final move a rename within one volume.
  const std::string temp = path + ".~" + std::to_string(GetCurrentProcessId()) + ".tmp";
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, "cannot create a temporary file for", path);
  // Cleared so that a code still zero after `produce` means that it gave up without a system
  // error.
  SetLastError(ERROR_SUCCESS);
  bool ok = produce([h](std::string_view part) {
    DWORD written = 0;
    return part.empty() ||
           (WriteFile(h, part.data(), static_cast<DWORD>(part.size()), &written, nullptr) &&
            written == part.size());
  });
  // A document its maker could not finish is no write error of ours.
  if (!ok && GetLastError() == ERROR_SUCCESS) SetLastError(ERROR_WRITE_FAULT);
  ok = ok && FlushFileBuffers(h);
  // Kept because CloseHandle may change the code. The handle must be closed before the move, as it
  // was opened without sharing.
  const DWORD savedError = GetLastError();
  CloseHandle(h);
  if (ok) {
    ok = MoveFileExA(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != FALSE;
  } else {
    SetLastError(savedError);
  }
  if (!ok) {
    // Saved across DeleteFileA, so the message names the failure and not the outcome of the
    // cleanup.
    const DWORD e = GetLastError();
    DeleteFileA(temp.c_str());
    SetLastError(e);
    return Fail(error, "cannot write", path);
  }
  return true;
}

bool CanReplaceFile(const std::string& path, std::string* error) {
  if (path.empty()) return Fail(error, "cannot write", "''");
  const DWORD attributes = GetFileAttributesA(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing file would pass
  // for a directory. A missing target is acceptable here.
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return Fail(error, "cannot write", path);
  }
  const std::string temp = path + ".~" + std::to_string(GetCurrentProcessId()) + ".probe";
  // Closing the handle removes the probe; CREATE_NEW keeps it from opening, and then deleting, a
  // file that already has this name.
  HANDLE h = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, "cannot create a file beside", path);
  CloseHandle(h);
  return true;
}

AppendOnlyFile::~AppendOnlyFile() { Close(); }

bool AppendOnlyFile::Open(const std::string& path, std::string* error) {
  // Drops a file opened earlier, so a failed Open leaves the object closed.
  Close();
  // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end
  // of the file, as one piece, whoever else appends.
  HANDLE h = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(error, "cannot open", path);
  handle_ = reinterpret_cast<intptr_t>(h);
  return true;
}

bool AppendOnlyFile::is_open() const { return handle_ != -1; }

bool AppendOnlyFile::AppendLine(const std::string& line, std::string* error) {
  if (handle_ == -1) {
    if (error != nullptr) *error = "the log file is not open";
    return false;
  }
  const std::string bytes = line + "\n";
  DWORD written = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data(),
                 static_cast<DWORD>(bytes.size()), &written, nullptr)) {
    return Fail(error, "cannot append to", "the log file");
  }
  // The rest is not sent in a second write, which could land after another process's line.
  if (written != bytes.size()) {
    if (error != nullptr) *error = "the log file took only part of a line (disk full?)";
    return false;
  }
  return true;
}

void AppendOnlyFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

ScratchFile::~ScratchFile() { Close(); }

bool ScratchFile::Create(const std::string& directory, std::string* error) {
  Close();
  const std::string dir = directory.empty() ? std::string(".") : directory;
  // A name of this process and a counter; the system deletes the file when
  // its handle closes, also when the process is ended.
  static LONG counter = 0;
  // Each try takes a fresh number, and only a name already in use leads to another try; other
  // errors end the loop at once.
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = dir + "\\.scratch-" + std::to_string(GetCurrentProcessId()) + "-" +
                             std::to_string(InterlockedIncrement(&counter));
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_HIDDEN |
                               FILE_FLAG_DELETE_ON_CLOSE,
                           nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      handle_ = reinterpret_cast<intptr_t>(h);
      return true;
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  return Fail(error, "cannot make a scratch file in", dir);
}

bool ScratchFile::is_open() const { return handle_ != -1; }

bool ScratchFile::WriteAt(uint64_t offset, std::string_view bytes) {
  if (handle_ == -1) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // The position travels with the call, split into two 32-bit halves: offset 0x140000000 becomes
    // Offset 0x40000000 and OffsetHigh 1.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((offset + done) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    // A DWORD cannot hold every size_t, so large data goes in pieces of at most 1 GiB: 2.5 GiB
    // takes at least three writes.
    const DWORD part = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(reinterpret_cast<HANDLE>(handle_), bytes.data() + done, part, &written, &at) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return true;
}

bool ScratchFile::ReadAt(uint64_t offset, size_t size, char* out) const {
  if (handle_ == -1) return false;
  size_t done = 0;
  while (done < size) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((offset + done) & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>((offset + done) >> 32);
    const DWORD part = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
    DWORD read = 0;
    // Reading nothing means the end of the file came before `size` bytes. `out` may then already
    // hold the earlier pieces.
    if (!ReadFile(reinterpret_cast<HANDLE>(handle_), out + done, part, &read, &at) || read == 0) {
      return false;
    }
    done += read;
  }
  return true;
}

// Closing also deletes the file, because Create opened it with FILE_FLAG_DELETE_ON_CLOSE.
// Resetting the field makes a second call, such as the destructor's, harmless.
void ScratchFile::Close() {
  if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
  handle_ = -1;
}

}  // namespace cr
