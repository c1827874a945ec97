// Loading and saving the four text fields in the settings file.
#include "form/settings.h"

#include <vector>

#include "system/codepage.h"
#include "system/desktop.h"
#include "system/profile.h"
#include "system/user_files.h"

namespace cr {

namespace {

struct Setting {
  const char* nameUtf8;  // section and key
  Control field;
  Text SettingsFields::*member;
};

// The order of the file's sections.
const Setting kSettings[] = {
    {"您的网址", Control::您的网址, &SettingsFields::site},
    {"延时时间", Control::编辑_延时, &SettingsFields::delay},
    {"分页数量", Control::编辑_分页, &SettingsFields::pages},
    {"接口地址", Control::接口地址, &SettingsFields::interfaceUrl},
};

constexpr char kProgramName[] = "cache-rebuilder";
constexpr char kFileName[] = "shezhi.ini";

// The directory of the default file: beside the program, or for an
// installed program the operator's configuration directory.
Text SettingsDirectory(const SettingsPlace& place) {
  const Text user = UserFilesDirectory(place.programDirectory, kProgramName);
  return user.empty() ? place.programDirectory : user;
}

// An installed program whose operator has no file of its own yet takes
// over the one beside it (left there by the portable form).
void AdoptSettingsBesideProgram(const SettingsPlace& place) {
  if (!place.file.empty()) return;
  AdoptFileBesideProgram(place.programDirectory,
                         UserFilesDirectory(place.programDirectory, kProgramName), kFileName);
}

}  // namespace

Text SettingsFile(const SettingsPlace& place) {
  if (!place.file.empty()) return place.file;
  return SettingsDirectory(place) + PathSeparator() + kFileName;
}

void PrepareSettingsDirectory(const SettingsPlace& place) {
  if (!place.file.empty()) return;
  AdoptSettingsBesideProgram(place);
  const Text user = UserFilesDirectory(place.programDirectory, kProgramName);
  if (!user.empty()) MakePrivateDirectory(user);
}

SettingsPlace SettingsPlaceOf(const RunContext& context) {
  // A named file needs no program directory, and finding it costs a
  // system call at every start.
  if (!context.settingsFile.empty()) return SettingsPlace{context.settingsFile, Text()};
  return SettingsPlace{context.settingsFile, DesktopOf(context).ProgramDirectory()};
}


namespace {

// The code page a settings file's names and values are in.
enum class FileEncoding { kGbk, kUtf8 };

// The four keys under their names in `encoding`, with the values of
// `fields` (converted) when given.
std::vector<IniValue> SettingEntries(FileEncoding encoding, const SettingsFields* fields) {
  std::vector<IniValue> values;
  for (const Setting& s : kSettings) {
    const Text name = encoding == FileEncoding::kGbk ? Utf8ToText(s.nameUtf8) : Text(s.nameUtf8);
    Text value;
    if (fields != nullptr) {
      value = encoding == FileEncoding::kGbk ? fields->*s.member : Text(TextToUtf8(fields->*s.member));
    }
    values.push_back({name, name, value});
  }
  return values;
}

struct FileReading {
  ProfileStatus status;
  bool found = false;  // some of the four keys are in the file
  FileEncoding encoding = FileEncoding::kGbk;
  SettingsFields fields;
};

// Reads the four fields, in GBK unless none of them is found that way and
// some are in UTF-8.
FileReading ReadSettingsFile(const Text& file) {
  FileReading reading;
  for (const FileEncoding encoding : {FileEncoding::kGbk, FileEncoding::kUtf8}) {
    std::vector<IniValue> values = SettingEntries(encoding, nullptr);
    reading.status = ReadIniValues(file, &values);
    if (!reading.status.ok()) return reading;
    bool found = false;
    for (const IniValue& v : values) found = found || v.found;
    if (!found) continue;
    reading.found = true;
    reading.encoding = encoding;
    for (size_t i = 0; i < values.size(); ++i) {
      reading.fields.*kSettings[i].member =
          encoding == FileEncoding::kGbk ? values[i].value : Utf8ToText(values[i].value.view());
    }
    break;
  }
  return reading;
}

}  // namespace

SettingsResult LoadSettings(SettingsFields* fields, const SettingsPlace& place) {
  AdoptSettingsBesideProgram(place);
  const Text file = SettingsFile(place);
  const FileReading reading = ReadSettingsFile(file);
  *fields = reading.fields;
  if (!reading.status.ok()) return {false, DescribeProfileStatus(reading.status, file), {}};
  SettingsResult result;
  if (!reading.found && ProfileFileExists(file)) {
    result.note = ProfilePathForMessage(file) +
                  ": none of the sections 您的网址, 延时时间, 分页数量, 接口地址 is in it, "
                  "read as GBK or as UTF-8; the fields start empty";
  }
  return result;
}

SettingsResult LoadSettings(Window& window, const SettingsPlace& place) {
  SettingsFields fields;
  const SettingsResult result = LoadSettings(&fields, place);
  for (const Setting& s : kSettings) window.SetControlText(s.field, fields.*s.member);
  return result;
}

SettingsResult SaveSettings(const SettingsFields& fields, const SettingsPlace& place) {
  // A directory that cannot be made shows as the write's failure below.
  PrepareSettingsDirectory(place);
  const Text file = SettingsFile(place);
  // The file keeps the code page it was found in; a new one, or one that
  // holds none of the four, is GBK.
  const FileReading reading = ReadSettingsFile(file);
  const FileEncoding encoding = reading.found ? reading.encoding : FileEncoding::kGbk;
  const ProfileStatus status = WriteIniValues(file, SettingEntries(encoding, &fields));
  if (status.ok()) return {};
  return {false, DescribeProfileStatus(status, file)};
}

SettingsResult SaveSettings(Window& window, const SettingsPlace& place) {
  SettingsFields fields;
  for (const Setting& s : kSettings) fields.*s.member = window.GetControlText(s.field);
  return SaveSettings(fields, place);
}

}  // namespace cr
