// The differential test of the two HTTP layers: the same fetch scenarios
// against the same loopback server, once through our POSIX layer (libcurl,
// in this process) and once through the system's WinHTTP and WinINet (the
// Windows build of http_tests under Wine, started from here). Every
// observable result is compared: the request bytes the server saw, and the
// status text, headers, body and cookies the call reported. A difference
// must be listed below with its reason; any other fails the test.
//
// Runs when CR_WINE_HTTP_TESTS names the Windows http_tests.exe (the
// Windows test script sets it); skipped otherwise.
#include <cstdlib>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "http/differential_scenarios.h"
#include "support/loopback_server.h"
#include "system/codepage.h"

namespace cr {
namespace {

using differential::Outputs;

// Differences that are the platform's own behaviour. `scenario` "*" is any
// scenario; `field` is matched exactly.
struct Explained {
  // Matched against the whole scenario name, and "*" only works when it is the entire string;
  // something like "inet_*" would match no scenario.
  const char* scenario;
  const char* field;
  // Must not be null: Explanation returns this pointer as its sign of a match, so an entry without
  // a reason would still count as unexplained.
  const char* why;
};

// Entries match on scenario and field names alone and not on the two values, so an entry accepts
// whatever difference turns up in that field. Name a scenario instead of "*" wherever the
// difference belongs to one scenario.
const Explained kExplained[] = {
    {"*", "request.order",
     "WinHTTP puts Host after the added lines and WinINet puts "
     "Content-Length right after Host; the program relies on no order"},
    {"*", "request.header:connection",
     "Wine's WinHTTP adds 'Connection: Keep-Alive' to every request; our "
     "layer, which never reuses a connection, sends none"},
    {"fragment", "request.target",
     "Wine's WinHTTP sends a '#' of the request path as '%23'; our layer "
     "sends path and fragment as given (both are one request for the same "
     "page)"},
};

// Returns the reason of the first matching entry, or null when the difference is unexplained. For
// example ("fragment", "request.target") finds the third entry, while ("query", "request.target")
// finds none and fails the test.
const char* Explanation(const std::string& scenario, const std::string& field) {
  for (const Explained& e : kExplained) {
    if ((std::string(e.scenario) == "*" || scenario == e.scenario) && field == e.field) {
      return e.why;
    }
  }
  return nullptr;
}

// Folds ASCII letters only and does not depend on the locale; bytes from 0x80 up pass through
// unchanged. Header names from both sides go through it before they are used as keys or compared
// for order.
std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// Makes raw request and response bytes fit for one line of the report. Only the printed text is
// escaped; the comparison itself works on the unescaped values.
std::string Printable(const std::string& bytes) {
  std::string out;
  // Read as unsigned char so that a byte such as 0xE4 prints as \xe4; as a signed char it would be
  // negative and widen to ffffffe4 in the format call.
  for (unsigned char c : bytes) {
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c < 0x20 || c >= 0x7F) { char b[8]; snprintf(b, sizeof b, "\\x%02x", c); out += b; }
    else out.push_back(static_cast<char>(c));
  }
  // The limit counts escaped characters, so a long binary value shows fewer than 300 of its own
  // bytes, and the cut may fall inside an escape.
  return out.size() > 300 ? out.substr(0, 300) + "..." : out;
}

// The requests of one scenario, in the order they arrived.
std::map<std::string, std::vector<RecordedRequest>> ByScenario(
    const std::vector<RecordedRequest>& requests) {
  std::map<std::string, std::vector<RecordedRequest>> out;
  for (const RecordedRequest& r : requests) {
    // The first path segment is the scenario's name: for "/cookie/cookie" the second slash is at
    // 7, so substr(1, 6) gives "cookie". A target with no second slash is taken whole after its
    // first character. The target must not be empty, or substr throws.
    const size_t end = r.target.find('/', 1);
    out[r.target.substr(1, end == std::string::npos ? std::string::npos : end - 1)]
        .push_back(r);
  }
  return out;
}

// Every route begins with the name of the scenario that uses it, because ByScenario groups the
// recorded requests by that first segment. A new scenario needs its routes under its own name in
// the same way.
void SetUpRoutes(LoopbackServer& s) {
  // Sends the request body back, so the bytes a layer posted are checked twice: in the recorded
  // request and in the body the call reports.
  auto echo = [](const RecordedRequest& r) {
    return HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/plain"}, "echo:" + r.body);
  };
  s.Respond("/plain/page.html",
            HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"}, "<html>hello</html>"));
  s.Respond("/query/list_2/?a=1&b=%E4%B8%AD", HttpResponse("HTTP/1.1 200 OK", {}, "list"));
  // The same page is routed under both spellings because the two layers send the '#' differently.
  // With only one of them, the other side would get the 404 answer, and the response fields would
  // differ as well as the target.
  s.Respond("/fragment/a?x=1#f", HttpResponse("HTTP/1.1 200 OK", {}, "frag"));
  s.Respond("/fragment/a?x=1%23f", HttpResponse("HTTP/1.1 200 OK", {}, "frag"));
  s.RespondWith("/post/echo", echo);
  s.RespondWith("/headers/echo", echo);
  s.RespondWith("/inet_post/aepiwewoewowe.php", echo);
  // Two Set-Cookie lines in one answer, one with a path attribute and one without, show how each
  // layer reports several cookies.
  for (const char* p : {"/cookie/cookie", "/inet_cookies/cookie"}) {
    s.Respond(p, HttpResponse("HTTP/1.1 200 OK",
                              {"Set-Cookie: a=9; path=/", "Set-Cookie: n=new"}, "c"));
  }
  for (const char* name : {"redirect", "noredirect"}) {
    const std::string base = std::string("/") + name;
    // The Location is a path without scheme or host, so a layer that follows it has to resolve it
    // against the address it requested. Whether "/to" was asked for shows in the number of
    // recorded requests.
    s.Respond(base + "/from", HttpResponse("HTTP/1.1 302 Found",
                                           {"Location: " + base + "/to"}, "moved"));
    s.Respond(base + "/to", HttpResponse("HTTP/1.1 200 OK", {}, "arrived"));
  }
  // The length is given because building the string from the literal alone would stop at the NUL
  // and serve just "ab".
  s.Respond("/nulbody/nul", HttpResponse("HTTP/1.1 200 OK", {}, std::string("ab\0cd", 5)));
  s.Respond("/utf8page/utf8.html",
            HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                         "<html><head><meta charset=\"utf-8\"></head>"
                         "<body>\xE4\xB8\xAD\xE6\x96\x87\xE9\xA1\xB5\xE9\x9D\xA2</body></html>"));
  // The body holds code page 936 bytes and the Content-Type header names no charset, so the meta
  // tag is the only declaration of the encoding.
  s.Respond("/gbkpage/gbk.html",
            HttpResponse("HTTP/1.1 200 OK", {"Content-Type: text/html"},
                         "<meta http-equiv=\"Content-Type\" content=\"text/html; "
                         "charset=gbk\"><p>\xD6\xD0\xCE\xC4</p>"));
  s.Respond("/inet_get/page.html", HttpResponse("HTTP/1.1 200 OK", {}, "inet"));
  s.RespondWith("/inet_gbkbody/aepiwewoewowe.php", echo);
  // Both sides get this same answer for a path without a route, so a changed target still produces
  // comparable outputs.
  s.SetDefault(HttpResponse("HTTP/1.1 404 Not Found", {}, "no route"));
}

// openssl s_server on 127.0.0.1 with a certificate made for the test and
// signed by nobody; stopped by its PID.
class SelfSignedServer {
 public:
  ~SelfSignedServer() {
    // The check matters beyond tidiness: pid_ is -1 before Start and after a failed fork, and
    // kill(-1, ...) would signal every process this user may signal. waitpid then reaps the child,
    // so it is gone before its directory is removed.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // False when openssl is missing or does not come up.
  bool Start() {
    // A writable array, since mkdtemp replaces the X characters in place with the name it chose.
    char dir[] = "/tmp/cr-tls-XXXXXX";
    if (mkdtemp(dir) == nullptr) return false;
    dir_ = dir;
    // -nodes leaves the key without a passphrase, so the server can load it without asking for
    // one. The shell's exit status is nonzero both when openssl is missing and when it fails, and
    // either way Start returns false.
    const std::string make = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 "
                             "-subj /CN=127.0.0.1 -keyout '" + dir_ + "/key.pem' -out '" +
                             dir_ + "/cert.pem' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) return false;
    port_ = FreePort();
    if (port_ <= 0) return false;
    pid_ = fork();
    if (pid_ < 0) return false;
    // The child only redirects its streams and becomes openssl; the null streams keep it off the
    // test's input and out of the test's output.
    if (pid_ == 0) {
      const std::string accept = "127.0.0.1:" + std::to_string(port_);
      const std::string cert = dir_ + "/cert.pem", key = dir_ + "/key.pem";
      freopen("/dev/null", "r", stdin);
      freopen("/dev/null", "w", stdout);
      freopen("/dev/null", "w", stderr);
      execlp("openssl", "openssl", "s_server", "-accept", accept.c_str(), "-cert",
             cert.c_str(), "-key", key.c_str(), "-www", "-quiet", (char*)nullptr);
      // Reached only when openssl could not be executed. _exit skips the exit handlers and the
      // stdio buffers copied from the parent, which would otherwise run or be written a second
      // time.
      _exit(127);
    }
    // Waits for the listener for at least five seconds, 100 tries with 50 ms between them. When it
    // gives up, pid_ and dir_ stay set, so the destructor still stops the child and removes the
    // files.
    for (int i = 0; i < 100; ++i) {
      if (Accepts()) return true;
      usleep(50 * 1000);
    }
    return false;
  }
  std::string Base() const { return "https://127.0.0.1:" + std::to_string(port_); }

 private:
  // Binds to port 0, which makes the kernel pick an unused port, and reads the choice back with
  // getsockname. Returns -1 when either call fails, which Start takes as failure.
  static int FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port = ntohs(a.sin_port);
    }
    close(fd);
    return port;
  }
  // Tells only that a TCP connection is accepted; no TLS handshake is made, so the certificate
  // plays no part here.
  bool Accepts() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
  }

  // Empty until mkdtemp has succeeded; the destructor removes the directory only when this is set.
  std::string dir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

struct Diff {
  // Both values are kept raw and are escaped only when printed. A count or an absence appears as
  // text too, such as "2" or "(absent)".
  std::string scenario, field, posix, windows;
};

// Pairs the requests of one scenario by arrival order and appends each difference to diffs under a
// field name that kExplained can match.
void CompareRequests(const std::string& name, const std::vector<RecordedRequest>& p,
                     const std::vector<RecordedRequest>& w, std::vector<Diff>* diffs) {
  if (p.size() != w.size()) {
    diffs->push_back({name, "requests", std::to_string(p.size()), std::to_string(w.size())});
    // With nothing on one side there is nothing to pair, and the count alone is reported.
    // Otherwise the comparison goes on over the requests both sides have, so a redirect followed
    // by one side only still has its first request checked.
    if (p.empty() || w.empty()) return;
  }
  for (size_t i = 0; i < std::min(p.size(), w.size()); ++i) {
    const RecordedRequest& a = p[i];
    const RecordedRequest& b = w[i];
    if (a.method != b.method) diffs->push_back({name, "request.method", a.method, b.method});
    if (a.target != b.target) diffs->push_back({name, "request.target", a.target, b.target});
    if (a.body != b.body) diffs->push_back({name, "request.body", a.body, b.body});
    std::string order_a, order_b;
    for (const auto& n : a.HeaderNames()) order_a += Lower(n) + " ";
    for (const auto& n : b.HeaderNames()) order_b += Lower(n) + " ";
    // The union of both header sets, keyed by lower-case name so that "Host" and "host" make one
    // entry. Where the spellings differ, the second loop leaves b's.
    std::map<std::string, std::string> names;
    for (const auto& n : a.HeaderNames()) names[Lower(n)] = n;
    for (const auto& n : b.HeaderNames()) names[Lower(n)] = n;
    bool same_set = true;
    for (const auto& [lower, n] : names) {
      // The placeholder keeps a header that was not sent apart from one sent with an empty value.
      const std::string va = a.HasHeader(n) ? a.Header(n) : "(absent)";
      const std::string vb = b.HasHeader(n) ? b.Header(n) : "(absent)";
      if (va != vb) diffs->push_back({name, "request.header:" + lower, va, vb});
      if (a.HasHeader(n) != b.HasHeader(n)) same_set = false;
    }
    // With equal sets the full order is compared. Otherwise a header sent by one side alone would
    // make the orders differ by itself, so the branch below drops it first: "host accept" against
    // "connection host accept" then shows no order difference, only the missing header.
    if (same_set && order_a != order_b) {
      diffs->push_back({name, "request.order", order_a, order_b});
    } else if (!same_set) {
      // Order of the headers both sent.
      std::string ca, cb;
      for (const auto& n : a.HeaderNames()) if (b.HasHeader(n)) ca += Lower(n) + " ";
      for (const auto& n : b.HeaderNames()) if (a.HasHeader(n)) cb += Lower(n) + " ";
      if (ca != cb) diffs->push_back({name, "request.order", ca, cb});
    }
  }
}

TEST(LayerDifferential, PosixAndWindowsLayersAgreeOrDifferForAKnownReason) {
  const char* exe = std::getenv("CR_WINE_HTTP_TESTS");
  if (exe == nullptr || *exe == '\0') {
    GTEST_SKIP() << "set CR_WINE_HTTP_TESTS to the Windows http_tests.exe";
  }
  LoopbackServer server;
  ASSERT_TRUE(server.Start());
  SetUpRoutes(server);
  const std::string base = server.Url("");
  SelfSignedServer tls;
  // An empty base stands for "no TLS server" from here on: it is passed to both sides, and the
  // certificate checks further down are skipped.
  const std::string tls_base = tls.Start() ? tls.Base() : "";
  if (tls_base.empty()) std::printf("no openssl: the TLS scenarios are left out\n");

  std::map<std::string, Outputs> posix;
  {
    for (const auto& s : differential::Scenarios()) posix[s.name] = differential::Run(s, base, tls_base);
  }
  // The recorded requests are taken and then cleared before the Windows run, because both runs use
  // the same server and their requests would otherwise be mixed.
  const auto posix_requests = ByScenario(server.Requests());
  server.ClearRequests();

  char out_file[] = "/tmp/cr-diff-XXXXXX";
  // Creates the file to reserve a unique name; the descriptor is closed at once because the
  // Windows process opens the file by its path.
  const int fd = mkstemp(out_file);
  ASSERT_GE(fd, 0);
  close(fd);
  // The environment is how the probe learns its addresses and output file; the shell, timeout and
  // wine pass it on. The variables are unset after the run so that nothing started later sees
  // them.
  setenv("CR_DIFF_BASE", base.c_str(), 1);
  setenv("CR_DIFF_TLS_BASE", tls_base.c_str(), 1);
  // Wine shows the Unix file system as drive Z:. WINEPREFIX comes from the
  // caller.
  setenv("CR_DIFF_OUT", (std::string("Z:") + out_file).c_str(), 1);
  // timeout ends a hanging run after 180 seconds and kills it five seconds later if it is still
  // there; its exit status is then nonzero and fails the assertion on status.
  const std::string command = std::string("timeout -k 5 180 wine '") + exe +
                              "' --gtest_filter=LayerDifferentialProbe.* >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  unsetenv("CR_DIFF_BASE");
  unsetenv("CR_DIFF_OUT");
  unsetenv("CR_DIFF_TLS_BASE");
  // Read and removed before the assertions, since a failing ASSERT leaves the function at once and
  // would leave the file behind.
  const auto windows = differential::ReadOutputs(out_file);
  std::remove(out_file);
  ASSERT_EQ(status, 0) << command;
  // A zero exit status is not proof enough: a probe that skipped itself also exits with 0, but it
  // leaves fewer results than this side has.
  ASSERT_EQ(windows.size(), posix.size()) << "the Windows probe wrote no results";
  const auto windows_requests = ByScenario(server.Requests());

  std::vector<Diff> diffs;
  for (const auto& s : differential::Scenarios()) {
    const std::string name = s.name;
    const Outputs& p = posix[name];
    const Outputs& w = windows.at(name);
    for (const auto& [field, value] : p) {
      const auto it = w.find(field);
      const std::string other = it == w.end() ? "(missing)" : it->second;
      if (other != value) diffs.push_back({name, field, value, other});
    }
    // Looked up with find because both maps are const, and a scenario whose calls sent nothing has
    // no entry; it is compared as an empty list.
    const auto pr = posix_requests.find(name);
    const auto wr = windows_requests.find(name);
    CompareRequests(name, pr == posix_requests.end() ? std::vector<RecordedRequest>() : pr->second,
                    wr == windows_requests.end() ? std::vector<RecordedRequest>() : wr->second,
                    &diffs);
  }

  // Agreement is not enough here: both must refuse the certificate.
  if (!tls_base.empty()) {
    const std::vector<const std::map<std::string, Outputs>*> sides = {&posix, &windows};
    for (const auto* side : sides) {
      const Outputs& w = side->at("selfsigned");
      // If both layers accepted the certificate, their outputs would match and no difference would
      // be recorded. So each side is held to the send-failure message and to empty results.
      EXPECT_EQ(TextToUtf8(Text(w.at("messageOut"))), "711 发送请求失败!");
      EXPECT_EQ(w.at("result"), "");
      EXPECT_EQ(side->at("inet_selfsigned").at("body"), "");
    }
  }

  // Explained differences are listed once per field, with the scenarios
  // that showed them and one example; unexplained ones each in full.
  int unexplained = 0;
  // The pointers refer to elements of diffs, so nothing may be appended to diffs after this point.
  std::map<std::string, std::vector<const Diff*>> explained;
  for (const Diff& d : diffs) {
    if (Explanation(d.scenario, d.field) != nullptr) {
      explained[d.field].push_back(&d);
      continue;
    }
    ++unexplained;
    std::printf("UNEXPLAINED %s.%s\n    posix:   %s\n    windows: %s\n", d.scenario.c_str(),
                d.field.c_str(), Printable(d.posix).c_str(), Printable(d.windows).c_str());
  }
  for (const auto& [field, list] : explained) {
    std::string scenarios;
    for (const Diff* d : list) scenarios += (scenarios.empty() ? "" : ", ") + d->scenario;
    // The list holds at least one element, because a field gets its entry only when a difference
    // is pushed. The reason shown is that of the first difference; entries with the same field but
    // other reasons would not show here.
    std::printf("explained %s in %s\n    e.g. posix:   %s\n         windows: %s\n    because: %s\n",
                field.c_str(), scenarios.c_str(), Printable(list[0]->posix).c_str(),
                Printable(list[0]->windows).c_str(),
                Explanation(list[0]->scenario, field));
  }
  std::printf("%zu differences, %d unexplained\n", diffs.size(), unexplained);
  EXPECT_EQ(unexplained, 0);
}

}  // namespace
}  // namespace cr
