// The libcurl policy shared by the POSIX forms of both request layers
// (WinHTTP and WinINet functions over libcurl).
//
// Both platform services speak only HTTP and HTTPS, use no proxy unless the
// caller names one, verify server certificates against the system's store,
// and send exactly the request headers the caller gives plus the framing
// headers (Host, Content-Length). libcurl's own additions are switched off
// here so that the bytes on the wire are the caller's.
//
// Headers and request targets come from outside text (sitemap lines, the
// operator's fields). A CR, LF or NUL inside one would let that text add
// header lines or a second request, so such text is refused before anything
// is sent.
#ifndef CACHE_REBUILDER_HTTP_WINHTTP_CURL_COMMON_H_
#define CACHE_REBUILDER_HTTP_WINHTTP_CURL_COMMON_H_

#include <curl/curl.h>

#include <string>
#include <string_view>
#include <vector>

namespace cr {

// Redirect hops a request follows at most, as both platform services do.
constexpr long kMaxRedirects = 10;

// True for the statuses both layers follow when following redirects: 301,
// 302, 303, 307 and 308.
bool IsRedirectStatus(int status);

// Makes sure curl_global_init ran once in this process (thread-safe).
void EnsureCurlInitialized();

// Sets on `easy` the options every request of both layers shares: HTTP and
// HTTPS only, HTTP/1.1, no proxy from the environment (CURLOPT_NOPROXY "*"
// until the caller sets its own proxy), certificates and host names
// verified, no connection reuse (a WinHTTP session with a connection cache
// switches reuse back on for its own requests), no signals, no content
// decoding. It does not switch redirect following on; the caller decides.
// kByCaller leaves the scheme list out (parsing it costs more than most
// options): for a caller that writes the scheme of every address it hands
// libcurl itself and lets libcurl follow no redirect.
enum class SchemeCheck { kByLibcurl, kByCaller };
void ApplyHttpPolicy(CURL* easy, SchemeCheck schemes = SchemeCheck::kByLibcurl);

// For a transfer on which libcurl follows redirects itself: HTTP and HTTPS
// targets only, at most kMaxRedirects of them.
void ApplyRedirectPolicy(CURL* easy);

// Tests only: the certificates in the PEM file `path` become the only trust
// anchors of later requests (so a test server's self-signed certificate can
// be accepted); the empty path restores the system's store. Nothing outside
// the program's own code can reach this.
void SetTrustedCertificatesForTesting(const std::string& path);

// True when `s` holds a CR, an LF or a NUL byte.
bool HasLineBreak(std::string_view s);

// `s` with every byte a request line cannot carry as it is (spaces,
// controls, and bytes from 0x7F up, such as GBK text) percent-escaped in
// upper-case hex; every other byte stays as it is.
std::string PercentEscapeUnsafe(std::string_view s);
// The same for UTF-16 units that are all below 0x80 (an ASCII object
// name), without making their byte form first.
std::string PercentEscapeUnsafeAscii(std::u16string_view ascii);

// Splits a request header block at its CRLFs into `lines`, dropping empty
// lines. False (and `lines` unspecified) when a line holds a bare CR or LF
// or a NUL, or when a non-empty line has no ':' - such a block must not be
// sent at all.
bool SplitHeaderBlock(std::string_view block, std::vector<std::string>* lines);

// True when one of `lines` is a header named `name` (ignoring case).
bool HasHeaderNamed(const std::vector<std::string>& lines,
                    std::string_view name);

// The curl header list for `lines`, followed by empty "Name:" entries that
// stop libcurl adding its own Accept, Expect and Content-Type lines when the
// caller's lines have none. The caller frees it with curl_slist_free_all.
// Null when curl could not allocate.
curl_slist* HeaderListFor(const std::vector<std::string>& lines);

// A proxy chosen from a platform proxy list.
struct ProxyChoice {
  std::string type;  // "http" or "socks"
  std::string host;
  int port = 0;
  // "http://host:port" or "socks4://host:port", the form CURLOPT_PROXY
  // takes.
  std::string CurlUrl() const;
};

// Picks the proxy for a request with scheme `scheme` ("http" or "https")
// from a platform proxy list: entries "[key=][http://]host[:port]" separated
// by ';' or spaces, where key is "http", "https" or "socks" (any case). An
// entry without a key serves both schemes; "socks=" serves both as a SOCKS
// proxy. Missing ports are 80 (1080 for SOCKS). Returns false when no entry
// applies to `scheme` (the request then goes direct) and sets *malformed
// when the list holds an entry that cannot be used (bad port, empty host,
// characters outside a host name), which callers refuse outright.
bool SelectProxy(std::string_view list, std::string_view scheme,
                 ProxyChoice* choice, bool* malformed);

// The entries of a platform proxy or bypass list, in order: the pieces
// between ';', spaces and tabs, empty ones dropped. They point into `list`.
std::vector<std::string_view> ProxyListEntries(std::string_view list);

// True when `host` is a plausible host name or address literal: non-empty,
// no spaces, controls, '/', '@', '?', '#' or '\\'.
bool IsPlainHost(std::string_view host);
// The same for a host's UTF-16 units, read as its UTF-8 form would be (a
// unit from 0x80 up becomes bytes from 0x80 up, which a host may hold).
bool IsPlainHost(std::u16string_view host);

}  // namespace cr

#endif  // CACHE_REBUILDER_HTTP_WINHTTP_CURL_COMMON_H_
