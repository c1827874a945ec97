// Where the program keeps the operator's own files.
//
// A program run from where it was built, and every Windows build, keeps
// them beside itself. An installed POSIX program lives in a shared,
// read-only directory, so it keeps them in the operator's configuration
// directory instead: $XDG_CONFIG_HOME/NAME, or ~/.config/NAME.
#ifndef CACHE_REBUILDER_SYSTEM_USER_FILES_H_
#define CACHE_REBUILDER_SYSTEM_USER_FILES_H_

#include <string>

#include "text/text.h"

namespace cr {

// The directory for the files of program `name` running from
// `programDirectory` (as ProgramDirectory() gives it), without a trailing
// separator; the empty text when they stay beside the program.
Text UserFilesDirectory(const Text& programDirectory, const char* name);

// The rule behind UserFilesDirectory, with its inputs spelt out. The
// program counts as installed when `programDirectory` is `installedBindir`
// (both resolved, so symbolic links and "/bin" -> "/usr/bin" agree) and no
// build-tree marker (CMakeCache.txt) lies beside it. Then the result is
// `xdgConfigHome`/NAME when that is an absolute path, else `home`/.config/
// NAME when `home` is an absolute path, else empty. nullptr stands for an
// unset variable; `installedBindir` empty means never installed.
std::string ChooseUserFilesDirectory(const std::string& programDirectory,
                                     const std::string& installedBindir, const char* xdgConfigHome,
                                     const char* home, const char* name);

// Makes `directory` and any missing parents, each one it creates with
// access for its owner only (mode 0700). True when `directory` is a
// directory afterwards.
bool MakePrivateDirectory(const Text& directory);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_USER_FILES_H_
