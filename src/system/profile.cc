// ReadIniValue and WriteIniValue, and their whole-file forms: the settings
// file's operations over the platform's private-profile functions.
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

bool IsLeadByte(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b >= 0x81 && b <= 0xFE;
}

// A "]" of its own, not the trail byte of a two-byte character.
bool HasBracket(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsLeadByte(s[i]) && i + 1 < s.size()) {
      ++i;
    } else if (s[i] == ']') {
      return true;
    }
  }
  return false;
}

// The name's last byte starts a two-byte character that has no second
// byte. Written out, the byte after it ("]" or "=") would be read as that
// character's second byte, and the name would never be found again; the
// platform's conversion drops such a byte, on reading and on writing.
bool EndsInLoneLeadByte(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (IsLeadByte(s[i])) {
      if (i + 1 == s.size()) return true;
      ++i;
    }
  }
  return false;
}

// A section or key name as a look-up and a write use it: leading control
// bytes skipped, blanks trimmed, and a last byte that starts a two-byte
// character without its second byte dropped (as the platform's reader and
// writer drop it in code page 936, whatever the system's code page).
Text LookupName(const Text& name) {
  const Text skipped = SkipLeadingControls(name);
  std::string_view v = TrimBlanks(skipped.view());
  // Trimming can bare another such byte ("\xD6\t\xD6"): until none is left.
  while (EndsInLoneLeadByte(v)) v = TrimBlanks(v.substr(0, v.size() - 1));
  return Text(v);
}

bool HasLineBreak(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

// A section and key as the reader looks them up, or false when writing
// them would store something that reads back as another structure or under
// another name.
bool WritableNames(const Text& section, const Text& key, const Text& value,
                   std::string* sectionName, std::string* keyName) {
  const Text sectionText = LookupName(section);
  const Text keyText = LookupName(key);
  const std::string_view s = sectionText.view();
  const std::string_view k = keyText.view();
  if (s.empty() || k.empty()) return false;
  if (HasLineBreak(section.view()) || HasLineBreak(key.view()) ||
      HasLineBreak(value.view())) {
    return false;
  }
  if (HasBracket(s)) return false;
  if (k.find('=') != std::string_view::npos || k.front() == ';' ||
      k.front() == '[') {
    return false;
  }
  sectionName->assign(s);
  keyName->assign(k);
  return true;
}

}  // namespace

Text ReadIniValue(const Text& file, const Text& section, const Text& key,
                  const Text& defaultValue) {
  const Text fileName = SkipLeadingControls(file);
  const Text sectionName = LookupName(section);
  const Text keyName = LookupName(key);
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
  return WriteIniValues(file, {IniValue{section, key, value}}).ok();
}

ProfileStatus ReadIniValues(const Text& file, std::vector<IniValue>* values) {
  const Text fileName = SkipLeadingControls(file);
  std::vector<ProfileEntry> entries;
  for (const IniValue& v : *values) {
    entries.push_back({LookupName(v.section).str(), LookupName(v.key).str(),
                       std::string()});
  }
  ProfileStatus status;
  if (!fileName.empty()) {
    status = GetPrivateProfileEntries(fileName.c_str(), &entries,
                                      kValueBufferSize);
  }
  for (size_t i = 0; i < values->size(); ++i) {
    IniValue& v = (*values)[i];
    const bool named = !fileName.empty() && !entries[i].section.empty() &&
                       !entries[i].key.empty();
    v.value = status.ok() && named ? Text(entries[i].value) : Text();
    v.found = status.ok() && named && entries[i].found;
  }
  return status;
}

ProfileStatus WriteIniValues(const Text& file,
                             const std::vector<IniValue>& values) {
  const Text fileName = SkipLeadingControls(file);
  if (fileName.empty()) return {ProfileError::kBadName, 0};
  std::vector<ProfileEntry> entries;
  for (const IniValue& v : values) {
    ProfileEntry e;
    if (!WritableNames(v.section, v.key, v.value, &e.section, &e.key)) {
      return {ProfileError::kBadName, 0};
    }
    e.value = v.value.str();
    entries.push_back(std::move(e));
  }
  return WritePrivateProfileEntries(fileName.c_str(), entries);
}

std::string DescribeProfileStatus(const ProfileStatus& status,
                                  const Text& file) {
  const std::string path = ProfilePathForMessage(file);
  std::string what;
  switch (status.error) {
    case ProfileError::kNone:
      return path + ": saved";
    case ProfileError::kBadName:
      what = "a value holds a line break, or a name cannot be stored so that it "
             "reads back; nothing was saved";
      break;
    case ProfileError::kNotRegularFile:
      what = "not a regular file";
      break;
    case ProfileError::kTooLarge:
      what = "larger than " + std::to_string(kMaxProfileFileBytes >> 20) +
             " MB, not read";
      break;
    case ProfileError::kUnreadable:
      what = "cannot be read";
      break;
    case ProfileError::kNotWritable:
      what = "may not be written by this user; the file was left as it was";
      break;
    case ProfileError::kOwnerNotKept:
      what = "belongs to another user, whose ownership a save would not keep; "
             "the file was left as it was";
      break;
    case ProfileError::kForeignLink:
      what = "a symbolic link that is not, with the file it leads to, owned by the user "
             "running the program; it was not followed and nothing was saved";
      break;
    case ProfileError::kBusy:
      what = "another program kept the file locked; nothing was saved";
      break;
    case ProfileError::kWriteFailed:
      what = "writing the new file failed; the old file was left as it was";
      break;
  }
  if (status.systemError != 0) {
    what += " (" + ProfileSystemErrorText(status.systemError) + ")";
  }
  return path + ": " + what;
}

}  // namespace cr
