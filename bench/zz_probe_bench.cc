/*
 * Times WinHttpFetch against a local nginx fixture and splits the time by WinHTTP call. TA stands
 * between the fetch and the default WinHttpApi, wrapping the forwarded calls in Tm timers that add
 * to the global map T. The main function runs 1000 fetches of a 2048-byte page, then 1000 separate
 * decodes, and prints T as averages per iteration.
 */
#include <string>
#include <cstdio>
#include <chrono>
#include <map>
#include "http/winhttp/fetch.h"
#include "http/winhttp/winhttp_api.h"
#include "http/winhttp/charset.h"
#include "support/nginx_fixture.h"
using namespace cr;
using C = std::chrono::steady_clock;
// Microseconds summed per label. There is no lock, so timed calls must stay on one thread.
std::map<std::string,double> T;
// Adds its lifetime to T[n] on destruction, so objects declared after it in the scope are counted
// and those declared before it are not.
struct Tm { const char* n; C::time_point t = C::now(); ~Tm(){ T[n] += std::chrono::duration<double,std::micro>(C::now()-t).count(); } };
struct TA : WinHttpApi {
  WinHttpApi& r = WinHttpApi::Default();
  bool WinHttpCheckPlatform() override { Tm t{"check"}; return r.WinHttpCheckPlatform(); }
  bool WinHttpCrackUrl(const char16_t* a, Dword b, Dword c, WinHttpUrlComponents* d) override { Tm t{"crack"}; return r.WinHttpCrackUrl(a,b,c,d); }
  WinHttpHandle WinHttpOpen(const char16_t* a, Dword b, const char16_t* c, const char16_t* d, Dword e) override { Tm t{"open"}; return r.WinHttpOpen(a,b,c,d,e); }
  bool WinHttpSetTimeouts(WinHttpHandle a, int b, int c, int d, int e) override { Tm t{"timeouts"}; return r.WinHttpSetTimeouts(a,b,c,d,e); }
  WinHttpHandle WinHttpConnect(WinHttpHandle a, const char16_t* b, std::uint16_t c, Dword d) override { Tm t{"connect"}; return r.WinHttpConnect(a,b,c,d); }
  WinHttpHandle WinHttpOpenRequest(WinHttpHandle a, const char16_t* b, const char16_t* c, const char16_t* d, const char16_t* e, const char16_t** f, Dword g) override { Tm t{"openreq"}; return r.WinHttpOpenRequest(a,b,c,d,e,f,g); }
  // Has no timer, so any time spent here shows only within TOTAL.
  bool WinHttpSetCredentials(WinHttpHandle a, Dword b, Dword c, const char16_t* d, const char16_t* e, void* f) override { return r.WinHttpSetCredentials(a,b,c,d,e,f); }
  bool WinHttpSetOption(WinHttpHandle a, Dword b, void* c, Dword d) override { Tm t{"option"}; return r.WinHttpSetOption(a,b,c,d); }
  bool WinHttpAddRequestHeaders(WinHttpHandle a, const char16_t* b, Dword c, Dword d) override { Tm t{"addhdr"}; return r.WinHttpAddRequestHeaders(a,b,c,d); }
  bool WinHttpSendRequest(WinHttpHandle a, const char16_t* b, Dword c, const void* d, Dword e, Dword f, std::uintptr_t g) override { Tm t{"send"}; return r.WinHttpSendRequest(a,b,c,d,e,f,g); }
  bool WinHttpReceiveResponse(WinHttpHandle a, void* b) override { Tm t{"receive"}; return r.WinHttpReceiveResponse(a,b); }
  bool WinHttpQueryDataAvailable(WinHttpHandle a, Dword* b) override { Tm t{"avail"}; return r.WinHttpQueryDataAvailable(a,b); }
  bool WinHttpReadData(WinHttpHandle a, void* b, Dword c, Dword* d) override { Tm t{"read"}; return r.WinHttpReadData(a,b,c,d); }
  bool WinHttpQueryHeaders(WinHttpHandle a, Dword b, const char16_t* c, void* d, Dword* e, Dword* f) override { Tm t{"qhdr"}; return r.WinHttpQueryHeaders(a,b,c,d,e,f); }
  bool WinHttpCloseHandle(WinHttpHandle a) override { Tm t{"close"}; return r.WinHttpCloseHandle(a); }
};
int main(int argc, char** argv) {
  cr::NginxFixture n; std::string e; if (!n.Start(&e)) return 1;
  n.WriteFile("page.html", std::string(2048, 'x'));
  cr::Text url(n.Url("/page.html"));
  TA api;
  // The arguments are built before the timer starts. TOTAL encloses the per-call rows, so it must
  // not be added to them.
  for (int i = 0; i < 1000; ++i) { WinHttpFetchArgs a; a.url = url; Tm t{"TOTAL"}; WinHttpFetch(a, api); }
  ByteSet b(std::string(2048,'x'));
  // Includes building the regex object and the Text copy.
  for (int i = 0; i < 1000; ++i) { Tm t{"decode"}; RegexObject r; DecodeResponseText(r, b, Text(b.str())); }
  // Divides by the loop count, not by calls: two reads of 30 us in every fetch print as 60.0.
  for (auto& [k,v] : T) printf("%-10s %8.1f us\n", k.c_str(), v/1000);
  n.Stop();
}
