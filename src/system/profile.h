// Private-profile (INI) files.
//
// GetPrivateProfileStringA and WritePrivateProfileStringA keep the platform
// contracts (section and key names matched ignoring ASCII case, spaces
// around keys and values trimmed, one pair of enclosing quotes dropped on
// read, other content kept in place, CRLF line ends). On POSIX they are our
// own and write the file atomically (a temporary file beside it, then a
// rename), so a crash or a full disk leaves the old file intact.
//
// File names are the platform's own path bytes.
#ifndef CACHE_REBUILDER_SYSTEM_PROFILE_H_
#define CACHE_REBUILDER_SYSTEM_PROFILE_H_

#include "text/text.h"

namespace cr {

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

// Reads with a 10240-byte buffer, so a value is cut to 10239 bytes. Leading
// bytes of 0x20 or below are skipped in the file name, section and key; if
// any of them is then empty the result is empty (not the default).
Text ReadIniValue(const Text& file, const Text& section, const Text& key,
                  const Text& defaultValue = Text());
bool WriteIniValue(const Text& file, const Text& section, const Text& key,
                   const Text& value);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_PROFILE_H_
