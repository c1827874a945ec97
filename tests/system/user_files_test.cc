// Where the Windows programs keep the operator's files: beside themselves
// when portable, in %APPDATA% when installed or kept from writing there.
#include <string>

#include <gtest/gtest.h>

#include "system/user_files.h"

namespace cr {
namespace {

// The paths are plain strings and writability is a flag, so the test needs none of these folders
// to exist. A program that is in the recorded folder, or cannot write its own, gets a folder under
// APPDATA; otherwise the result is empty, as it also is when APPDATA is no absolute path.
TEST(WindowsUserFilesTest, InstalledOrReadOnlyProgramsUseAppData) {
  const std::string appData = "C:\\Users\\op\\AppData\\Roaming";
  const std::string want = appData + "\\cache-rebuilder";
  struct Case {
    const char* what;
    const char* program;
    // Empty when no installed folder is recorded; then writable alone decides.
    const char* recorded;
    bool writable;
    std::string appData;
    std::string want;
  };
  // The recorded folder is compared as a whole path: C:\Program Files is not taken for C:\Program
  // Files\cache-rebuilder, though it is a prefix of it. C:Roaming names a drive but depends on
  // that drive's current directory, so it counts as relative.
  const Case kCases[] = {
      {"portable in a writable folder", "D:\\tools\\cr", "", true, appData, ""},
      {"portable, another folder recorded", "D:\\tools\\cr", "C:\\Program Files\\cache-rebuilder",
       true, appData, ""},
      {"the recorded folder", "C:\\Program Files\\cache-rebuilder",
       "C:\\Program Files\\cache-rebuilder", false, appData, want},
      {"the recorded folder, even when writable", "D:\\cr", "D:\\cr", true, appData, want},
      {"recorded with other case, slashes and a trailing separator",
       "c:\\program files\\Cache-Rebuilder", "C:/Program Files/cache-rebuilder\\", true, appData,
       want},
      {"a folder it cannot write", "C:\\Windows", "", false, appData, want},
      {"a parent of the recorded folder", "C:\\Program Files", "C:\\Program Files\\cache-rebuilder",
       true, appData, ""},
      {"APPDATA with a trailing separator", "C:\\Windows", "", false, appData + "\\", want},
      {"APPDATA on a network share", "C:\\Windows", "", false, "\\\\srv\\home\\op",
       "\\\\srv\\home\\op\\cache-rebuilder"},
      {"no APPDATA", "C:\\Windows", "", false, "", ""},
      {"a relative APPDATA", "C:\\Windows", "", false, "Roaming", ""},
      {"a drive-relative APPDATA", "C:\\Windows", "", false, "C:Roaming", ""},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(ChooseWindowsUserFilesDirectory(c.program, c.recorded, c.writable, c.appData,
                                              "cache-rebuilder"),
              c.want)
        << c.what;
  }
}

}  // namespace
}  // namespace cr
