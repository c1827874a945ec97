// Reading site files: TOML through toml++ (header-only, without
// exceptions), settings files through the profile reader.
#include "form/site_file.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>

// Has to stand before the include, as toml++ reads it there. Set to 0, toml::parse returns a
// result to be tested instead of throwing, which ParseTomlSite relies on.
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include "form/continuous.h"
#include "form/sitemap_source.h"
#include "system/codepage.h"
#include "system/profile.h"

namespace cr {

namespace {

constexpr size_t kLongestUserAgent = 1000;
constexpr int kMostRetries = 100;
// The limit itself is still accepted: a file of 1048576 bytes is read, one byte more is refused.
constexpr std::int64_t kLargestSiteFile = 1024 * 1024;

// Paths are UTF-8 here, whatever the platform's own form of them.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// The way back from PathOf. u8string() has a character type of its own in C++20, so the bytes are
// copied over one by one into a plain string.
std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string s = path.u8string();
  return std::string(s.begin(), s.end());
}

int LineOf(const toml::node& node) { return static_cast<int>(node.source().begin.line); }

// Collects the errors of one file, each with the file's path.
class Errors {
 public:
  // `out` is borrowed, has to outlive this object and may already hold entries. That is why errors
  // are counted here and not taken from the size of the list.
  Errors(const std::string& path, std::vector<SiteFileError>* out) : path_(path), out_(out) {}
  void Add(int line, const std::string& key, const std::string& message) {
    out_->push_back(SiteFileError{path_, line, key, message});
    // ReadSchedule compares this count before and after a table to learn whether that table
    // failed, and ParseTomlSite uses the final count as its verdict.
    ++count_;
  }
  int count() const { return count_; }

 private:
  std::string path_;
  std::vector<SiteFileError>* out_;
  int count_ = 0;
};

std::string TypeName(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "a string";
    case toml::node_type::integer: return "an integer";
    case toml::node_type::floating_point: return "a number with a fraction";
    case toml::node_type::boolean: return "true or false";
    case toml::node_type::array: return "an array";
    case toml::node_type::table: return "a table";
    default: return "a date or time";
  }
}

bool StartsWithHttp(const std::string& s) {
  std::string head = s.substr(0, 8);
  for (char& c : head) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return head.rfind("http://", 0) == 0 || head.rfind("https://", 0) == 0;
}

// Reads the keys of one TOML table into a site or a schedule.
class TableReader {
 public:
  // The prefix is put before every key reported: with "schedule[2]." an error in `every` is listed
  // as "schedule[2].every". The site's own keys use an empty prefix.
  TableReader(Errors& errors, std::string prefix) : errors_(errors), prefix_(std::move(prefix)) {}

  // The line comes from the node passed in, so for an array the error points at the item and not
  // at the key.
  void Fail(const toml::node& node, const std::string& key, const std::string& message) {
    errors_.Add(LineOf(node), prefix_ + key, message);
  }
  void WrongType(const toml::node& node, const std::string& key, const char* wanted) {
    Fail(node, key, std::string("expected ") + wanted + ", got " + TypeName(node));
  }

  // A string the window could hold: no line break, every character in
  // code page 936 (TOML is UTF-8 already).
  std::optional<Text> TextValue(const toml::node& node, const std::string& key) {
    const auto* s = node.as_string();
    if (s == nullptr) {
      WrongType(node, key, "a string");
      return std::nullopt;
    }
    const std::string& value = s->get();
    if (value.find_first_of("\r\n") != std::string::npos) {
      Fail(node, key, "the value must not contain a line break");
      return std::nullopt;
    }
    if (value.find('\0') != std::string::npos) {
      Fail(node, key, "the value must not contain a NUL character");
      return std::nullopt;
    }
    Text text = Utf8ToText(value);
    // The value is converted and converted back, and a difference shows that a character was lost
    // or replaced on the way. Comparing the whole string spares a table of what the code page
    // holds.
    if (TextToUtf8(text) != value) {
      Fail(node, key, "the value has characters that code page 936 cannot hold");
      return std::nullopt;
    }
    return text;
  }

  // Adds the scheme test to the checks of TextValue. Only `interface` allows an empty address; for
  // `site` and `sitemap` an empty value fails the scheme test like any other text.
  std::optional<Text> AddressValue(const toml::node& node, const std::string& key,
                                   bool emptyAllowed) {
    std::optional<Text> text = TextValue(node, key);
    if (!text) return std::nullopt;
    if (text->empty() && emptyAllowed) return text;
    if (!StartsWithHttp(TextToUtf8(*text))) {
      Fail(node, key, "expected an http:// or https:// address, got '" + TextToUtf8(*text) + "'");
      return std::nullopt;
    }
    return text;
  }

  // Both ends of the range are allowed. `what` names the unit or the thing counted and appears
  // only in the error message.
  std::optional<std::int64_t> IntegerValue(const toml::node& node, const std::string& key,
                                           std::int64_t least, std::int64_t most,
                                           const char* what) {
    const auto* i = node.as_integer();
    if (i == nullptr) {
      WrongType(node, key, "an integer");
      return std::nullopt;
    }
    const std::int64_t value = i->get();
    if (value < least || value > most) {
      Fail(node, key, std::string("expected ") + what + " from " + std::to_string(least) +
                          " to " + std::to_string(most) + ", got " + std::to_string(value));
      return std::nullopt;
    }
    return value;
  }

  std::optional<bool> BoolValue(const toml::node& node, const std::string& key) {
    const auto* b = node.as_boolean();
    if (b == nullptr) {
      WrongType(node, key, "true or false");
      return std::nullopt;
    }
    return b->get();
  }

  // The result is the `wholeSite` flag: true for "all", false for "today". The words have to match
  // exactly, capitals included.
  std::optional<bool> ModeValue(const toml::node& node, const std::string& key) {
    const auto* s = node.as_string();
    if (s == nullptr) {
      WrongType(node, key, "\"today\" or \"all\"");
      return std::nullopt;
    }
    if (s->get() == "all") return true;
    if (s->get() == "today") return false;
    Fail(node, key, "expected \"today\" or \"all\", got \"" + s->get() + "\"");
    return std::nullopt;
  }

  // An array of strings, each checked by `check` (which reports its own
  // errors and returns nullopt).
  template <typename Check>
  std::optional<std::vector<Text>> TextArrayValue(const toml::node& node, const std::string& key,
                                                  Check&& check) {
    const auto* array = node.as_array();
    if (array == nullptr) {
      WrongType(node, key, "an array of strings");
      return std::nullopt;
    }
    std::vector<Text> out;
    // A bad item does not end the loop, so one reading reports the errors of every item. The list
    // is then dropped as a whole, and no option is filled with part of it.
    bool ok = true;
    for (size_t i = 0; i < array->size(); ++i) {
      // Items are counted from 1 in messages: the second pattern is reported as "exclude[2]".
      const std::string itemKey = key + "[" + std::to_string(i + 1) + "]";
      std::optional<Text> item = TextValue(*array->get(i), itemKey);
      // `check` sees only items that have passed TextValue, so it can rely on a string without
      // line breaks that code page 936 can hold.
      if (item) item = check(*array->get(i), itemKey, *item);
      if (item) {
        out.push_back(*item);
      } else {
        ok = false;
      }
    }
    if (!ok) return std::nullopt;
    return out;
  }

 private:
  // Held by reference: the Errors object must live as long as the reader, and readers of one file
  // share it so that the count covers them all.
  Errors& errors_;
  std::string prefix_;
};

// The site's own keys; `schedules` is handled by the caller.
void ReadSiteKey(TableReader& r, const std::string& key, const toml::node& node,
                 SiteOptions* o) {
  // In each branch a value is stored only when its reader accepted it. Otherwise the option keeps
  // the value it had, and the recorded error makes ParseTomlSite return false.
  if (key == "site") {
    if (auto v = r.AddressValue(node, key, /*emptyAllowed=*/false)) o->site = *v;
  } else if (key == "interface") {
    if (auto v = r.AddressValue(node, key, /*emptyAllowed=*/true)) o->interfaceUrl = *v;
  } else if (key == "sitemap") {
    if (auto v = r.AddressValue(node, key, /*emptyAllowed=*/false)) o->sitemap = *v;
  } else if (key == "delay") {
    // The number is checked as an integer but stored as text, the form a settings file gives as
    // well; ContinuousPeriodOf converts it back. The upper bound is the largest 32-bit signed
    // integer.
    if (auto v = r.IntegerValue(node, key, 0, 2147483647, "milliseconds")) {
      o->delay = Text(std::to_string(*v));
    }
  } else if (key == "pages") {
    if (auto v = r.IntegerValue(node, key, 0, 2147483647, "a page count")) {
      o->pages = Text(std::to_string(*v));
    }
  } else if (key == "mode") {
    if (auto v = r.ModeValue(node, key)) o->wholeSite = *v;
  } else if (key == "exclude") {
    auto v = r.TextArrayValue(node, key, [&](const toml::node& n, const std::string& k,
                                             const Text& pattern) -> std::optional<Text> {
      const std::string why = CheckExcludePattern(pattern, kCodePageGbk);
      // CheckExcludePattern answers with the reason for refusing a pattern; an empty reason
      // accepts it unchanged.
      if (why.empty()) return pattern;
      r.Fail(n, k, why);
      return std::nullopt;
    });
    if (v) o->exclude = *v;
  } else if (key == "user_agents") {
    auto v = r.TextArrayValue(node, key, [&](const toml::node& n, const std::string& k,
                                             const Text& agent) -> std::optional<Text> {
      // It becomes a header line of its own: printable ASCII only.
      const std::string_view s = agent.view();
      // Bytes above 0x7E fail whether char is signed or not: they are either negative or too
      // large. Tabs and other control characters fall below 0x20.
      if (!std::all_of(s.begin(), s.end(), [](char c) { return c >= 0x20 && c <= 0x7E; })) {
        r.Fail(n, k, "expected printable ASCII text");
      } else if (s.find_first_not_of(' ') == std::string_view::npos) {
        // An empty string passes the test above, having no character to fail it, and is caught
        // here together with one made only of spaces.
        r.Fail(n, k, "the value is empty");
      } else if (s.size() > kLongestUserAgent) {
        r.Fail(n, k, "longer than " + std::to_string(kLongestUserAgent) + " characters");
      } else {
        return agent;
      }
      return std::nullopt;
    });
    if (v) o->userAgents = *v;
  } else if (key == "limit") {
    if (auto v = r.IntegerValue(node, key, 0, 2147483647, "a number of addresses")) {
      o->limit = static_cast<int>(*v);
    }
  } else if (key == "keep_alive") {
    if (auto v = r.BoolValue(node, key)) o->keepAlive = *v;
  } else if (key == "gentle") {
    if (auto v = r.BoolValue(node, key)) o->gentle = *v;
  } else if (key == "max_time") {
    // 2147483 seconds is the longest time whose milliseconds, 2147483000, still fit a 32-bit
    // signed integer.
    if (auto v = r.IntegerValue(node, key, 1, 2147483, "seconds")) {
      o->maxSeconds = static_cast<int>(*v);
    }
  } else if (key == "max_failures") {
    std::optional<FailureThreshold> t;
    if (const auto* i = node.as_integer()) {
      // Numbers and strings go through the same parser, so 5 and "5" mean the same. A negative
      // number leaves `t` empty and ends in the same error as a malformed string.
      if (i->get() >= 0) t = ParseFailureThreshold(std::to_string(i->get()));
    } else if (const auto* s = node.as_string()) {
      t = ParseFailureThreshold(s->get());
    } else {
      r.WrongType(node, key, "a number or a percentage string (\"5%\")");
      // Returns at once, or the missing threshold would add a second error for the same key.
      return;
    }
    if (t) {
      o->maxFailures = *t;
    } else {
      r.Fail(node, key, "expected a whole number (0 or more) or a percentage from \"0%\" to "
                        "\"100%\"");
    }
  } else if (key == "retries") {
    if (auto v = r.IntegerValue(node, key, 0, kMostRetries, "a number of retries")) {
      o->retries = static_cast<int>(*v);
    }
  } else {
    // An unknown key is an error and not skipped, so a misspelled name cannot quietly leave an
    // option at its default.
    r.Fail(node, key, "unknown key");
  }
}

// One [[schedule]] table; `index` is 1-based.
std::optional<Schedule> ReadSchedule(Errors& errors, const toml::table& table, int index,
                                     const SiteOptions& site) {
  TableReader r(errors, "schedule[" + std::to_string(index) + "].");
  // The errors counted so far belong to the site's keys or to earlier tables; only an increase
  // from here on makes this table fail.
  const int before = errors.count();
  Schedule schedule;
  // The default comes from the site and a `mode` key in the table replaces it, so the site's keys
  // must have been read before this is called.
  schedule.wholeSite = site.wholeSite;
  int kinds = 0;
  bool continuous = false;
  for (auto&& [k, node] : table) {
    const std::string key(k.str());
    if (key == "mode") {
      if (auto v = r.ModeValue(node, key)) schedule.wholeSite = *v;
    } else if (key == "every") {
      // Counted before the value is checked, so a malformed `every` gives its own error without a
      // second one saying that no kind was chosen.
      ++kinds;
      const auto* s = node.as_string();
      if (s == nullptr) {
        r.WrongType(node, key, "a duration string (\"1h\", \"30m\")");
        continue;
      }
      const auto ms = ParseDurationMs(s->get());
      if (!ms) {
        r.Fail(node, key, "expected a duration of whole numbers with s, m, h or d (\"90s\", "
                          "\"1h30m\", \"1d\"), above 0 and at most 366d, got \"" + s->get() + "\"");
        continue;
      }
      schedule.kind = ScheduleKind::kEvery;
      schedule.periodMs = *ms;
    } else if (key == "at") {
      ++kinds;
      schedule.kind = ScheduleKind::kAt;
      std::vector<const toml::node*> items;
      if (const auto* array = node.as_array()) {
        for (size_t i = 0; i < array->size(); ++i) items.push_back(array->get(i));
        // Nothing is left to loop over in this case, so an empty list reports just this one error.
        if (items.empty()) r.Fail(node, key, "expected at least one time of day");
      } else if (node.is_string()) {
        // A single string is taken as a list of one, so at = "03:30" works without brackets; its
        // errors then carry the key without an index.
        items.push_back(&node);
      } else {
        r.WrongType(node, key, "an array of times of day ([\"03:30\"])");
        continue;
      }
      for (size_t i = 0; i < items.size(); ++i) {
        const std::string itemKey = node.is_array() ? key + "[" + std::to_string(i + 1) + "]" : key;
        const auto* s = items[i]->as_string();
        const std::optional<int> minutes = s ? ParseTimeOfDay(s->get()) : std::nullopt;
        if (!minutes) {
          r.Fail(*items[i], itemKey, "expected a local time of day \"HH:MM\" (00:00 to 23:59)");
          continue;
        }
        schedule.atMinutes.push_back(*minutes);
      }
      // Schedule::atMinutes is ascending without repeats. std::unique removes only neighbours that
      // are equal, so the sort must come first: 12:00, 03:30, 12:00 is 720, 210, 720 and becomes
      // 210, 720.
      std::sort(schedule.atMinutes.begin(), schedule.atMinutes.end());
      schedule.atMinutes.erase(std::unique(schedule.atMinutes.begin(), schedule.atMinutes.end()),
                               schedule.atMinutes.end());
    } else if (key == "continuous") {
      ++kinds;
      auto v = r.BoolValue(node, key);
      if (v && !*v) {
        // Refused because `continuous = false` chooses no kind, and as the only kind in a table it
        // would leave no answer to when the site runs.
        r.Fail(node, key, "only continuous = true means something; leave the key out instead");
      }
      continuous = v.value_or(false);
    } else {
      r.Fail(node, key, "unknown key");
    }
  }
  // Counts the kind keys of the table, so both none and several are reported, at the table's own
  // line. A table with `every` and `at` fails here whichever was read last.
  if (kinds != 1) {
    errors.Add(LineOf(table), "schedule[" + std::to_string(index) + "]",
               kinds == 0 ? "needs one of every, at or continuous = true"
                          : "takes only one of every, at and continuous");
  }
  if (continuous) schedule.kind = ScheduleKind::kContinuous;
  if (errors.count() != before) return std::nullopt;
  return schedule;
}

// The window's continuous period for the site's fields.
std::int64_t ContinuousPeriodOf(const SiteOptions& o) {
  // Delay and pages are texts whichever kind of file they came from, so both readers get their
  // period here. Both fields must be final before the call.
  return ContinuousPeriodMs(TextToInt(o.pages), TextToInt(o.delay));
}

// On false `why` holds the reason and `bytes` is not to be used. The callers add the path to the
// reason, which therefore does not name it.
bool ReadFileBytes(const std::string& path, std::string* bytes, std::string* why) {
  std::error_code ec;
  const std::filesystem::path p = PathOf(path);
  // The error_code form does not throw. A missing file is not a regular file either, so it gets
  // this message too.
  if (!std::filesystem::is_regular_file(p, ec)) {
    *why = "not a regular file";
    return false;
  }
  const auto size = std::filesystem::file_size(p, ec);
  // The error is tested first, since a failed file_size returns the largest possible value, which
  // would otherwise pass for a file over the limit.
  if (ec || size > static_cast<std::uintmax_t>(kLargestSiteFile)) {
    *why = ec ? "cannot be read: " + ec.message() : "larger than 1 MB";
    return false;
  }
  // Binary mode keeps the bytes as they are on disk; text mode would turn CR LF into LF on
  // Windows.
  std::ifstream in(p, std::ios::binary);
  if (!in) {
    *why = "cannot be opened";
    return false;
  }
  bytes->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *why = "cannot be read";
    return false;
  }
  return true;
}

}  // namespace

std::string SiteFileError::ToString() const {
  std::string out = file;
  if (line > 0) out += ":" + std::to_string(line);
  out += ": ";
  if (!key.empty()) out += key + ": ";
  return out + message;
}

bool IsValidSiteName(const std::string& name) {
  // Refusing a leading dot also rules out "." and "..", which the character test below would let
  // through.
  if (name.empty() || name.size() > 64 || name[0] == '.') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           c == '.' || c == '_' || c == '-';
  });
}

// Splits at the last dot: "shop.example.toml" gives "shop.example". An empty result means that
// this is no site file, and `ini` is then left untouched. The extension has to be in lower case.
std::string SiteNameOf(const std::string& fileName, bool* ini) {
  if (fileName.empty() || fileName[0] == '.') return std::string();
  const size_t dot = fileName.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::string();
  const std::string ext = fileName.substr(dot + 1);
  if (ext != "toml" && ext != "ini") return std::string();
  if (ini != nullptr) *ini = ext == "ini";
  return fileName.substr(0, dot);
}

bool ParseTomlSite(const std::string& path, const std::string& bytes, SiteFile* site,
                   std::vector<SiteFileError>* errorsOut) {
  // Errors go on the caller's list, and false is returned when any were added. By then `site` may
  // be partly filled, so it is of use only after true.
  Errors errors(path, errorsOut);
  toml::parse_result parsed = toml::parse(std::string_view(bytes), std::string_view(path));
  if (!parsed) {
    const toml::parse_error& e = parsed.error();
    errors.Add(static_cast<int>(e.source().begin.line), "",
               "not valid TOML: " + std::string(e.description()));
    // After a syntax error there is no table to read, so this is the one failure that ends the
    // reading early.
    return false;
  }
  const toml::table& table = parsed.table();
  site->ini = false;
  SiteOptions& o = site->options;
  TableReader r(errors, "");
  // The site's keys first: a schedule's mode defaults to the site's.
  const toml::node* schedules = nullptr;
  for (auto&& [k, node] : table) {
    const std::string key(k.str());
    if (key == "schedule") {
      schedules = &node;
    } else {
      ReadSiteKey(r, key, node, &o);
    }
  }
  // Asked only while no error has been found: a `site` that was present but refused also leaves
  // the option empty, and calling it missing would mislead.
  if (o.site.empty() && o.sitemap.empty() && errors.count() == 0) {
    errors.Add(0, "site", "a site file needs site (or sitemap)");
  }
  if (schedules != nullptr) {
    const auto* array = schedules->as_array();
    // The second test guarantees that each element is a table, so as_table() below cannot return
    // null.
    if (array == nullptr || !array->is_array_of_tables()) {
      r.Fail(*schedules, "schedule", "expected [[schedule]] tables");
    } else {
      for (size_t i = 0; i < array->size(); ++i) {
        const auto s = ReadSchedule(errors, *array->get(i)->as_table(), static_cast<int>(i + 1), o);
        // A failed table is left out but the loop goes on, so the errors of all schedules are
        // reported in one pass.
        if (s) site->schedules.push_back(*s);
      }
    }
  } else {
    // Without a schedule the site runs as `watch` would run it.
    Schedule s;
    s.wholeSite = o.wholeSite;
    s.kind = ScheduleKind::kContinuous;
    site->schedules.push_back(s);
  }
  // Periods are set last, from the final delay and pages, for the written schedules and the
  // default one alike. An interval schedule keeps the period read from `every`.
  for (Schedule& s : site->schedules) {
    if (s.kind == ScheduleKind::kContinuous) s.periodMs = ContinuousPeriodOf(o);
  }
  return errors.count() == 0;
}

bool ReadIniSite(const std::string& path, SiteFile* site, std::vector<SiteFileError>* errorsOut) {
  Errors errors(path, errorsOut);
  std::string bytes;
  std::string why;
  // The raw bytes are read besides the profile reading below. They bring the checks on file type
  // and size, and serve the search for UTF-8 section names.
  if (!ReadFileBytes(path, &bytes, &why)) {
    errors.Add(0, "", why);
    return false;
  }
  // The order matters: the values are picked up by position further down, 0 for the site's address
  // up to 3 for the interface. Each name serves as section and as key.
  static const char* const kNames[] = {"您的网址", "延时时间", "分页数量", "接口地址"};
  std::vector<IniValue> values;
  for (const char* name : kNames) {
    const Text n = Utf8ToText(name);
    values.push_back({n, n, Text()});
  }
  const ProfileStatus status = ReadIniValues(Text(path), &values);
  if (!status.ok()) {
    errors.Add(0, "", DescribeProfileStatus(status, Text(path)));
    return false;
  }
  site->ini = true;
  // Only these four options come from a settings file; the others keep their defaults, and the one
  // schedule added below is continuous.
  SiteOptions& o = site->options;
  o.site = values[0].value;
  o.delay = values[1].value;
  o.pages = values[2].value;
  o.interfaceUrl = values[3].value;
  if (o.site.empty()) {
    // A settings file written by hand in UTF-8 has section names the
    // program does not read: say so instead of "no site address".
    const std::string utf8Section = std::string("[") + kNames[0] + "]";
    const size_t at = bytes.find(utf8Section);
    if (at != std::string::npos) {
      const int line = 1 + static_cast<int>(std::count(bytes.begin(), bytes.begin() + at, '\n'));
      errors.Add(line, kNames[0],
                 "the section names are UTF-8, but a settings file is read in code page 936 "
                 "(GBK): save the file in GBK, or write the site as a .toml file");
    } else {
      errors.Add(0, kNames[0], "no site address in the file");
    }
    return false;
  }
  Schedule s;
  s.kind = ScheduleKind::kContinuous;
  s.periodMs = ContinuousPeriodOf(o);
  site->schedules.push_back(s);
  return true;
}

// Each site file ends up either in `sites` or, with its errors, under its name in `broken`, so one
// bad file does not keep the others from loading. `unreadable` is set only when the directory
// itself could not be listed, and no sites are returned then.
SiteDirectory ReadSiteDirectory(const std::string& directory) {
  SiteDirectory result;
  std::error_code ec;
  std::vector<std::filesystem::path> files;
  std::filesystem::directory_iterator it(PathOf(directory), ec);
  if (ec) {
    result.errors.push_back(SiteFileError{directory, 0, "", "cannot read the directory: " +
                                                                ec.message()});
    result.unreadable = true;
    return result;
  }
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    files.push_back(it->path());
  }
  // Tested again after the loop, because an increment that fails also turns the iterator into the
  // end iterator. The loop would then finish as if the listing were complete.
  if (ec) {
    result.errors.push_back(SiteFileError{directory, 0, "", "cannot read the directory: " +
                                                                ec.message()});
    result.unreadable = true;
    return result;
  }
  // Directory order is unspecified, so sorting gives the same result each time. It also settles
  // which of two files for one name counts: "shop.ini" sorts before "shop.toml", and the latter is
  // reported as the second.
  std::sort(files.begin(), files.end());
  std::map<std::string, std::string> seen;  // name -> path
  for (const std::filesystem::path& file : files) {
    bool ini = false;
    const std::string fileName = Utf8Of(file.filename());
    const std::string name = SiteNameOf(fileName, &ini);
    // Files with other extensions and hidden files are passed over without an error.
    if (name.empty()) continue;
    const std::string path = Utf8Of(file);
    std::vector<SiteFileError> errors;
    SiteFile site;
    site.name = name;
    site.path = path;
    bool ok = true;
    // The name is checked first, then duplicates, and only then is the file opened; a file refused
    // for its name is not read.
    if (!IsValidSiteName(name)) {
      errors.push_back(SiteFileError{path, 0, "", "the site's name '" + name +
                                                  "' may hold only letters, digits, '.', '_' "
                                                  "and '-' (at most 64)"});
      ok = false;
    } else if (seen.count(name) != 0) {
      errors.push_back(SiteFileError{path, 0, "", "a second file for site '" + name + "' (" +
                                                  seen[name] + ")"});
      ok = false;
    } else if (ini) {
      ok = ReadIniSite(path, &site, &errors);
    } else {
      std::string bytes;
      std::string why;
      if (!ReadFileBytes(path, &bytes, &why)) {
        errors.push_back(SiteFileError{path, 0, "", why});
        ok = false;
      } else {
        ok = ParseTomlSite(path, bytes, &site, &errors);
      }
    }
    // Recorded even when the file failed, so a second file does not step in for a broken first
    // one. emplace keeps the first path when the name is already there.
    seen.emplace(name, path);
    std::stable_sort(errors.begin(), errors.end(),
                     [](const SiteFileError& a, const SiteFileError& b) { return a.line < b.line; });
    result.errors.insert(result.errors.end(), errors.begin(), errors.end());
    if (ok) {
      result.sites.push_back(std::move(site));
    } else if (result.broken.count(name) == 0) {
      result.broken.emplace(name, errors.empty() ? path : errors.front().ToString());
    }
  }
  return result;
}

}  // namespace cr
