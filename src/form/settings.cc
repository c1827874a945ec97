// Loading and saving the four text fields in the settings file.
#include "form/settings.h"

#include "system/codepage.h"
#include "system/desktop.h"
#include "system/profile.h"

namespace cr {

namespace {

struct Setting {
  const char* nameUtf8;  // section and key
  Control field;
};

// The order of the file's sections.
constexpr Setting kSettings[] = {
    {"您的网址", Control::您的网址},
    {"延时时间", Control::编辑_延时},
    {"分页数量", Control::编辑_分页},
    {"接口地址", Control::接口地址},
};

Text g_override;

}  // namespace

Text SettingsFile() {
  if (!g_override.empty()) return g_override;
  return ProgramDirectory() + PathSeparator() + "shezhi.ini";
}

void SetSettingsFileOverride(const Text& path) { g_override = path; }

void LoadSettings(Window& window) {
  for (const Setting& s : kSettings) {
    Text name = Utf8ToText(s.nameUtf8);
    window.SetControlText(s.field, ReadIniValue(SettingsFile(), name, name));
  }
}

void SaveSettings(Window& window) {
  for (const Setting& s : kSettings) {
    Text name = Utf8ToText(s.nameUtf8);
    // A failed write leaves the run to go ahead with the fields as they are.
    WriteIniValue(SettingsFile(), name, name, window.GetControlText(s.field));
  }
}

}  // namespace cr
