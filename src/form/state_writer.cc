// status.json, metrics.prom and the per-site folders of the state
// directory.
#include "form/state_writer.h"

#include <cstdio>
#include <filesystem>
#include <iterator>

#include "form/json_writer.h"
#include "system/codepage.h"
#include "system/files.h"

namespace cr {

namespace {

// Writes a value only, so the caller must have written its key just before. An unset time becomes
// null, which keeps the key present in every site's object.
void OptionalTime(JsonWriter& json, const std::optional<WallClock::time_point>& t) {
  if (t) {
    json.String(LocalIsoTime(*t));
  } else {
    json.Null();
  }
}

// Going through std::u8string tells std::filesystem that the bytes are UTF-8. A plain std::string
// would be read in the platform's narrow encoding, which on Windows breaks names outside the
// active code page.
std::filesystem::path PathOf(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

// Success is judged by the error code and a look at the path, not by what create_directories
// returns, since that is false for a directory that already exists. Missing parents are made too.
// `error` is written on failure and must not be null.
bool MakeDirectory(const std::string& path, std::string* error) {
  std::error_code ec;
  std::filesystem::create_directories(PathOf(path), ec);
  if (!ec && std::filesystem::is_directory(PathOf(path), ec)) return true;
  *error = path + ": cannot make the directory" + (ec ? ": " + ec.message() : std::string());
  return false;
}

std::string SecondsText(double seconds) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%.3f", seconds);
  return buffer;
}

struct Series {
  const char* name;
  const char* type;
  const char* help;
};

// The position in this table selects the value in the switch of MetricsText, so the order here and
// the case numbers there must change together. Entry 0 is also the one series written for a site
// that has not finished a run.
constexpr Series kSeries[] = {
    {"cache_rebuilder_runs_total", "counter", "Runs of the site that ended since the daemon started."},
    {"cache_rebuilder_last_run_success", "gauge",
     "1 when the last run completed with no more failures than its threshold allows, else 0."},
    {"cache_rebuilder_last_run_end_timestamp_seconds", "gauge",
     "When the last run ended, in seconds since the Unix epoch."},
    {"cache_rebuilder_last_run_duration_seconds", "gauge", "How long the last run took."},
    {"cache_rebuilder_last_run_requests", "gauge", "Requests the last run made, of every kind."},
    {"cache_rebuilder_last_run_failed_requests", "gauge",
     "Addresses and cache-delete calls that failed in the last run."},
};

}  // namespace

// Only a completed run is held against the failure threshold. A run that ended in another way
// keeps its own outcome name however many requests failed.
std::string SiteOutcomeName(const RunReport& report) {
  const std::optional<RunOutcome> outcome = report.outcome();
  if (!outcome) return "running";
  if (*outcome == RunOutcome::kCompleted && report.FailuresExceedThreshold()) return "failed";
  return RunOutcomeName(*outcome);
}

// Overwrites the figures of the previous run but adds to `runs`, so call it once for each ended
// run; a second call with the same report would count it twice. The state, error, schedule and
// next run are left for the caller to set.
void SiteState::RecordRun(const RunReport& report) {
  lastOutcome = SiteOutcomeName(report);
  lastStarted = report.startTime();
  lastFinished = report.endTime();
  durationMs = report.ElapsedMs();
  addresses = report.addressCountDone();
  failed = report.failedCount();
  requests = report.requests();
  ++runs;
}

std::string StatusJson(const std::vector<SiteState>& sites, WallClock::time_point written) {
  JsonWriter json;
  json.BeginObject();
  json.Key("written");
  json.String(LocalIsoTime(written));
  json.Key("sites");
  json.BeginArray();
  for (const SiteState& s : sites) {
    json.BeginObject();
    json.Key("name");
    json.String(s.name);
    json.Key("site");
    json.String(s.site);
    json.Key("state");
    json.String(s.state);
    json.Key("error");
    if (s.error.empty()) {
      json.Null();
    } else {
      json.String(s.error);
    }
    json.Key("last_outcome");
    if (s.lastOutcome.empty()) {
      json.Null();
    } else {
      json.String(s.lastOutcome);
    }
    json.Key("last_success");
    // lastSuccess() is false for an empty outcome, so without this test a site that has never run
    // would be reported as a failed one.
    if (s.lastOutcome.empty()) {
      json.Null();
    } else {
      json.Bool(s.lastSuccess());
    }
    json.Key("last_started");
    OptionalTime(json, s.lastStarted);
    json.Key("last_finished");
    OptionalTime(json, s.lastFinished);
    json.Key("duration_ms");
    json.Number(s.durationMs);
    json.Key("addresses");
    json.Number(s.addresses);
    json.Key("failed");
    json.Number(s.failed);
    json.Key("requests");
    json.Number(s.requests);
    json.Key("runs");
    json.Number(s.runs);
    json.Key("schedule");
    json.String(s.schedule);
    json.Key("next_run");
    OptionalTime(json, s.nextRun);
    json.EndObject();
  }
  json.EndArray();
  json.EndObject();
  return json.str();
}

// Works in one pass over the input, so a backslash added for one character is not escaped again:
// a"b becomes a\"b. Bytes of multi-byte UTF-8 characters match none of the three cases and pass
// unchanged.
std::string PrometheusLabelValue(const std::string& value) {
  std::string out;
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

// Series form the outer loop because the text format wants all samples of a metric together under
// its HELP and TYPE lines. Those two lines are written even when no site has a sample.
std::string MetricsText(const std::vector<SiteState>& sites) {
  std::string out;
  for (size_t i = 0; i < std::size(kSeries); ++i) {
    const Series& series = kSeries[i];
    out += std::string("# HELP ") + series.name + " " + series.help + "\n";
    out += std::string("# TYPE ") + series.name + " " + series.type + "\n";
    for (const SiteState& s : sites) {
      // Before a site's first run only its count is known.
      if (i > 0 && !s.lastFinished) continue;
      std::string value;
      switch (i) {
        case 0: value = std::to_string(s.runs); break;
        case 1: value = s.lastSuccess() ? "1" : "0"; break;
        // lastFinished can be dereferenced here because the check at the top of the loop skips
        // sites without it for every index above 0. The time is cut to whole milliseconds and then
        // written as seconds: 1500 ms gives 1.500.
        case 2: {
          const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              s.lastFinished->time_since_epoch())
                              .count();
          value = SecondsText(static_cast<double>(ms) / 1000.0);
          break;
        }
        case 3: value = SecondsText(static_cast<double>(s.durationMs) / 1000.0); break;
        case 4: value = std::to_string(s.requests); break;
        default: value = std::to_string(s.failed); break;
      }
      out += std::string(series.name) + "{site=\"" + PrometheusLabelValue(s.name) + "\"} " +
             value + "\n";
    }
  }
  return out;
}

// The base directory is made first and on its own, so that an error names the path that failed.
bool StateDirectory::Prepare(std::string* error) const {
  return MakeDirectory(path_, error) && MakeDirectory(path_ + "/sites", error);
}

bool StateDirectory::PrepareSite(const std::string& name, std::string* error) const {
  return MakeDirectory(path_ + "/sites/" + name, error);
}

// Only composes the path; the folder it lies in exists once PrepareSite has succeeded for the
// name.
std::string StateDirectory::ReportPath(const std::string& name) const {
  return path_ + "/sites/" + name + "/report.json";
}

std::string StateDirectory::LogPath(const std::string& name) const {
  return path_ + "/sites/" + name + "/requests.log";
}

// The files are replaced one after the other. If status.json fails, metrics.prom is left as it
// was; if metrics.prom fails, status.json is already the new one.
bool StateDirectory::WriteSummary(const std::vector<SiteState>& sites, std::string* error) const {
  std::string why;
  if (!ReplaceFileContents(StatusPath(), StatusJson(sites, WallClock::now()), &why)) {
    *error = "status.json: " + why;
    return false;
  }
  if (!ReplaceFileContents(MetricsPath(), MetricsText(sites), &why)) {
    *error = "metrics.prom: " + why;
    return false;
  }
  return true;
}

}  // namespace cr
