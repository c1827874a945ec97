// The settings file "shezhi.ini": the four text fields
// 您的网址, 编辑_延时, 编辑_分页 and 接口地址, each in a section of its own
// whose single key has the section's name ("您的网址", "延时时间",
// "分页数量", "接口地址", as GBK bytes). Values are the field texts,
// unchanged; nothing is validated or converted.
//
// A file written by hand in an editor that saves UTF-8 (with a byte-order
// mark or without) holds the names as UTF-8 bytes, which a GBK reading
// never finds. A file in which none of the four is found in GBK but some
// are in UTF-8 is read as UTF-8, its values converted to the fields' code
// page, and a save writes it in UTF-8 again; every other file is read and
// written in GBK, byte for byte as before.
#ifndef CACHE_REBUILDER_FORM_SETTINGS_H_
#define CACHE_REBUILDER_FORM_SETTINGS_H_

#include <string>
#include <utility>

#include "form/run_context.h"
#include "form/window.h"
#include "text/text.h"

namespace cr {

// Where the settings file is: travels with the form and its runs.
struct SettingsPlace {
  // The file named in place of the default one (the command line's
  // --settings, tests); empty: the default file.
  Text file;
  // The program's directory (Desktop::ProgramDirectory), for the default.
  Text programDirectory;
};

// The settings file's path: the named file when there is one, else
// "shezhi.ini" in the program's directory, or for an installed program in
// the operator's configuration directory (POSIX:
// $XDG_CONFIG_HOME/cache-rebuilder, by default ~/.config/cache-rebuilder;
// Windows: %APPDATA%\cache-rebuilder).
Text SettingsFile(const SettingsPlace& place);

// Creates the operator's configuration directory (mode 0700) when the
// default file lives there, and copies a "shezhi.ini" beside the program
// into it when it has none yet; SaveSettings calls it before writing and
// LoadSettings does the copy before reading, so a move from the portable
// form to an installed one keeps the fields.
void PrepareSettingsDirectory(const SettingsPlace& place);

// The place for a run's context: its settingsFile and its desktop's
// program directory.
SettingsPlace SettingsPlaceOf(const RunContext& context);

// What became of a load or a save. A front end shows `message` (one UTF-8
// line naming the file and the reason) where the operator sees it: the
// window's status bar, the command line's stderr.
struct SettingsResult {
  SettingsResult(bool isOk = true, std::string why = {}, std::string aside = {})
      : ok(isOk), message(std::move(why)), note(std::move(aside)) {}
  bool ok = true;
  std::string message;  // empty when ok
  // Something the operator should know although the load went fine (one
  // UTF-8 line naming the file): a file in which none of the four sections
  // is found, read as GBK or as UTF-8, so the fields start empty.
  std::string note;
};

// The four fields' texts as the file holds them.
struct SettingsFields {
  Text site;          // 您的网址
  Text delay;         // 编辑_延时
  Text pages;         // 编辑_分页
  Text interfaceUrl;  // 接口地址
};

// Fills the four fields from one reading of the file, in the order above,
// replacing the design-time texts; a missing file, section or key gives the
// empty text. Values are read with a 10240-byte buffer, so longer ones are
// cut to 10239 bytes. A file that exists but cannot be read (not a regular
// file, larger than 64 MB, no permission) loads as empty fields and fails.
SettingsResult LoadSettings(Window& window, const SettingsPlace& place);
// The same into `fields`, for a front end without controls.
SettingsResult LoadSettings(SettingsFields* fields, const SettingsPlace& place);

// Writes the four fields' current texts in the order above, all four in one
// replacement of the file, so the file always holds one complete set, even
// with several savers at once; empty fields are written as empty values.
// Other content of the file is kept. On a failure the file is left as it
// was and the result says why; the caller decides whether the run goes
// ahead.
SettingsResult SaveSettings(Window& window, const SettingsPlace& place);
// The same from `fields`.
SettingsResult SaveSettings(const SettingsFields& fields, const SettingsPlace& place);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_SETTINGS_H_
