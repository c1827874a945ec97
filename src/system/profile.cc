// ReadIniValue and WriteIniValue: the settings file's two operations over
// the platform's private-profile functions.
#include "system/profile.h"

#include <string_view>

namespace cr {

namespace {

constexpr unsigned kValueBufferSize = 10240;

// Leading spaces and control characters are not part of a name.
Text SkipLeadingControls(const Text& text) {
  std::string_view v = text.view();
  while (!v.empty() && static_cast<unsigned char>(v.front()) <= 0x20) {
    v.remove_prefix(1);
  }
  return Text(v);
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A "]" of its own, not the trail byte of a two-byte character.
bool HasBracket(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x81 && b <= 0xFE && i + 1 < s.size()) {
      ++i;
    } else if (s[i] == ']') {
      return true;
    }
  }
  return false;
}

bool HasLineBreak(const Text& text) {
  return text.view().find_first_of("\r\n") != std::string_view::npos;
}

}  // namespace

Text ReadIniValue(const Text& file, const Text& section, const Text& key,
                  const Text& defaultValue) {
  const Text fileName = SkipLeadingControls(file);
  const Text sectionName = SkipLeadingControls(section);
  const Text keyName = SkipLeadingControls(key);
  if (fileName.empty() || sectionName.empty() || keyName.empty()) return Text();

  char buffer[kValueBufferSize];
  const unsigned n =
      GetPrivateProfileStringA(sectionName.c_str(), keyName.c_str(),
                               defaultValue.c_str(), buffer, sizeof(buffer),
                               fileName.c_str());
  return Text(std::string_view(buffer, n < sizeof(buffer) ? n : 0));
}

bool WriteIniValue(const Text& file, const Text& section, const Text& key,
                   const Text& value) {
  // A line break in any part, a "]" in the section, a "=" in the key or a
  // key that reads as a comment or a header would write lines that read
  // back as something else; the file is left alone instead, whichever
  // platform's writer is underneath.
  const std::string_view keyName = TrimBlanks(key.view());
  if (HasLineBreak(section) || HasLineBreak(key) || HasLineBreak(value) ||
      HasBracket(section.view()) || keyName.empty() ||
      keyName.find('=') != std::string_view::npos || keyName.front() == ';' ||
      keyName.front() == '[') {
    return false;
  }
  return WritePrivateProfileStringA(section.c_str(), key.c_str(),
                                    value.c_str(), file.c_str());
}

}  // namespace cr
