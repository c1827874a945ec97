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
  return SettingsPlace{context.settingsFile, DesktopOf(context).ProgramDirectory()};
}

SettingsResult LoadSettings(SettingsFields* fields, const SettingsPlace& place) {
  AdoptSettingsBesideProgram(place);
  const Text file = SettingsFile(place);
  std::vector<IniValue> values;
  for (const Setting& s : kSettings) {
    const Text name = Utf8ToText(s.nameUtf8);
    values.push_back({name, name, Text()});
  }
  const ProfileStatus status = ReadIniValues(file, &values);
  for (size_t i = 0; i < values.size(); ++i) {
    fields->*kSettings[i].member = values[i].value;
  }
  if (status.ok()) return {};
  return {false, DescribeProfileStatus(status, file)};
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
  std::vector<IniValue> values;
  for (const Setting& s : kSettings) {
    const Text name = Utf8ToText(s.nameUtf8);
    values.push_back({name, name, fields.*s.member});
  }
  const ProfileStatus status = WriteIniValues(file, values);
  if (status.ok()) return {};
  return {false, DescribeProfileStatus(status, file)};
}

SettingsResult SaveSettings(Window& window, const SettingsPlace& place) {
  SettingsFields fields;
  for (const Setting& s : kSettings) fields.*s.member = window.GetControlText(s.field);
  return SaveSettings(fields, place);
}

}  // namespace cr
