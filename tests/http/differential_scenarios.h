// The fetch scenarios of the differential test, shared by the two sides:
// the POSIX build runs them in-process over libcurl, the Windows build runs
// them under Wine over the system's WinHTTP and WinINet, both against the
// same loopback server started by the POSIX side. Each scenario's requests
// go to paths under "/<name>/", so the server's log can be split by
// scenario.
#ifndef CACHE_REBUILDER_TESTS_HTTP_DIFFERENTIAL_SCENARIOS_H_
#define CACHE_REBUILDER_TESTS_HTTP_DIFFERENTIAL_SCENARIOS_H_

#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "http/winhttp/fetch.h"
#include "http/wininet/fetch.h"
#include "system/codepage.h"

namespace cr {
namespace differential {

struct Scenario {
  const char* name;
  bool wininet;       // WinInetFetch instead of WinHttpFetch
  const char* path;   // after "/<name>"
  int method;
  const char* body;
  const char* headers;
  std::optional<const char*> cookies;
  bool noRedirect;
  bool tls = false;   // against the TLS server with a self-signed certificate
};

inline const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> kScenarios = {
      {"plain", false, "/page.html", 0, "", "", std::nullopt, false},
      {"query", false, "/list_2/?a=1&b=%E4%B8%AD", 0, "", "", std::nullopt, false},
      {"fragment", false, "/a?x=1#f", 0, "", "", std::nullopt, false},
      {"post", false, "/echo", 1, "shanchuurl=http://s/a.php", "", std::nullopt, false},
      {"headers", false, "/echo", 0, "", "x-extra: 1\r\nconnection: keep-alive", std::nullopt, false},
      {"cookies", false, "/cookie", 0, "", "", "a=1; b=2", false},
      {"redirect", false, "/from", 0, "", "", std::nullopt, false},
      {"noredirect", false, "/from", 0, "", "", std::nullopt, true},
      {"missing", false, "/nothing", 0, "", "", std::nullopt, false},
      {"nulbody", false, "/nul", 0, "", "", std::nullopt, false},
      {"utf8page", false, "/utf8.html", 0, "", "", std::nullopt, false},
      {"gbkpage", false, "/gbk.html", 0, "", "", std::nullopt, false},
      {"crlf", false, "/a\r\nX-Injected: 1", 0, "", "", std::nullopt, false},
      {"inet_post", true, "/aepiwewoewowe.php", 1, "shanchuurl=http://s/b.php", "", std::nullopt, false},
      {"inet_get", true, "/page.html", 0, "", "", std::nullopt, false},
      {"inet_cookies", true, "/cookie", 0, "", "", "c=3", false},
      // A sitemap line in GBK: the address and a form body with Chinese.
      {"gbkpath", false, "/\xD6\xD0\xCE\xC4.html?q=\xD6\xD0", 0, "", "", std::nullopt, false},
      {"inet_gbkbody", true, "/aepiwewoewowe.php", 1,
       "shanchuurl=http://s/\xD6\xD0\xCE\xC4.html", "", std::nullopt, false},
      // A certificate nobody vouches for must end the request.
      {"selfsigned", false, "/", 0, "", "", std::nullopt, false, true},
      {"inet_selfsigned", true, "/", 0, "", "", std::nullopt, false, true},
  };
  return kScenarios;
}

inline std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 15]);
  }
  return out;
}

inline std::string Unhex(const std::string& hex) {
  std::string out;
  auto value = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(value(hex[i]) << 4 | value(hex[i + 1])));
  }
  return out;
}

// field name -> bytes, for one scenario.
using Outputs = std::map<std::string, std::string>;

// `base` is the plain server, `tls_base` the TLS one ("https://...", or
// empty when there is none: then TLS scenarios give no outputs).
inline Outputs Run(const Scenario& s, const std::string& base,
                   const std::string& tls_base) {
  Outputs out;
  if (s.tls && tls_base.empty()) return out;
  const Text url = Text((s.tls ? tls_base : base) + "/" + s.name + s.path);
  if (s.wininet) {
    WinInetFetchArgs a;
    a.url = url;
    a.method = s.method;
    a.bodyText = s.body;
    a.headers = s.headers;
    if (s.cookies) a.cookies = Text(*s.cookies);
    a.noRedirect = s.noRedirect;
    const ByteSet body = WinInetFetch(a);
    out["body"] = body.str();
    out["headersOut"] = a.headersOut.str();
    out["cookiesOut"] = a.cookiesOut.str();
    out["cookies"] = a.cookies ? a.cookies->str() : "(omitted)";
  } else {
    WinHttpFetchArgs a;
    a.url = url;
    a.method = s.method;
    a.bodyText = s.body;
    a.headers = s.headers;
    if (s.cookies) a.cookies = Text(*s.cookies);
    a.noRedirect = s.noRedirect;
    out["result"] = WinHttpFetch(a).str();
    out["messageOut"] = a.messageOut.str();
    out["headersOut"] = a.headersOut.str();
    out["cookiesOut"] = a.cookiesOut.str();
    out["cookies"] = a.cookies.str();
    out["locationOut"] = a.locationOut.str();
    out["bodyOut"] = a.bodyOut.str();
  }
  return out;
}

// One line per field: scenario, field and the bytes in hex.
inline bool WriteOutputs(const std::string& file,
                         const std::map<std::string, Outputs>& all) {
  std::ofstream f(file, std::ios::binary);
  for (const auto& [name, fields] : all) {
    for (const auto& [field, bytes] : fields) {
      f << name << ' ' << field << ' ' << Hex(bytes) << '\n';
    }
  }
  return static_cast<bool>(f);
}

inline std::map<std::string, Outputs> ReadOutputs(const std::string& file) {
  std::map<std::string, Outputs> all;
  std::ifstream f(file, std::ios::binary);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string name, field, hex;
    in >> name >> field >> hex;
    if (!name.empty() && !field.empty()) all[name][field] = Unhex(hex);
  }
  return all;
}

}  // namespace differential
}  // namespace cr

#endif  // CACHE_REBUILDER_TESTS_HTTP_DIFFERENTIAL_SCENARIOS_H_
