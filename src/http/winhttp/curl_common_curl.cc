// The libcurl policy shared by the WinHTTP and WinINet layers on POSIX.
#include "http/winhttp/curl_common.h"

#include <atomic>
#include <cctype>
#include <cstdint>
#include <mutex>
#include <type_traits>

namespace cr {

namespace {

// Equal lengths are settled first, so indexing `b` with `a`'s positions stays in range. The casts
// matter because std::tolower is undefined for negative values, which a plain char from 0x80 up
// may have.
bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The result points into the caller's bytes and lives only as long as they do.
std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "host[:port]" with an optional "[v6]" host; false when malformed.
bool ParseHostPort(std::string_view s, int default_port, std::string* host,
                   int* port) {
  std::string_view h = s;
  std::string_view p;
  // A bracketed host is cut at its ']' first, because its own colons would otherwise be taken for
  // the port separator: "[::1]:8080" gives host "[::1]" and port text "8080". Only a colon may
  // follow the bracket.
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos) return false;
    h = s.substr(0, close + 1);
    std::string_view rest = s.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      p = rest.substr(1);
      if (p.empty()) return false;
    }
  } else {
    size_t colon = s.rfind(':');
    if (colon != std::string_view::npos) {
      h = s.substr(0, colon);
      p = s.substr(colon + 1);
      // A colon with nothing after it is malformed; the default port stands in only when there is
      // no colon at all.
      if (p.empty()) return false;
    }
  }
  // `*host` and `*port` are written only after every check has passed, so a failed parse leaves
  // both as they were.
  if (!IsPlainHost(h)) return false;
  int value = default_port;
  if (!p.empty()) {
    // Five digits bound the value at 99999, so the int cannot overflow below; 65536 to 99999 then
    // fail the range check.
    if (p.size() > 5) return false;
    value = 0;
    for (char c : p) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535) return false;
  }
  *host = std::string(h);
  *port = value;
  return true;
}

// Guards the string behind TrustOverride(); hold it for as long as the returned reference is in
// use.
std::mutex trust_mu;
// Set once a test named its own trust anchors, so that the requests of a
// process that never does take no lock for it.
std::atomic<bool> trust_overridden{false};
std::string& TrustOverride() {
  static std::string path;
  return path;
}

}  // namespace

void SetTrustedCertificatesForTesting(const std::string& path) {
  std::lock_guard<std::mutex> lock(trust_mu);
  TrustOverride() = path;
  // Stored after the path is in place and not cleared for an empty path: ApplyHttpPolicy then
  // takes the lock, finds the path empty and leaves the system's store in force.
  trust_overridden.store(true);
}

void EnsureCurlInitialized() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void ApplyHttpPolicy(CURL* easy, SchemeCheck schemes) {
  if (schemes == SchemeCheck::kByLibcurl) {
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  }
  curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  // An empty proxy name stops libcurl reading http_proxy and friends; "*"
  // also keeps any proxy from applying until the caller sets one.
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  // The lock is held across the setopt call so that the path cannot change while it is read.
  // libcurl keeps its own copy of the string, so the pointer need not outlive the lock.
  if (trust_overridden.load()) {
    std::lock_guard<std::mutex> lock(trust_mu);
    if (!TrustOverride().empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, TrustOverride().c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
  }
  // Both options are needed: this one closes the connection after the transfer, the next stops the
  // transfer from picking up an existing one.
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  // Signals belong to the whole process, so libcurl must not use them for timeouts when requests
  // run on several threads.
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // The body is handed on exactly as it arrives.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, nullptr);
  // Content coding such as gzip stays in the body, while the next option still removes chunked
  // framing, which belongs to the transfer and not to the page.
  curl_easy_setopt(easy, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(easy, CURLOPT_HTTP_TRANSFER_DECODING, 1L);
  // The proxy's answer to a CONNECT is not part of the response headers.
  curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
}

void ApplyRedirectPolicy(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  // curl_easy_setopt is variadic and reads a long here, so the constant's type must stay long.
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

bool HasLineBreak(std::string_view s) {
  for (char c : s) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

namespace {

// '%' is not in the set, so a target that is already escaped is not escaped a second time.
bool IsUnsafeInRequestLine(unsigned u) { return u <= 0x20 || u >= 0x7f; }

// One sized pass: the escapes are counted, then written.
template <typename Unit>
std::string PercentEscapeUnits(std::basic_string_view<Unit> s) {
  static const char kHex[] = "0123456789ABCDEF";
  size_t escapes = 0;
  for (Unit c : s) escapes += IsUnsafeInRequestLine(static_cast<std::make_unsigned_t<Unit>>(c));
  // Nearly every target needs none: its units are its bytes.
  if (escapes == 0) return std::string(s.begin(), s.end());
  // An escape turns one unit into three bytes, two more than it had: "a b" has 3 units and 1
  // escape, so 5 bytes hold "a%20b".
  std::string out(s.size() + 2 * escapes, '\0');
  char* to = out.data();
  for (Unit c : s) {
    const unsigned u = static_cast<std::make_unsigned_t<Unit>>(c);
    if (IsUnsafeInRequestLine(u)) {
      *to++ = '%';
      *to++ = kHex[(u >> 4) & 15];
      *to++ = kHex[u & 15];
    } else {
      *to++ = static_cast<char>(u);
    }
  }
  return out;
}

}  // namespace

std::string PercentEscapeUnsafe(std::string_view s) { return PercentEscapeUnits(s); }

// The units must be below 0x80: an escape keeps only a unit's low eight bits.
std::string PercentEscapeUnsafeAscii(std::u16string_view ascii) {
  return PercentEscapeUnits(ascii);
}

bool SplitHeaderBlock(std::string_view block, std::vector<std::string>* lines) {
  lines->clear();
  size_t pos = 0;
  // A block ending in CRLF leaves `pos` at the size and gives one last empty line, which is
  // skipped; without that CRLF, `pos` passes the size and the loop ends.
  while (pos <= block.size()) {
    size_t end = block.find("\r\n", pos);
    if (end == std::string_view::npos) end = block.size();
    std::string_view line = block.substr(pos, end - pos);
    pos = end + 2;
    if (line.empty()) continue;
    // The CRLF pairs are already cut away, so a CR or LF still here is a bare one: "A: b\r\r\n"
    // leaves "A: b\r" and is refused.
    if (HasLineBreak(line)) return false;
    if (line.find(':') == std::string_view::npos) return false;
    lines->emplace_back(line);
  }
  return true;
}

bool HasHeaderNamed(const std::vector<std::string>& lines,
                    std::string_view name) {
  for (const std::string& line : lines) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (EqualsIgnoreCase(TrimSpaces(std::string_view(line).substr(0, colon)),
                         name)) {
      return true;
    }
  }
  return false;
}

curl_slist* HeaderListFor(const std::vector<std::string>& lines) {
  curl_slist* list = nullptr;
  // A failed append leaves the old list allocated, so it is freed here and the callers can simply
  // return null.
  auto add = [&list](const char* line) {
    curl_slist* next = curl_slist_append(list, line);
    if (next == nullptr) {
      curl_slist_free_all(list);
      list = nullptr;
      return false;
    }
    list = next;
    return true;
  };
  for (const std::string& line : lines) {
    if (!add(line.c_str())) return nullptr;
  }
  // A name with nothing after its colon tells libcurl to leave that header out. Names the caller
  // did send are passed over, so their lines stand.
  for (const char* name : {"Accept", "Expect", "Content-Type"}) {
    if (HasHeaderNamed(lines, name)) continue;
    std::string blank = std::string(name) + ":";
    if (!add(blank.c_str())) return nullptr;
  }
  return list;
}

std::string ProxyChoice::CurlUrl() const {
  return (type == "socks" ? "socks4://" : "http://") + host + ":" +
         std::to_string(port);
}

// An entry keyed with the scheme wins over a general one wherever it stands, and the first of each
// kind counts: "socks=b;http=a:8080" gives a:8080 for "http" and b:1080 over SOCKS for "https".
// The loop runs on after a match, so a bad later entry still refuses the list; `*choice` may then
// be set already and must not be used.
bool SelectProxy(std::string_view list, std::string_view scheme,
                 ProxyChoice* choice, bool* malformed) {
  *malformed = false;
  bool found = false;
  ProxyChoice generic;
  bool have_generic = false;
  for (std::string_view entry : ProxyListEntries(list)) {
    std::string key;
    size_t eq = entry.find('=');
    if (eq != std::string_view::npos) {
      // Only the key is lowered, so `scheme` must come in lower case to match it.
      for (char c : entry.substr(0, eq)) {
        key += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      }
      entry.remove_prefix(eq + 1);
      if (key != "http" && key != "https" && key != "socks") {
        *malformed = true;
        return false;
      }
    }
    // A scheme prefix on the server names how to talk to the proxy; only
    // plain HTTP proxies are supported.
    if (entry.size() >= 7 && EqualsIgnoreCase(entry.substr(0, 7), "http://")) {
      entry.remove_prefix(7);
    }
    ProxyChoice c;
    c.type = key == "socks" ? "socks" : "http";
    // Any other scheme prefix fails here, since its slashes end up in the host or the port text.
    if (!ParseHostPort(entry, key == "socks" ? 1080 : 80, &c.host, &c.port)) {
      *malformed = true;
      return false;
    }
    if (!found && key == scheme) {
      *choice = c;
      found = true;
    } else if (!have_generic && (key.empty() || key == "socks")) {
      generic = c;
      have_generic = true;
    }
  }
  if (found) return true;
  if (have_generic) {
    *choice = generic;
    return true;
  }
  return false;
}

std::vector<std::string_view> ProxyListEntries(std::string_view list) {
  std::vector<std::string_view> entries;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find_first_of("; \t", pos);
    if (end == std::string_view::npos) end = list.size();
    // Neighbouring separators give empty pieces, which are dropped: "a; b" yields "a" and "b".
    if (end > pos) entries.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return entries;
}

namespace {

// The units no host may hold: controls, space, DEL, and those that end or
// split an authority ('/', '@', '?', '#', '\\'), as two masks over 0..127.
constexpr std::uint64_t kNotInHostLow =
    0x1FFFFFFFFull | (1ull << '#') | (1ull << '/') | (1ull << '?');
// Bit 0 stands for unit 64, so '@' is bit 0, '\\' bit 28 and DEL bit 63.
constexpr std::uint64_t kNotInHostHigh =
    (1ull << ('@' - 64)) | (1ull << ('\\' - 64)) | (1ull << (0x7f - 64));

template <typename Unit>
bool IsPlainHostUnits(std::basic_string_view<Unit> host) {
  if (host.empty()) return false;
  for (Unit c : host) {
    const unsigned u = static_cast<std::make_unsigned_t<Unit>>(c);
    // The test against 128 must come first: 0x80 & 63 is 0, which would otherwise hit the bit of
    // '@' and refuse a host with such bytes. Colons and square brackets pass, as bracketed
    // literals need.
    if (u < 128 && (((u < 64 ? kNotInHostLow : kNotInHostHigh) >> (u & 63)) & 1) != 0) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsPlainHost(std::string_view host) { return IsPlainHostUnits(host); }
bool IsPlainHost(std::u16string_view host) { return IsPlainHostUnits(host); }

}  // namespace cr
