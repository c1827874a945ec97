// Where the program keeps the operator's own files.
//
// A portable program (a build tree, an unpacked archive, a copy somewhere
// the operator can write) keeps them beside itself. An installed program
// lives in a shared directory that is not the operator's to write, so it
// keeps them in the operator's own directory instead:
//   POSIX    $XDG_CONFIG_HOME/NAME, or ~/.config/NAME;
//   Windows  %APPDATA%\NAME.
#ifndef CACHE_REBUILDER_SYSTEM_USER_FILES_H_
#define CACHE_REBUILDER_SYSTEM_USER_FILES_H_

#include <string>

#include "text/text.h"

namespace cr {

// The directory for the files of program `name` running from
// `programDirectory` (as ProgramDirectory() gives it), without a trailing
// separator; the empty text when they stay beside the program.
Text UserFilesDirectory(const Text& programDirectory, const char* name);

// The POSIX rule behind UserFilesDirectory, with its inputs spelt out. The
// program counts as installed when no build-tree marker (CMakeCache.txt)
// lies beside it and either `programDirectory` is `installedBindir` (both
// resolved, so symbolic links and "/bin" -> "/usr/bin" agree) or it is the
// bin directory of an installed layout under any prefix: PREFIX/bin with
// the manual page the install puts beside it, PREFIX/share/man/man1/
// NAME.1.gz or NAME-gui.1.gz. Then the result is `xdgConfigHome`/NAME when
// that is an absolute path, else `home`/.config/NAME when `home` is an
// absolute path, else empty. nullptr stands for an unset variable;
// `installedBindir` empty means no directory was compiled in.
std::string ChooseUserFilesDirectory(const std::string& programDirectory,
                                     const std::string& installedBindir, const char* xdgConfigHome,
                                     const char* home, const char* name);

// The Windows rule behind UserFilesDirectory. The program counts as
// installed when `programDirectory` is `recordedDirectory` (the folder the
// installer recorded; compared without regard to case, "/" or "\" and a
// trailing separator) or when it cannot write to `programDirectory`. Then
// the result is `appData`\NAME when `appData` is an absolute path
// ("X:\..." or "\\server\..."), else empty.
std::string ChooseWindowsUserFilesDirectory(const std::string& programDirectory,
                                            const std::string& recordedDirectory,
                                            bool programDirectoryWritable,
                                            const std::string& appData, const char* name);

// Makes `directory` and any missing parents, each one it creates with
// access for its owner only (mode 0700 on POSIX). True when `directory` is
// a directory afterwards.
bool MakePrivateDirectory(const Text& directory);

// Carries the operator's file `fileName` over from beside the program into
// `userDirectory` (made when missing), byte for byte, when it lies beside
// the program and `userDirectory` has none yet, so that a move from the
// portable form to an installed one loses nothing. The file beside the
// program stays; an existing file in `userDirectory` is never replaced.
// Does nothing when `userDirectory` is empty. True when `userDirectory`
// holds the file afterwards.
bool AdoptFileBesideProgram(const Text& programDirectory, const Text& userDirectory,
                            const char* fileName);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_USER_FILES_H_
