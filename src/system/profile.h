// Private-profile (INI) files.
//
// GetPrivateProfileStringA and WritePrivateProfileStringA keep the platform
// contracts (section and key names matched ignoring ASCII case, spaces
// around keys and values trimmed, one pair of enclosing quotes dropped on
// read, other content kept in place, CRLF line ends). On POSIX they are our
// own and write the file atomically (a temporary file beside it, then a
// rename), so a crash or a full disk leaves the old file intact.
//
// The whole-file operations read several keys from one reading of the file
// and write several keys in one replacement of it. Writers of one file are
// serialised by a lock, so concurrent savers never mix their values and
// never lose one another's complete set. Only regular files are read (a
// directory, FIFO or device is refused at once, never opened for a blocking
// read), and a file larger than kMaxProfileFileBytes is not read at all.
//
// File names are the platform's own path bytes.
#ifndef CACHE_REBUILDER_SYSTEM_PROFILE_H_
#define CACHE_REBUILDER_SYSTEM_PROFILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "text/text.h"

namespace cr {

constexpr std::uint64_t kMaxProfileFileBytes = 64ull << 20;

// Copies the value (or `defaultValue` when the file, section or key is
// missing) into `buffer`, cut to size - 1 bytes and NUL-terminated; returns
// the number of bytes copied, without the NUL.
unsigned GetPrivateProfileStringA(const char* section, const char* key,
                                  const char* defaultValue, char* buffer,
                                  unsigned size, const char* fileName);
// Stores key=value in the section, creating file, section and key as
// needed; true on success.
bool WritePrivateProfileStringA(const char* section, const char* key,
                                const char* value, const char* fileName);

// Why a whole-file read or write did not happen. On any failure the file is
// left exactly as it was.
enum class ProfileError {
  kNone,
  kBadName,         // a name or value the file cannot hold so that it reads back
  kNotRegularFile,  // a directory, FIFO, device or socket
  kTooLarge,        // larger than kMaxProfileFileBytes
  kUnreadable,      // exists but cannot be opened or read
  kNotWritable,     // this user may not replace the file (or create one there)
  kOwnerNotKept,    // the replacement could not keep the file's owner or group
  kBusy,            // another writer held the file's lock for too long
  kForeignLink,     // a symbolic link that is not, with what it leads to, this
                    // user's own (POSIX): not followed
  kWriteFailed,     // writing, flushing or renaming the new file failed
};

struct ProfileStatus {
  ProfileError error = ProfileError::kNone;
  int systemError = 0;  // errno or GetLastError() where one applies, else 0
  bool ok() const { return error == ProfileError::kNone; }
};

// One key of a whole-file operation.
struct ProfileEntry {
  std::string section;
  std::string key;
  std::string value;  // stored by a write; set by a read
  bool found = false;  // set by a read: the file holds the key in that section
};

// Sets every entry's value from one reading of the file, cut to
// bufferSize - 1 bytes; a missing file, section or key gives the empty
// value and success.
ProfileStatus GetPrivateProfileEntries(const char* fileName,
                                       std::vector<ProfileEntry>* entries,
                                       unsigned bufferSize);
// Stores every entry, in order, in one replacement of the file, under the
// file's lock; nothing is stored unless all are.
ProfileStatus WritePrivateProfileEntries(
    const char* fileName, const std::vector<ProfileEntry>& entries);

// Reads with a 10240-byte buffer, so a value is cut to 10239 bytes. Leading
// bytes of 0x20 or below are skipped in the file name, section and key; if
// any of them is then empty the result is empty (not the default).
Text ReadIniValue(const Text& file, const Text& section, const Text& key,
                  const Text& defaultValue = Text());
// Names are taken as ReadIniValue and the platform's reader take them
// (leading control bytes skipped, blanks trimmed, a last byte that starts a
// two-byte character without its second byte dropped), so a value written
// under a name is read back under the same name. Refused (false, file
// untouched): an empty name, a line break anywhere, a "]" of its own in the
// section, a "=" in the key or a key that reads as a comment or a header.
bool WriteIniValue(const Text& file, const Text& section, const Text& key,
                   const Text& value);

// One key of ReadIniValues / WriteIniValues.
struct IniValue {
  Text section;
  Text key;
  Text value;
  bool found = false;  // set by ReadIniValues: the file holds the key
};

// Each value as ReadIniValue would read it with no default, all from one
// reading of the file. On a failure every value is empty.
ProfileStatus ReadIniValues(const Text& file, std::vector<IniValue>* values);
// All values in one replacement of the file, with WriteIniValue's rules for
// every one of them; a refused name refuses the whole write.
ProfileStatus WriteIniValues(const Text& file,
                             const std::vector<IniValue>& values);

// True when something exists at `file` (a file, a directory, a link).
bool ProfileFileExists(const Text& file);

// One line for the operator, UTF-8: what failed and why, naming the file.
std::string DescribeProfileStatus(const ProfileStatus& status,
                                  const Text& file);

// Platform parts of DescribeProfileStatus.
std::string ProfilePathForMessage(const Text& file);
std::string ProfileSystemErrorText(int systemError);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_PROFILE_H_
