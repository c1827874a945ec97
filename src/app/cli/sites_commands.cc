// `check` and `status`: the site files of a directory, and the state
// directory the daemon keeps, as the operator reads them.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "form/json_reader.h"
#include "form/run_report.h"
#include "form/site_file.h"
#include "form/state_writer.h"
#include "system/codepage.h"
#include "system/files.h"

namespace cr {

namespace {

// The site as the operator wrote it: the address, or the sitemap when the
// file gives no address.
std::string SiteShown(const SiteFile& site) {
  return OneLineUtf8(site.options.site.empty() ? site.options.sitemap : site.options.site);
}

// Text as long as the width or longer comes back whole, with no blank after it, so the caller has
// to ask for more than its longest entry to keep columns apart.
std::string Padded(const std::string& s, size_t width) {
  // Column widths count bytes; the fields shown are ASCII but for names the
  // operator chose, which are ASCII too.
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

// UTF-8 from a file, safe on one line of the terminal.
std::string Printable(const std::string& s) {
  std::string out;
  // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character would compare
  // below 0x20 there and turn into '?'. Each control byte, newline and escape included, is swapped
  // for one '?', so the length stays the same.
  for (char c : s) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return out;
}

// Gives "-" for a key that is absent or null, and for an array or object. Numbers lose their
// fraction, so 3.9 shows as 3.
std::string Field(const JsonValue& site, const char* key) {
  const JsonValue* v = site.Find(key);
  if (v == nullptr || v->type == JsonValue::Type::kNull) return "-";
  if (v->type == JsonValue::Type::kString) return Printable(v->string);
  if (v->type == JsonValue::Type::kNumber) return std::to_string(static_cast<long long>(v->number));
  if (v->type == JsonValue::Type::kBool) return v->boolean ? "true" : "false";
  return "-";
}

// Shows "-" until `last_finished` holds a value, even when a duration is given. 12345 ms shows as
// "12.3 s".
std::string DurationField(const JsonValue& site) {
  const std::optional<std::int64_t> ms = site.IntegerAt("duration_ms");
  if (!ms || site.Find("last_finished") == nullptr ||
      site.Find("last_finished")->type == JsonValue::Type::kNull) {
    return "-";
  }
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f s", static_cast<double>(*ms) / 1000.0);
  return buffer;
}

}  // namespace

// A single error ends the command with kExitUsage before any site is listed; a directory with
// neither errors nor sites still counts as completed.
int CheckCommand(const CliOptions& options) {
  const SiteDirectory directory = ReadSiteDirectory(*options.sitesDir);
  for (const SiteFileError& e : directory.errors) {
    std::fprintf(stderr, "%s\n", e.ToString().c_str());
  }
  if (!directory.errors.empty()) {
    std::fprintf(stderr, "check: %zu %s in %s\n", directory.errors.size(),
                 directory.errors.size() == 1 ? "error" : "errors", options.sitesDir->c_str());
    return kExitUsage;
  }
  if (directory.sites.empty()) {
    std::fprintf(stderr, "check: no site files (NAME.toml or NAME.ini) in %s\n",
                 options.sitesDir->c_str());
    return kExitCompleted;
  }
  // Taken once, so the times of all sites are reckoned from the same instant.
  const WallClock::time_point now = WallClock::now();
  for (const SiteFile& site : directory.sites) {
    std::string schedules;
    std::optional<WallClock::time_point> next;
    for (const Schedule& s : site.schedules) {
      schedules += (schedules.empty() ? "" : ", ") + DescribeSchedule(s);
      // Every schedule runs once at the start; this is when the next one
      // after that falls due.
      const auto due = NextDue(s, now, now);
      // Keeps the earliest time over the site's schedules. A schedule with no further time is
      // passed over, and when none has one the line ends at "next run at start".
      if (due && (!next || *due < *next)) next = due;
    }
    std::string line = site.name + ": " + SiteShown(site) + "; " + schedules +
                       "; next run at start";
    if (next) line += ", then " + LocalIsoTime(*next);
    std::printf("%s\n", line.c_str());
  }
  std::fflush(stdout);
  return kExitCompleted;
}

// Reads only the file, so it shows the state as last written, whether or not a daemon is running
// now.
int StatusCommand(const CliOptions& options) {
  const std::string path = *options.stateDir + "/status.json";
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "status: cannot read %s (is serve keeping its state there?)\n",
                 path.c_str());
    return kExitFailed;
  }
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string error;
  const std::optional<JsonValue> doc = ParseJson(bytes, &error);
  // Points into `doc`, which has to outlive it. The check below comes before the --json branch, so
  // stdout gets nothing from a file without a `sites` array.
  const JsonValue* sites = doc ? doc->Find("sites") : nullptr;
  if (sites == nullptr || sites->type != JsonValue::Type::kArray) {
    // The parser's reason is added only when parsing failed. The temporary string behind c_str()
    // lives until the call returns.
    std::fprintf(stderr, "status: %s is not a status document%s\n", path.c_str(),
                 doc ? "" : (": " + error).c_str());
    return kExitFailed;
  }
  if (options.json) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return kExitCompleted;
  }
  // The headings are row 0, so they count towards the widths, and their number sets the size of
  // `widths`: a site's row must not have more entries than this one.
  std::vector<std::vector<std::string>> rows = {
      {"NAME", "STATE", "LAST", "ADDRESSES", "FAILED", "DURATION", "LAST RUN", "NEXT RUN"}};
  std::vector<std::string> errors;
  for (const JsonValue& site : sites->items) {
    rows.push_back({Field(site, "name"), Field(site, "state"), Field(site, "last_outcome"),
                    Field(site, "addresses"), Field(site, "failed"), DurationField(site),
                    Field(site, "last_finished"), Field(site, "next_run")});
    // "-" is what Field gives for no error, so only sites with an error text get a line below the
    // table.
    if (Field(site, "error") != "-") errors.push_back(Field(site, "name") + ": " + Field(site, "error"));
  }
  std::vector<size_t> widths(rows[0].size(), 0);
  for (const auto& row : rows) {
    for (size_t i = 0; i < row.size(); ++i) widths[i] = std::max(widths[i], row[i].size());
  }
  for (const auto& row : rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      // Two blanks follow the widest entry: with a longest name of 7 bytes, "NAME" is padded to 9.
      // The last column is left unpadded, so lines have no trailing blanks.
      line += i + 1 < row.size() ? Padded(row[i], widths[i] + 2) : row[i];
    }
    std::printf("%s\n", line.c_str());
  }
  for (const std::string& e : errors) std::printf("error: %s\n", e.c_str());
  if (const JsonValue* written = doc->Find("written");
      written != nullptr && written->type == JsonValue::Type::kString) {
    std::printf("as of %s\n", Printable(written->string).c_str());
  }
  std::fflush(stdout);
  return kExitCompleted;
}

}  // namespace cr
