// Files the program writes besides its settings: whole documents replaced
// atomically (a run report) and append-only logs shared by processes, and
// the local wall-clock time those files carry.
//
// Paths are the platform's own path bytes, as the command line got them.
#ifndef CACHE_REBUILDER_SYSTEM_FILES_H_
#define CACHE_REBUILDER_SYSTEM_FILES_H_

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

namespace cr {

// Replaces (or creates) `path` with `bytes`: written to a temporary file in
// the same directory, flushed to disk and renamed over the old one, so a
// reader sees the old document or the new one, never a part. False with
// `*error` (UTF-8, for the operator) set when that fails; the old file is
// then untouched and no temporary file is left behind.
bool ReplaceFileContents(const std::string& path, const std::string& bytes,
                         std::string* error);

// Takes the next bytes of a document; false once they could not be written.
using ByteSink = std::function<bool(std::string_view)>;
// The same for a document made while it is written: `produce` hands its
// bytes to the sink in parts (a large report need not be held whole) and
// returns false when the sink failed or it could not finish. Nothing of a
// document that was not finished replaces the old file.
bool ReplaceFileContentsWith(const std::string& path,
                             const std::function<bool(const ByteSink&)>& produce,
                             std::string* error);

// True when ReplaceFileContents(path, ...) can be expected to work: `path`
// is not a directory and a temporary file can be made beside it (it is
// removed again). Changes nothing; false with `*error` set.
bool CanReplaceFile(const std::string& path, std::string* error);

// A file opened for appending. Each AppendLine is one write of the whole
// line at the end of the file, so lines of several processes sharing the
// file never interleave within a line.
class AppendOnlyFile {
 public:
  AppendOnlyFile() = default;
  ~AppendOnlyFile();
  AppendOnlyFile(const AppendOnlyFile&) = delete;
  AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

  // Opens (creating when missing) `path`. False with `*error` set.
  bool Open(const std::string& path, std::string* error);
  bool is_open() const;
  // Appends `line` and a "\n" in one write. False with `*error` set when
  // the file is not open or the write fails or is short.
  bool AppendLine(const std::string& line, std::string* error);
  void Close();

 private:
  intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 when closed
};

// A file of scratch data a process keeps on disk instead of in memory: made
// in a given directory under a name of its own, unseen by other programs
// where the system allows (on POSIX it has no name once made), and gone
// when it is closed or the process ends. Reads and writes name their place.
class ScratchFile {
 public:
  ScratchFile() = default;
  ~ScratchFile();
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  // Makes the file in `directory`. False with `*error` set.
  bool Create(const std::string& directory, std::string* error);
  bool is_open() const;
  // Writes all of `bytes` at `offset`; false when that fails or is short.
  bool WriteAt(uint64_t offset, std::string_view bytes);
  // Reads exactly `size` bytes from `offset` into `out`; false when fewer
  // are there or the read fails.
  bool ReadAt(uint64_t offset, size_t size, char* out) const;
  void Close();

 private:
  intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 when closed
};

// The broken-down local time of `t`; false when the system cannot give it.
bool LocalCalendar(std::time_t t, std::tm* out);

// `t` in local time as ISO 8601 with the offset from UTC:
// "2026-12-24T08:02:13+08:00", or with `millis` "2026-12-24T08:02:13.042+08:00".
std::string LocalIsoTime(std::chrono::system_clock::time_point t, bool millis = false);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_FILES_H_
