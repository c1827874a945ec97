// Parsing and checking of the command line.
#include "app/cli/options.h"

#include <algorithm>
#include <cstring>

#include "form/sitemap_source.h"
#include "system/codepage.h"
#include "text/utf8_lead.h"

namespace cr {

namespace {

// Which commands accept an option.
constexpr unsigned kForRun = 1u << 0;
constexpr unsigned kForWatch = 1u << 1;
constexpr unsigned kForFetch = 1u << 2;
constexpr unsigned kForDemo = 1u << 3;
constexpr unsigned kForCheck = 1u << 4;
constexpr unsigned kForStatus = 1u << 5;
constexpr unsigned kForServe = 1u << 6;
// Bits combine by OR, here 1 | 2 = 3, and a row applies to a command when its mask and the
// command's bit share a set bit.
constexpr unsigned kForRunWatch = kForRun | kForWatch;

// Counted in bytes, which equal characters here because Apply has already refused anything but
// printable ASCII.
constexpr size_t kLongestUserAgent = 1000;

// The one bit that stands for a command in the option table. Commands without options of their
// own, such as help and version, give 0, which matches no row.
unsigned CommandBit(CliCommand command) {
  switch (command) {
    case CliCommand::kRun: return kForRun;
    case CliCommand::kWatch: return kForWatch;
    case CliCommand::kFetch: return kForFetch;
    case CliCommand::kDemo: return kForDemo;
    case CliCommand::kCheck: return kForCheck;
    case CliCommand::kStatus: return kForStatus;
    case CliCommand::kServe: return kForServe;
    default: return 0;
  }
}

// One row per option: its spelling, the commands that take it, and its
// help (the value's name, then what it means, its unit and its default).
// `cache-rebuilder COMMAND --help` prints the rows of that command in this
// order, so a new option is added here, with its help, and nowhere else.
struct OptionInfo {
  // With its leading dashes. This spelling is also what Apply receives, so "-q" arrives there as
  // "--quiet".
  const char* name;
  char shortName;     // '\0' when the option has no one-letter form
  // ParseCommandLine decides by this too: with a name here the option takes the next argument or
  // the text after "=", with nullptr it refuses a value.
  const char* value;  // the value's name in the help, nullptr for a switch
  unsigned commands;
  const char* help;   // UTF-8, wrapped to the help column when printed
};

// Parser::Apply matches on these spellings to store the value. A name it has no branch for passes
// without an error and without effect, so table and branches have to agree.
constexpr OptionInfo kOptions[] = {
    {"--site", '\0', "URL", kForRunWatch,
     "your site's root address, ending in \"/\" (e.g. https://www.example.com/); "
     "the sitemap name is appended to it as typed (default: the settings file)"},
    {"--interface", '\0', "URL", kForRunWatch,
     "address of the site's cache-delete script; empty skips the cache-delete "
     "calls (default: the settings file)"},
    {"--delay", '\0', "MS", kForRunWatch | kForDemo,
     "pause after each page request, in milliseconds; at least 300 ms is always "
     "kept after a listed address, at least 50 ms between column pages "
     "(default: the settings file; demo: 0, so the floors apply)"},
    {"--pages", '\0', "N", kForRunWatch | kForDemo,
     "the highest page number probed per column (default: the settings file; "
     "demo: 5)"},
    {"--all", '\0', nullptr, kForRunWatch | kForDemo,
     "rebuild the whole site (sitemap.txt)"},
    {"--today", '\0', nullptr, kForRunWatch | kForDemo,
     "rebuild today's updates (sitemapday.txt), with a cache-delete call before "
     "every address that is not an .html page (the default mode)"},
    {"--settings", '\0', "FILE", kForRunWatch,
     "the settings file to read (and to write with --save) in place of the "
     "default one named below"},
    {"--save", '\0', nullptr, kForRunWatch,
     "write the fields to the settings file before the run, as the rebuild "
     "button does (default: the file stays as it is)"},
    {"--quiet", 'q', nullptr, kForRunWatch | kForDemo,
     "no progress line on stderr (it is shown only on a terminal anyway)"},
    {"--gentle", '\0', nullptr, kForRunWatch,
     "the pause after a page is at least as long as that page's request took, "
     "so the run keeps the server busy at most half the time; the 300 ms and "
     "50 ms floors still hold (default: the delay alone)"},
    {"--keep-alive", '\0', nullptr, kForRunWatch,
     "the run's requests reuse their connection to a server until the run "
     "ends: one TLS handshake instead of one per address (one for the page "
     "requests, one for the cache-delete calls) (default: every request on a "
     "connection of its own)"},
    {"--user-agent", '\0', "TEXT", kForRunWatch,
     "request every listed address and column page once with this User-Agent "
     "(printable ASCII); may be repeated, each page then goes once per value, "
     "in the order given, the sitemap with the first (default: the window's "
     "own User-Agent)"},
    {"--sitemap", '\0', "URL", kForRunWatch,
     "read the addresses from this sitemap instead of the site address + "
     "sitemap.txt/sitemapday.txt: a text list (LF or CR LF lines), an XML urlset, "
     "or a sitemap index whose sitemaps are read in turn (up to 3 levels, with "
     "the delay before each), any of them gzip-compressed. Every sitemap must "
     "answer 2xx and a DOCTYPE is refused; no address at all counts as no "
     "sitemap (status 1). The site address is then not needed (default: the "
     "site's own sitemap)"},
    {"--exclude", '\0', "REGEX", kForRunWatch,
     "leave out every address this regular expression matches anywhere "
     "(case-sensitive); may be repeated, an address matching any is left out; "
     "the column crawl skips it too (default: none)"},
    {"--limit", '\0', "N", kForRunWatch,
     "request at most the first N addresses left after --exclude; the column "
     "crawl walks only those (default: all)"},
    {"--dry-run", '\0', nullptr, kForRunWatch,
     "request the sitemap(s) only, then print on stdout the addresses, the "
     "cache-delete calls and the columns a run would request, and the bounds "
     "of its requests and pauses; writes nothing (default: a real run)"},
    {"--report", '\0', "FILE", kForRunWatch,
     "write the run's report to FILE as a JSON document (UTF-8) when the run "
     "ends, also when it stops early; watch rewrites it after every run. The "
     "file is replaced in one step, never left half written (default: none)"},
    {"--log", '\0', "FILE", kForRunWatch,
     "append one line per request to FILE: local time, kind, result, "
     "milliseconds and address, separated by tabs; each line is one write, so "
     "several processes may share the file (default: none)"},
    {"--allow-failures", '\0', nullptr, kForRun,
     "exit with status 0 when the run completed although addresses or "
     "cache-delete calls failed (default: status 3)"},
    {"--max-failures", '\0', "N|P%", kForRunWatch | kForServe,
     "the run counts as failed (status 3) only when more than N of its "
     "addresses and cache-delete calls failed, or more than P percent of them "
     "(e.g. 2.5%); the summary and the report say the threshold and the count; "
     "serve: for the sites whose files set no max_failures (default: 0, any "
     "failure)"},
    {"--retries", '\0', "N", kForRunWatch,
     "request a page again at the end of the run, at most N more times with "
     "the pause after each, when it got no response or a status of 500 or "
     "above; an address counts as failed only when its last attempt failed "
     "(default: 0)"},
    {"--sites", '\0', "DIR", kForCheck | kForServe,
     "the directory of site files: NAME.toml (every run option as a key, and "
     "[[schedule]] tables) or NAME.ini (a settings file, run as watch runs it); "
     "NAME is the site's name (required)"},
    {"--state", '\0', "DIR", kForStatus | kForServe,
     "the state directory: status.json, metrics.prom and sites/NAME/report.json "
     "and requests.log (required)"},
    {"--jobs", '\0', "N", kForServe,
     "at most N sites make requests at once; the others wait their turn in "
     "the order their runs fell due (default: 16)"},
    {"--json", '\0', nullptr, kForStatus, "print status.json as it stands"},
    {"--method", '\0', "VERB", kForFetch,
     "GET, POST, HEAD, PUT, OPTIONS, DELETE, TRACE or CONNECT (default: GET)"},
    {"--body", '\0', "TEXT", kForFetch, "the request body (default: none)"},
    {"--header", '\0', "LINE", kForFetch,
     "an extra request header, 'Name: value'; may be repeated"},
    {"--no-redirect", '\0', nullptr, kForFetch,
     "do not follow redirects (default: they are followed)"},
    {"--proxy", '\0', "HOST:PORT", kForFetch, "send the request through this proxy"},
    {"--decoded", '\0', nullptr, kForFetch,
     "print the body as a run reads it (re-decoded from the character set its "
     "meta tag declares), in UTF-8 (default: the bytes as received)"},
    {"--timeout", '\0', "S", kForFetch,
     "resolve, connect, send and receive timeout, in seconds each; 0 means 30 "
     "(default: 0)"},
    {"--max-time", '\0', "S", kForRunWatch | kForFetch,
     "no request lasts longer than this many seconds, from the first byte sent "
     "to the last one read, whatever the server does (default: 120)"},
};

struct CommandInfo {
  const char* name;
  CliCommand command;
  // Begins with its own space when not empty, because Synopsis appends it directly to the options.
  const char* operands;  // after the options in the synopsis
  const char* summary;   // UTF-8, wrapped when printed
};

// Help and version have no row here; FindCommand then gives nullptr, and the help falls back to
// the general text.
constexpr CommandInfo kCommands[] = {
    {"run", CliCommand::kRun, "",
     "One rebuild run, as the rebuild button starts it. Fields not given come "
     "from the settings file. A 429 or 503 answer with Retry-After (seconds or "
     "an HTTP date) holds the next request back that long, at most 10 minutes. "
     "At the end a summary and every failed address or cache-delete call (the "
     "first 20) go to stderr. Exit status: 0 the run reached its end, 1 no "
     "usable sitemap, 2 no site address or bad options, 3 the run reached its "
     "end but something failed (an address or cache-delete call, or the report "
     "or log file), 130 interrupted by SIGINT (Ctrl-C), 143 by SIGTERM, 129 by "
     "SIGHUP, 138 by SIGUSR1. The first signal ends the request in flight at "
     "once, a second one the process. \"重建完毕。\" is printed only when the "
     "run reached its end."},
    {"watch", CliCommand::kWatch, "",
     "Continuous mode: a run now, then one every (page count x delay + 600000) "
     "ms until Ctrl-C, SIGTERM or SIGHUP, which end the request in flight and "
     "print a summary of all the runs on stderr (status 0). After every run one line on stderr: the "
     "time, the outcome, the counts and the time of the next run. Without a "
     "site address (or --sitemap) it stops with status 2."},
    {"fetch", CliCommand::kFetch, " URL",
     "One request: the status line or the numbered failure on stderr, the "
     "response body's bytes as received on stdout (with --decoded, the text a "
     "run reads from it, in UTF-8). Exit status 0 when a response arrived, "
     "1 on a numbered failure."},
    {"demo", CliCommand::kDemo, "",
     "A run against a small sample site served on a free 127.0.0.1 port; lists "
     "every request the site received. Never reads or writes the settings file."},
    {"check", CliCommand::kCheck, "",
     "Reads every site file of --sites and prints each mistake with its file, "
     "line and key (status 2), or one line per site: its name, address, "
     "schedules and next run (status 0)."},
    {"serve", CliCommand::kServe, "",
     "Runs the schedules of every site in --sites, each site exactly as run "
     "runs it with its options, one run of a site at a time, at most --jobs "
     "sites at once. Every schedule runs once at the start. SIGHUP reads the "
     "directory again: new sites start, removed ones end after their request "
     "in flight, changed ones use their new options from their next run, and "
     "a file with errors keeps its site's last good options. SIGINT or SIGTERM "
     "ends the requests in flight, writes the state and exits with status 0. "
     "One line per run on stderr: the time, the site, its schedule and the "
     "run's summary."},
    {"status", CliCommand::kStatus, "",
     "One line per site from the state directory that serve keeps: state, last "
     "outcome, addresses, failures, duration, last and next run. Status 1 when "
     "the state cannot be read."},
};

const CommandInfo* FindCommand(CliCommand command) {
  for (const CommandInfo& info : kCommands) {
    if (info.command == command) return &info;
  }
  return nullptr;
}

// `text` broken at spaces into lines of at most `width` bytes (a longer
// word stands on a line of its own); '\n' in `text` forces a break.
std::vector<std::string> Wrap(const std::string& text, size_t width) {
  std::vector<std::string> lines;
  size_t start = 0;
  // "<=" lets an empty text yield one empty line, so HelpRow still prints its label when the help
  // is empty.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line;
    size_t word = start;
    while (word < end) {
      size_t space = text.find(' ', word);
      // A space found beyond this paragraph belongs to a later one, so the word ends at the line
      // break instead.
      if (space == std::string::npos || space > end) space = end;
      const std::string w = text.substr(word, space - word);
      // The 1 is the joining space. With width 5, "ab cd ef" first gives "ab cd" (2 + 1 + 2 = 5
      // fits), then "ef" starts a new line (5 + 1 + 2 = 8). The check for an empty line keeps a
      // too-long word from pushing a blank line before itself.
      if (!line.empty() && line.size() + 1 + w.size() > width) {
        lines.push_back(line);
        line.clear();
      }
      // Two spaces in a row produce an empty word, which is dropped, so runs of spaces shrink to
      // one.
      if (!w.empty()) line += (line.empty() ? "" : " ") + w;
      word = space + 1;
    }
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// One help row: the label in the left column, the wrapped help beside it.
std::string HelpRow(const std::string& label, const std::string& help) {
  constexpr size_t kColumn = 26;
  constexpr size_t kWidth = 79;
  std::string out;
  std::string head = label;
  // At least two spaces must separate label and help. "      --max-failures N|P%" has 25 bytes, 25
  // + 2 is above 26, so it stands on a line of its own and the help starts below it.
  if (head.size() + 2 > kColumn) {
    out += head + "\n";
    head.clear();
  }
  for (const std::string& line : Wrap(help, kWidth - kColumn)) {
    // Pads the label on the first line; once `head` is cleared, the same call yields a blank
    // column of 26 spaces for the lines that follow.
    head.resize(kColumn, ' ');
    out += head + line + "\n";
    head.clear();
  }
  return out;
}

// "  -q, --quiet" or "      --delay MS".
std::string OptionLabel(const OptionInfo& info) {
  std::string label = "  ";
  if (info.shortName != '\0') {
    label += '-';
    label += info.shortName;
    label += ", ";
  } else {
    // As wide as "-q, ", so the long names line up whether or not a short form precedes them.
    label += "    ";
  }
  label += info.name;
  if (info.value != nullptr) {
    label += ' ';
    label += info.value;
  }
  return label;
}

// The option rows of one command, in the table's order.
std::string OptionRows(unsigned bit) {
  std::string out;
  for (const OptionInfo& info : kOptions) {
    if ((info.commands & bit) != 0) out += HelpRow(OptionLabel(info), info.help);
  }
  return out;
}

// The synopsis of one command, "cache-rebuilder run [--site URL] ...",
// continuation lines indented to follow the command's name when the first
// line starts `indent` bytes in.
std::string Synopsis(const CommandInfo& command, size_t indent) {
  const std::string head = std::string("cache-rebuilder ") + command.name;
  std::string text;
  // The same bit selects the rows here and in OptionRows, so the synopsis and the option list of a
  // command name the same options.
  const unsigned bit = CommandBit(command.command);
  for (const OptionInfo& info : kOptions) {
    if ((info.commands & bit) == 0) continue;
    std::string word = std::string("[") + info.name;
    if (info.value != nullptr) word += std::string(" ") + info.value;
    word += "]";
    // These options add to a list or text in Apply when repeated, which the synopsis shows by
    // "...".
    if (std::strcmp(info.name, "--header") == 0 || std::strcmp(info.name, "--user-agent") == 0 ||
        std::strcmp(info.name, "--exclude") == 0) {
      word += "...";
    }
    // A bracketed option is one word of the synopsis.
    for (char& ch : word) {
      // Wrap breaks at spaces, so the one inside "[--site URL]" is hidden behind a byte that the
      // table's names do not use and put back after wrapping.
      if (ch == ' ') ch = '\x01';
    }
    text += (text.empty() ? "" : " ") + word;
  }
  if (command.operands[0] != '\0') text += command.operands;
  std::string out = head;
  // What is left of 79 columns after the indent, the head and the space before each line. For
  // "run" with indent 2 the head has 19 bytes, which leaves 79 - 2 - 19 - 1 = 57.
  const size_t width = 79 - indent - head.size() - 1;
  bool first = true;
  for (std::string line : Wrap(text, width)) {
    for (char& ch : line) {
      if (ch == '\x01') ch = ' ';
    }
    // Continuation lines start below the end of the command's name; the space added next puts
    // their text under the first option.
    if (!first) out += "\n" + std::string(indent + head.size(), ' ');
    out += " " + line;
    first = false;
  }
  return out;
}

// Accepts the full spelling or the one-letter form. Abbreviations are not matched, and an unknown
// name gives nullptr.
const OptionInfo* FindOption(const std::string& name) {
  for (const OptionInfo& info : kOptions) {
    if (name == info.name) return &info;
    if (name.size() == 2 && name[0] == '-' && info.shortName != '\0' &&
        name[1] == info.shortName) {
      return &info;
    }
  }
  return nullptr;
}

// Changes A to Z alone, without regard to the locale, so the bytes of UTF-8 characters pass
// through untouched.
std::string LowerAscii(std::string s) {
  for (char& ch : s) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return s;
}

// A decimal integer with an optional leading minus, small enough for a
// 32-bit field after any later multiplication by 1000.
bool ParseInteger(const std::string& s, long long limit, long long* out) {
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && s[i] == '-') {
    negative = true;
    ++i;
  }
  // Refuses an empty number, a lone "-" and more than ten digits, leading zeros included. Ten
  // digits reach at most 9999999999, which a long long holds, so the loop below cannot overflow.
  if (i == s.size() || s.size() - i > 10) return false;
  long long value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  // The limit applies to the magnitude, so "-5" passes a limit of 100. Callers that want no
  // negative numbers check the sign themselves, and `out` is left untouched on failure.
  if (value > limit) return false;
  *out = negative ? -value : value;
  return true;
}

// The reason stays one line on stderr whatever it quotes from the command
// line: a line break or a terminal control character in an argument (C0,
// DEL, or C1 written in UTF-8) is shown as an escape, never sent to the
// terminal as it is.
std::string OneLine(const std::string& message) {
  std::string line;
  for (size_t i = 0; i < message.size(); ++i) {
    const char c = message[i];
    const auto b = static_cast<unsigned char>(c);
    const auto next = i + 1 < message.size() ? static_cast<unsigned char>(message[i + 1]) : 0;
    if (b == 0xC2 && next >= 0x80 && next <= 0x9F) {
      static const char kHex[] = "0123456789abcdef";
      line += "\\u00";
      line += kHex[next >> 4];
      line += kHex[next & 15];
      ++i;
    } else if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else if (b < 0x20 || b == 0x7F) {
      static const char kHex[] = "0123456789abcdef";
      line += "\\x";
      line += kHex[b >> 4];
      line += kHex[b & 15];
    } else {
      line += c;
    }
  }
  return line;
}

// The code points of a well-formed UTF-8 string, each as its bytes.
std::vector<std::string> Utf8Characters(const std::string& s) {
  std::vector<std::string> chars;
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const text_internal::Utf8Sequence seq = text_internal::DecodeUtf8Sequence(p + i, s.size() - i);
    const size_t length = static_cast<size_t>(seq.length);
    chars.push_back(s.substr(i, length));
    i += length;
  }
  return chars;
}

// What a pattern still has open after its first characters: the escape
// of a trailing backslash, a character class, and the groups, innermost
// last (each the index of the character that opened it).
struct OpenParts {
  bool escape = false;
  std::optional<size_t> classStart;
  std::vector<size_t> groups;
};

// Tracks nesting without judging the pattern; whether it compiles is left to CheckExcludePattern.
// For "(a[b" it reports the group opened at 0 and the class opened at 2. Indexes count characters
// from 0.
OpenParts ScanOpenParts(const std::vector<std::string>& chars, size_t count) {
  OpenParts open;
  for (size_t i = 0; i < count; ++i) {
    const std::string& c = chars[i];
    // Tested first, so that an escaped bracket or parenthesis neither opens nor closes anything,
    // inside a class or outside.
    if (open.escape) {
      open.escape = false;
    } else if (c == "\\") {
      // The class is looked at next, because a parenthesis inside a class is an ordinary character
      // and must not change the groups.
      open.escape = true;
    } else if (open.classStart) {
      // A "]" right after "[" or "[^" is a member, not the end.
      const size_t first = *open.classStart + 1;
      // In "[]a]" the "]" at index 1 is a member, and in "[^]a]" the one at index 2; the class
      // ends at the last "]" in both.
      const bool leading = i == first || (i == first + 1 && chars[first] == "^");
      if (c == "]" && !leading) open.classStart.reset();
    } else if (c == "[") {
      open.classStart = i;
    } else if (c == "(") {
      open.groups.push_back(i);
    } else if (c == ")" && !open.groups.empty()) {
      // A ")" without an open group leaves the list as it is; the trial compilation deals with
      // such a prefix.
      open.groups.pop_back();
    }
  }
  return open;
}

// True when the pattern's first `count` characters begin some usable
// pattern: closed as they stand, or after one of a few common
// continuations ("(?" wants ":", "(?<" a name, \p or \x{ a brace).
bool PrefixCanContinue(const std::vector<std::string>& chars, size_t count) {
  const OpenParts open = ScanOpenParts(chars, count);
  std::string prefix;
  for (size_t i = 0; i < count; ++i) prefix += chars[i];
  // Closed from the inside out: the class first, since nothing opens within it, then one ")" per
  // group. "(a[b" gets "])".
  std::string closers = open.classStart ? "]" : "";
  closers.append(open.groups.size(), ')');
  // The empty entry tries the prefix as it stands. Of the others, "(?" with ":" and its closer
  // becomes "(?:)", "(?<" with "a>" becomes "(?<a>)", "\p" takes "{L}", "\p{L" takes "}" and "\x{"
  // takes "0}".
  static const char* const kContinuations[] = {"", ":", "a>", "{L}", "}", "0}"};
  for (const char* more : kContinuations) {
    // A prefix that ends in a lone backslash gets a second one, which makes it a literal backslash
    // instead of letting it swallow the closer.
    const std::string candidate = prefix + (open.escape ? "\\" : "") + more + closers;
    // An empty reason means that the pattern was accepted. The first candidate that passes settles
    // the question.
    if (CheckExcludePattern(Utf8ToText(candidate), kCodePageGbk).empty()) return true;
  }
  return false;
}

// A short quotation of a pattern's characters [begin, end), its start
// elided when it is long.
std::string Quote(const std::vector<std::string>& chars, size_t begin, size_t end) {
  constexpr size_t kShown = 20;
  std::string out = "\"";
  // The end is kept because the fault follows it: of 25 characters, "..." and the last 20 are
  // shown.
  if (end - begin > kShown) {
    out += "...";
    begin = end - kShown;
  }
  for (size_t i = begin; i < end; ++i) out += chars[i];
  return out + "\"";
}

// Where in a pattern that does not compile the fault lies, for the usage
// error: the first character after which no continuation compiles, or the
// group or class left open at the end. Each step compiles a prefix, so a
// very long pattern is not searched.
std::string PatternFaultPlace(const std::string& pattern) {
  constexpr size_t kLongestSearched = 1000;
  const std::vector<std::string> chars = Utf8Characters(pattern);
  // No place is given for an empty or over-long pattern, and the message then carries the reason
  // alone. Up to six compilations per prefix make a search of 1000 characters cost 6000 at worst.
  if (chars.empty() || chars.size() > kLongestSearched) return std::string();
  // Grows the prefix by one character at a time, and the first length without a usable
  // continuation marks the fault. If "a)" cannot continue, the result reads: at character 2 (")"
  // after "a"). Positions in the message count from 1.
  for (size_t count = 1; count <= chars.size(); ++count) {
    if (PrefixCanContinue(chars, count)) continue;
    std::string place = " at character " + std::to_string(count) + " (" +
                        Quote(chars, count - 1, count);
    if (count > 1) place += " after " + Quote(chars, 0, count - 1);
    return place + ")";
  }
  // Here each prefix, the whole pattern included, could still be continued, so what is wrong is
  // something left unfinished. The class is named before a group because it is the innermost open
  // part.
  const OpenParts open = ScanOpenParts(chars, chars.size());
  if (open.classStart) {
    return ": the \"[\" at character " + std::to_string(*open.classStart + 1) +
           " is never closed";
  }
  if (!open.groups.empty()) {
    // The last entry is the group opened most recently, and 1 is added since the stored index
    // counts from 0.
    return ": the \"(\" at character " + std::to_string(open.groups.back() + 1) +
           " is never closed";
  }
  if (open.escape) return ": it ends in a lone \"\\\"";
  return " at its end";
}

// Checks option values and stores them in the caller's CliParse, which it points to and does not
// own, so that object must outlive it. Methods report a refusal by returning false after Fail has
// recorded the reason.
class Parser {
 public:
  explicit Parser(CliParse* result) : result_(result) {}

  // Returns false so that a check can record its message and leave in one statement. The text
  // passes through OneLine here, so callers may quote arguments as they came.
  bool Fail(const std::string& message) {
    result_->ok = false;
    result_->error = OneLine(message);
    return false;
  }

  // A file or directory path given as `option`'s value: a non-empty UTF-8
  // line, stored in `out`.
  bool TakePath(const std::string& option, const std::string& value,
                std::optional<std::string>* out) {
    if (value.empty()) return Fail(option + ": the path is empty");
    // The path stays UTF-8 and skips the conversion to Text, so it may hold characters that code
    // page 936 lacks.
    if (!IsValidUtf8(value) || value.find_first_of("\r\n") != std::string::npos) {
      return Fail(option + ": the path is not a valid UTF-8 line");
    }
    *out = value;
    return true;
  }

  // The value as Text; refuses what the window could not hold or what
  // would change the request (line breaks, lossy conversion).
  bool ToText(const std::string& option, const std::string& value, Text* out) {
    if (!IsValidUtf8(value)) return Fail(option + ": the value is not valid UTF-8");
    if (value.find_first_of("\r\n") != std::string::npos) {
      return Fail(option + ": the value must not contain a line break");
    }
    Text text = Utf8ToText(value);
    // The round trip detects loss: a character the code page cannot hold does not come back as the
    // same bytes, and the value is refused rather than sent altered.
    if (TextToUtf8(text) != value) {
      return Fail(option + ": the value has characters that code page 936 cannot hold");
    }
    *out = text;
    return true;
  }

  // Stores one option under its full name. Switches, paths, the job count and the User-Agent are
  // handled first with checks of their own; the remaining options go through ToText before their
  // branch. Most repeated options overwrite the earlier value, while the list options add to it.
  bool Apply(const std::string& name, const std::string& value) {
    CliOptions& o = result_->options;
    Text text;
    if (name == "--all" || name == "--today") {
      CliMode mode = name == "--all" ? CliMode::kAll : CliMode::kToday;
      // kAsSaved means that neither switch has been seen yet. Giving the same one twice is
      // accepted; only the opposite one is an error.
      if (o.mode != CliMode::kAsSaved && o.mode != mode) {
        return Fail("--all and --today exclude each other");
      }
      o.mode = mode;
      return true;
    }
    // The assignment itself yields true, which is Apply's sign of success; the switches below do
    // the same.
    if (name == "--save") return o.save = true;
    if (name == "--quiet") return o.quiet = true;
    if (name == "--no-redirect") return o.noRedirect = true;
    if (name == "--decoded") return o.decoded = true;
    if (name == "--dry-run") return o.dryRun = true;
    if (name == "--gentle") return o.gentle = true;
    if (name == "--keep-alive") return o.keepAlive = true;
    if (name == "--allow-failures") return o.allowFailures = true;
    if (name == "--json") return o.json = true;
    if (name == "--sites") return TakePath(name, value, &o.sitesDir);
    if (name == "--state") return TakePath(name, value, &o.stateDir);
    if (name == "--jobs") {
      long long jobs = 0;
      // ParseInteger lets negative numbers through, so the lower bound is checked separately; 0 is
      // refused as well.
      if (!ParseInteger(value, 10000, &jobs) || jobs < 1) {
        return Fail("--jobs: expected a whole number from 1 to 10000, got '" + value + "'");
      }
      o.jobs = static_cast<int>(jobs);
      return true;
    }
    if (name == "--report") return TakePath(name, value, &o.reportPath);
    if (name == "--log") return TakePath(name, value, &o.logPath);
    if (name == "--user-agent") {
      // It becomes a header line of its own: printable ASCII only, so no
      // byte of it can end the line or reach the server as another code page.
      const bool printable = std::all_of(value.begin(), value.end(),
                                         [](char c) { return c >= 0x20 && c <= 0x7E; });
      if (!printable) return Fail("--user-agent: expected printable ASCII text");
      // Catches both an empty value, which passes the test for printable characters, and one made
      // of spaces alone.
      if (value.find_first_not_of(' ') == std::string::npos) {
        return Fail("--user-agent: the value is empty");
      }
      if (value.size() > kLongestUserAgent) {
        return Fail("--user-agent: longer than " + std::to_string(kLongestUserAgent) +
                    " characters");
      }
      // Appended in the order given, and the same value given twice is kept twice.
      o.userAgents.push_back(Text(value));
      return true;
    }
    if (name == "--settings") return TakePath(name, value, &o.settingsPath);
    // Runs before the branches below, so a value they quote in a message is known to be valid
    // UTF-8 without a line break.
    if (!ToText(name, value, &text)) return false;
    long long number = 0;
    if (name == "--site") {
      o.site = text;
    } else if (name == "--interface") {
      o.interfaceUrl = text;
    } else if (name == "--delay" || name == "--pages") {
      // The number is parsed just to check it: the field keeps the text as typed, as an edit box
      // would. Negative numbers are accepted here, down to -2147483647.
      if (!ParseInteger(value, 2147483647LL, &number)) {
        return Fail(name + ": expected a whole number, got '" + value + "'");
      }
      (name == "--delay" ? o.delay : o.pages) = text;
    } else if (name == "--sitemap") {
      // A second sitemap is refused instead of replacing the first one silently.
      if (o.sitemap) return Fail("--sitemap: given twice");
      const std::string lower = LowerAscii(value.substr(0, 8));
      if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
        return Fail("--sitemap: expected an http:// or https:// address, got '" + value + "'");
      }
      o.sitemap = text;
    } else if (name == "--exclude") {
      // The options' Text is made from UTF-8 by Utf8ToText: code page 936.
      const std::string why = CheckExcludePattern(text, kCodePageGbk);
      if (!why.empty()) {
        return Fail("--exclude '" + value + "': " + why +
                    (value.empty() ? std::string() : PatternFaultPlace(value)));
      }
      o.exclude.push_back(text);
    } else if (name == "--limit") {
      // 0 is a valid limit and differs from leaving the option out, which sets no number here.
      if (!ParseInteger(value, 2147483647LL, &number) || number < 0) {
        return Fail("--limit: expected a whole number of addresses (0 or more), got '" +
                    value + "'");
      }
      o.limit = static_cast<int>(number);
    } else if (name == "--max-failures") {
      const std::optional<FailureThreshold> threshold = ParseFailureThreshold(value);
      if (!threshold) {
        return Fail("--max-failures: expected a whole number (0 or more) or a percentage "
                    "from 0% to 100%, got '" + value + "'");
      }
      o.maxFailures = *threshold;
    } else if (name == "--retries") {
      if (!ParseInteger(value, 100, &number) || number < 0) {
        return Fail("--retries: expected a whole number from 0 to 100, got '" + value + "'");
      }
      o.retries = static_cast<int>(number);
    } else if (name == "--method") {
      // The verb is stored as its index in MethodIndex's table, and -1 means it is not listed
      // there.
      o.method = MethodIndex(value);
      if (o.method < 0) return Fail("--method: unknown verb '" + value + "'");
    } else if (name == "--body") {
      o.body = text;
    } else if (name == "--header") {
      size_t colon = value.find(':');
      // A colon in first place would leave the header without a name. An empty value after the
      // colon is accepted.
      if (colon == std::string::npos || colon == 0) {
        return Fail("--header: expected 'Name: value', got '" + value + "'");
      }
      // The separator goes between lines, not after the last. ToText has refused line breaks
      // inside a value, so each use of the option adds exactly one line.
      if (!o.headers.empty()) o.headers += "\r\n";
      o.headers += text;
    } else if (name == "--proxy") {
      // A light check for an empty value or a space; whether a port follows the host is not
      // examined.
      if (value.empty() || value.find(' ') != std::string::npos) {
        return Fail("--proxy: expected HOST:PORT, got '" + value + "'");
      }
      o.proxy = text;
    } else if (name == "--timeout") {
      // 2147483 s are 2147483000 ms, still below the 32-bit maximum of 2147483647. 0 is allowed,
      // as the option's help gives it a meaning.
      if (!ParseInteger(value, 2147483, &number) || number < 0) {
        return Fail("--timeout: expected a number of seconds, got '" + value + "'");
      }
      o.timeoutSeconds = static_cast<int>(number);
    } else if (name == "--max-time") {
      // The same upper bound as --timeout, but 0 is refused because this option has no special
      // meaning for it.
      if (!ParseInteger(value, 2147483, &number) || number < 1) {
        return Fail("--max-time: expected a whole number of seconds above 0, got '" +
                    value + "'");
      }
      o.maxSeconds = static_cast<int>(number);
    }
    return true;
  }

 private:
  CliParse* result_;
};

}  // namespace

// Stops at the first malformed sequence. An empty string counts as valid, so callers that need a
// value test for emptiness themselves.
bool IsValidUtf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  for (size_t i = 0; i < s.size();) {
    const text_internal::Utf8Sequence seq = text_internal::DecodeUtf8Sequence(p + i, s.size() - i);
    if (!seq.valid) return false;
    i += static_cast<size_t>(seq.length);
  }
  return true;
}

int MethodIndex(const std::string& verb) {
  // The position is the number that fetch passes on as its method, so the order must not change:
  // "post" gives 1, "CONNECT" gives 7.
  static const char* const kVerbs[] = {"GET",     "POST",   "HEAD",  "PUT",
                                       "OPTIONS", "DELETE", "TRACE", "CONNECT"};
  std::string upper = verb;
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  for (int i = 0; i < 8; ++i) {
    if (upper == kVerbs[i]) return i;
  }
  return -1;
}

// Turns the arguments into options in three stages: the command word, then the options from left
// to right, then the rules that involve several of them. The first error ends the parse with its
// message in the result. `ok` is set to true only on the paths that succeed.
CliParse ParseCommandLine(int argc, const char* const* argv) {
  CliParse result;
  Parser parser(&result);
  CliOptions& o = result.options;
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    parser.Fail("no command given");
    return result;
  }
  const std::string command = argv[1];
  // These spellings count as the command word. `helpFor` is left alone here, whereas --help after
  // a command sets it to that command.
  if (command == "--help" || command == "-h" || command == "help") {
    o.command = CliCommand::kHelp;
    result.ok = true;
    return result;
  }
  if (command == "--version" || command == "version") {
    o.command = CliCommand::kVersion;
    result.ok = true;
    return result;
  }
  if (command == "run") {
    o.command = CliCommand::kRun;
  } else if (command == "watch") {
    o.command = CliCommand::kWatch;
  } else if (command == "fetch") {
    o.command = CliCommand::kFetch;
  } else if (command == "demo") {
    o.command = CliCommand::kDemo;
  } else if (command == "check") {
    o.command = CliCommand::kCheck;
  } else if (command == "status") {
    o.command = CliCommand::kStatus;
  } else if (command == "serve") {
    o.command = CliCommand::kServe;
  } else {
    // A word that is not valid UTF-8 is replaced by "?", so the message itself stays valid UTF-8.
    parser.Fail("unknown command '" + (IsValidUtf8(command) ? command : "?") + "'");
    return result;
  }

  const unsigned bit = CommandBit(o.command);
  std::vector<std::string> positional;
  for (int i = 2; i < argc && argv[i] != nullptr; ++i) {
    std::string arg = argv[i];
    // Ends the parse at once: later arguments are not examined and required options may be absent,
    // but an error before it has already been reported. Directly after an option that takes a
    // value, "--help" is consumed as that value.
    if (arg == "--help" || arg == "-h") {
      o.helpFor = o.command;
      o.command = CliCommand::kHelp;
      result.ok = true;
      return result;
    }
    // "-" alone is an operand; "-x" is a one-letter option.
    if (arg.size() < 2 || arg[0] != '-') {
      positional.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
    // Split at the first "=", so the value may contain more of them: "--body=a=b" gives the name
    // "--body" and the value "a=b".
    size_t eq = arg.find('=');
    if (eq != std::string::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    const OptionInfo* info = FindOption(name);
    const std::string shown = IsValidUtf8(name) ? name : "?";
    if (info == nullptr) {
      parser.Fail("unknown option '" + shown + "'");
      return result;
    }
    if ((info->commands & bit) == 0) {
      parser.Fail("option " + shown + " does not apply to '" + command + "'");
      return result;
    }
    std::string value;
    if (info->value != nullptr) {
      // An inline value may be empty, as in "--interface=", and still counts as given.
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        // Taken whatever it looks like, so "--delay -5" reads -5 as the value. The index moves on
        // so that the loop does not see it again.
        value = argv[++i];
      } else {
        parser.Fail(name + " needs a value");
        return result;
      }
    } else if (inlineValue) {
      parser.Fail(name + " takes no value");
      return result;
    }
    // Passes the table's spelling, not the typed one, so that Apply need not know the short forms.
    if (!parser.Apply(info->name, value)) return result;
  }

  // Operands are judged after the loop, so the URL may stand before, between or after the options.
  if (o.command == CliCommand::kFetch) {
    if (positional.size() != 1) {
      parser.Fail("fetch needs exactly one URL");
      return result;
    }
    // The URL passes the same checks as option values: valid UTF-8, no line break and nothing that
    // code page 936 cannot hold.
    if (!parser.ToText("URL", positional[0], &o.url)) return result;
  } else if (!positional.empty()) {
    const std::string& extra = positional[0];
    parser.Fail("unexpected argument '" + (IsValidUtf8(extra) ? extra : "?") + "'");
    return result;
  }
  // serve needs both directories, check just the sites and status just the state. With both
  // missing, serve reports --sites first.
  if ((o.command == CliCommand::kCheck || o.command == CliCommand::kServe) && !o.sitesDir) {
    parser.Fail(command + " needs --sites DIR");
    return result;
  }
  if ((o.command == CliCommand::kStatus || o.command == CliCommand::kServe) && !o.stateDir) {
    parser.Fail(command + " needs --state DIR");
    return result;
  }
  // These pairs are checked here because the options may come in either order, and Apply sees them
  // one at a time.
  if (o.dryRun && o.save) {
    parser.Fail("--dry-run changes nothing, so it does not take --save");
    return result;
  }
  if (o.dryRun && (o.reportPath || o.logPath)) {
    parser.Fail("--dry-run makes no run to report or log, so it takes no --report or --log");
    return result;
  }
  result.ok = true;
  return result;
}

std::string UsageText() {
  std::string out = "usage: cache-rebuilder COMMAND [OPTIONS]\n\n";
  // The indent passed to Synopsis is the two spaces written before it, so that wrapped lines
  // align.
  for (const CommandInfo& command : kCommands) out += "  " + Synopsis(command, 2) + "\n";
  out +=
      "  cache-rebuilder --help | --version\n"
      "\n"
      "'cache-rebuilder COMMAND --help' (or -h) lists that command's options.\n";
  return out;
}

std::string UsageHint(CliCommand command) {
  const CommandInfo* info = FindCommand(command);
  // Without a row for the command, the hint lists the command names instead of one synopsis.
  if (info == nullptr) {
    std::string names;
    for (const CommandInfo& c : kCommands) names += std::string(names.empty() ? "" : ", ") + c.name;
    return "usage: cache-rebuilder COMMAND [OPTIONS]   (COMMAND: " + names +
           ")\nTry 'cache-rebuilder --help' for more.\n";
  }
  // 7 is the length of "usage: ", which precedes the synopsis on its first line.
  return "usage: " + Synopsis(*info, 7) + "\nTry 'cache-rebuilder " + info->name +
         " --help' for more.\n";
}

std::string HelpText(CliCommand helpFor, const std::string& settingsFile) {
  const CommandInfo* command = FindCommand(helpFor);
  std::string out;
  // No row means general help: the synopses of the commands followed by their summaries. Otherwise
  // the text covers the one command, with its summary wrapped to the full 79 columns.
  if (command == nullptr) {
    out = UsageText() + "\nCommands:\n";
    for (const CommandInfo& c : kCommands) out += HelpRow(std::string("  ") + c.name, c.summary);
    out += "\n" + HelpRow("  -h, --help", "this text") +
           HelpRow("      --version", "the program's name and version");
  } else {
    out = "usage: " + Synopsis(*command, 7) + "\n\n";
    for (const std::string& line : Wrap(command->summary, 79)) out += line + "\n";
    out += "\nOptions:\n" + OptionRows(CommandBit(command->command)) +
           HelpRow("  -h, --help", "this text");
  }
  // The path is shown in the general help and for run and watch, whose bits are in the mask; the
  // other commands' help leaves it out.
  if (command == nullptr || (CommandBit(command->command) & kForRunWatch) != 0) {
    out += "\nSettings file in use: " + settingsFile + "\n";
  }
  return out;
}

}  // namespace cr
