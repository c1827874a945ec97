// Parsing and checking of the command line.
#include "app/cli/options.h"

#include <cstring>

#include "form/sitemap_source.h"
#include "system/codepage.h"

namespace cr {

namespace {

// Which commands accept an option.
constexpr unsigned kForRun = 1u << 0;
constexpr unsigned kForWatch = 1u << 1;
constexpr unsigned kForFetch = 1u << 2;
constexpr unsigned kForDemo = 1u << 3;
constexpr unsigned kForRunWatch = kForRun | kForWatch;

unsigned CommandBit(CliCommand command) {
  switch (command) {
    case CliCommand::kRun: return kForRun;
    case CliCommand::kWatch: return kForWatch;
    case CliCommand::kFetch: return kForFetch;
    case CliCommand::kDemo: return kForDemo;
    default: return 0;
  }
}

struct OptionInfo {
  const char* name;
  bool takesValue;
  unsigned commands;
};

constexpr OptionInfo kOptions[] = {
    {"--site", true, kForRunWatch},
    {"--interface", true, kForRunWatch},
    {"--delay", true, kForRunWatch | kForDemo},
    {"--pages", true, kForRunWatch | kForDemo},
    {"--all", false, kForRunWatch | kForDemo},
    {"--today", false, kForRunWatch | kForDemo},
    {"--settings", true, kForRunWatch},
    {"--save", false, kForRunWatch},
    {"--quiet", false, kForRunWatch | kForDemo},
    {"--sitemap", true, kForRunWatch},
    {"--exclude", true, kForRunWatch},
    {"--limit", true, kForRunWatch},
    {"--dry-run", false, kForRunWatch},
    {"--method", true, kForFetch},
    {"--body", true, kForFetch},
    {"--header", true, kForFetch},
    {"--no-redirect", false, kForFetch},
    {"--proxy", true, kForFetch},
    {"--timeout", true, kForFetch},
};

const OptionInfo* FindOption(const std::string& name) {
  for (const OptionInfo& info : kOptions) {
    if (name == info.name) return &info;
  }
  return nullptr;
}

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
  if (i == s.size() || s.size() - i > 10) return false;
  long long value = 0;
  for (; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    value = value * 10 + (s[i] - '0');
  }
  if (value > limit) return false;
  *out = negative ? -value : value;
  return true;
}

class Parser {
 public:
  explicit Parser(CliParse* result) : result_(result) {}

  bool Fail(const std::string& message) {
    result_->ok = false;
    result_->error = message;
    return false;
  }

  // The value as Text; refuses what the window could not hold or what
  // would change the request (line breaks, lossy conversion).
  bool ToText(const std::string& option, const std::string& value, Text* out) {
    if (!IsValidUtf8(value)) return Fail(option + ": the value is not valid UTF-8");
    if (value.find_first_of("\r\n") != std::string::npos) {
      return Fail(option + ": the value must not contain a line break");
    }
    Text text = Utf8ToText(value);
    if (TextToUtf8(text) != value) {
      return Fail(option + ": the value has characters that code page 936 cannot hold");
    }
    *out = text;
    return true;
  }

  bool Apply(const std::string& name, const std::string& value) {
    CliOptions& o = result_->options;
    Text text;
    if (name == "--all" || name == "--today") {
      CliMode mode = name == "--all" ? CliMode::kAll : CliMode::kToday;
      if (o.mode != CliMode::kAsSaved && o.mode != mode) {
        return Fail("--all and --today exclude each other");
      }
      o.mode = mode;
      return true;
    }
    if (name == "--save") return o.save = true;
    if (name == "--quiet") return o.quiet = true;
    if (name == "--no-redirect") return o.noRedirect = true;
    if (name == "--dry-run") return o.dryRun = true;
    if (name == "--settings") {
      if (value.empty()) return Fail("--settings: the path is empty");
      if (!IsValidUtf8(value) || value.find_first_of("\r\n") != std::string::npos) {
        return Fail("--settings: the path is not a valid UTF-8 line");
      }
      o.settingsPath = value;
      return true;
    }
    if (!ToText(name, value, &text)) return false;
    long long number = 0;
    if (name == "--site") {
      o.site = text;
    } else if (name == "--interface") {
      o.interfaceUrl = text;
    } else if (name == "--delay" || name == "--pages") {
      if (!ParseInteger(value, 2147483647LL, &number)) {
        return Fail(name + ": expected a whole number, got '" + value + "'");
      }
      (name == "--delay" ? o.delay : o.pages) = text;
    } else if (name == "--sitemap") {
      if (o.sitemap) return Fail("--sitemap: given twice");
      const std::string lower = LowerAscii(value.substr(0, 8));
      if (lower.rfind("http://", 0) != 0 && lower.rfind("https://", 0) != 0) {
        return Fail("--sitemap: expected an http:// or https:// address, got '" + value + "'");
      }
      o.sitemap = text;
    } else if (name == "--exclude") {
      const std::string why = CheckExcludePattern(text);
      if (!why.empty()) return Fail("--exclude '" + value + "': " + why);
      o.exclude.push_back(text);
    } else if (name == "--limit") {
      if (!ParseInteger(value, 2147483647LL, &number) || number < 0) {
        return Fail("--limit: expected a whole number of addresses (0 or more), got '" +
                    value + "'");
      }
      o.limit = static_cast<int>(number);
    } else if (name == "--method") {
      o.method = MethodIndex(value);
      if (o.method < 0) return Fail("--method: unknown verb '" + value + "'");
    } else if (name == "--body") {
      o.body = text;
    } else if (name == "--header") {
      size_t colon = value.find(':');
      if (colon == std::string::npos || colon == 0) {
        return Fail("--header: expected 'Name: value', got '" + value + "'");
      }
      if (!o.headers.empty()) o.headers += "\r\n";
      o.headers += text;
    } else if (name == "--proxy") {
      if (value.empty() || value.find(' ') != std::string::npos) {
        return Fail("--proxy: expected HOST:PORT, got '" + value + "'");
      }
      o.proxy = text;
    } else if (name == "--timeout") {
      if (!ParseInteger(value, 2147483, &number) || number < 0) {
        return Fail("--timeout: expected a number of seconds, got '" + value + "'");
      }
      o.timeoutSeconds = static_cast<int>(number);
    }
    return true;
  }

 private:
  CliParse* result_;
};

}  // namespace

bool IsValidUtf8(const std::string& s) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  for (size_t i = 0; i < n;) {
    unsigned c = p[i];
    size_t len;
    unsigned cp;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    static const unsigned kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kLeast[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

int MethodIndex(const std::string& verb) {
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

CliParse ParseCommandLine(int argc, const char* const* argv) {
  CliParse result;
  Parser parser(&result);
  CliOptions& o = result.options;
  if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
    parser.Fail("no command given");
    return result;
  }
  const std::string command = argv[1];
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
  } else {
    parser.Fail("unknown command '" + (IsValidUtf8(command) ? command : "?") + "'");
    return result;
  }

  const unsigned bit = CommandBit(o.command);
  std::vector<std::string> positional;
  for (int i = 2; i < argc && argv[i] != nullptr; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      o.command = CliCommand::kHelp;
      result.ok = true;
      return result;
    }
    if (arg.size() < 2 || arg.compare(0, 2, "--") != 0) {
      positional.push_back(arg);
      continue;
    }
    std::string name = arg;
    std::optional<std::string> inlineValue;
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
    if (info->takesValue) {
      if (inlineValue) {
        value = *inlineValue;
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        value = argv[++i];
      } else {
        parser.Fail(name + " needs a value");
        return result;
      }
    } else if (inlineValue) {
      parser.Fail(name + " takes no value");
      return result;
    }
    if (!parser.Apply(name, value)) return result;
  }

  if (o.command == CliCommand::kFetch) {
    if (positional.size() != 1) {
      parser.Fail("fetch needs exactly one URL");
      return result;
    }
    if (!parser.ToText("URL", positional[0], &o.url)) return result;
  } else if (!positional.empty()) {
    const std::string& extra = positional[0];
    parser.Fail("unexpected argument '" + (IsValidUtf8(extra) ? extra : "?") + "'");
    return result;
  }
  if (o.dryRun && o.save) {
    parser.Fail("--dry-run changes nothing, so it does not take --save");
    return result;
  }
  result.ok = true;
  return result;
}

std::string UsageText() {
  return
      "usage: cache-rebuilder COMMAND [OPTIONS]\n"
      "\n"
      "  run    [--site URL] [--interface URL] [--delay MS] [--pages N]\n"
      "         [--all|--today] [--settings FILE] [--save] [--quiet]\n"
      "         [--sitemap URL] [--exclude REGEX]... [--limit N] [--dry-run]\n"
      "         one rebuild run, as the rebuild button starts it\n"
      "  watch  [same options]\n"
      "         continuous mode until Ctrl-C\n"
      "  fetch  [--method VERB] [--body TEXT] [--header LINE]... [--no-redirect]\n"
      "         [--proxy HOST:PORT] [--timeout S] URL\n"
      "         one request; the body goes to stdout, the status to stderr\n"
      "  demo   [--all|--today] [--delay MS] [--pages N] [--quiet]\n"
      "         a run against a small sample site served on 127.0.0.1\n"
      "\n"
      "Fields not given come from the settings file (default: shezhi.ini beside\n"
      "the program); run and watch write it only with --save.\n"
      "Exit status of run: 0 run completed, 1 no usable sitemap, 2 no site\n"
      "address or bad options, 130 interrupted.\n"
      "\n"
      "Addresses (run, watch):\n"
      "  --sitemap URL    read the addresses from this sitemap instead of the site\n"
      "                   address + sitemap.txt/sitemapday.txt: a text list, an XML\n"
      "                   urlset or sitemap index (its sitemaps read in turn, up to\n"
      "                   3 levels, with the delay before each), or any of these\n"
      "                   gzip-compressed; every sitemap must answer 2xx, and a run\n"
      "                   with no address at all stops as one without a sitemap.\n"
      "                   The site address is then not needed.\n"
      "  --exclude REGEX  leave out the addresses this regular expression matches\n"
      "                   (case-sensitive, anywhere in the address); repeatable\n"
      "  --limit N        request at most the first N addresses left (default: all)\n"
      "  --dry-run        fetch the sitemap(s) only; print the addresses, the\n"
      "                   cache-delete calls and the columns a run would request,\n"
      "                   and the bounds of its duration\n"
      "  --help     this text\n"
      "  --version  the program's name and version\n";
}

}  // namespace cr
