// Throughput of the code-page 936 conversions on a 10 MB text of mixed GBK
// and ASCII (a page body's mix), next to the C library's iconv converting
// the same bytes in one call.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <string>

#include "system/codepage.h"

namespace {

// The function-local static is built on the first call and then shared, so every case converts the
// same bytes and the returned reference stays valid until exit.
const std::string& GbkText() {
  static const std::string text = [] {
    // "<p>" + 中文内容 + " a=1;</p>\n" in GBK, repeated to 10 MB.
    const std::string unit =
        "<p>\xD6\xD0\xCE\xC4\xC4\xDA\xC8\xDD a=1;</p>\n";
    // One unit is 21 bytes, so the loop stops after 499322 of them, at 10485762 bytes. Only whole
    // units are appended, so the text never ends in the middle of a double-byte character.
    std::string s;
    while (s.size() < 10u << 20) s += unit;
    return s;
  }();
  return text;
}

const std::u16string& WideText() {
  static const std::u16string wide = [] {
    const std::string& g = GbkText();
    // One UTF-16 unit per input byte is room enough: a double-byte character becomes one unit, so
    // 21 bytes give 17. The resize then cuts the string to the count the conversion returns.
    std::u16string w(g.size(), u'\0');
    w.resize(static_cast<size_t>(cr::MultiByteToWideChar(
        cr::kCodePageGbk, 0, g.data(), static_cast<int>(g.size()), w.data(),
        static_cast<int>(w.size()))));
    return w;
  }();
  return wide;
}

void BM_MultiByteToWideChar936(benchmark::State& state) {
  const std::string& g = GbkText();
  // Allocated once before the loop, so the timing covers the conversion and not the buffer.
  std::u16string out(g.size(), u'\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(cr::MultiByteToWideChar(
        cr::kCodePageGbk, 0, g.data(), static_cast<int>(g.size()), out.data(),
        static_cast<int>(out.size())));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.size()));
}
BENCHMARK(BM_MultiByteToWideChar936)->Unit(benchmark::kMillisecond);

void BM_IconvGbkToUtf16(benchmark::State& state) {
  const std::string& g = GbkText();
  std::string out(g.size() * 2, '\0');
  iconv_t cd = iconv_open("UTF-16LE", "CP936");
  for (auto _ : state) {
    // Puts the descriptor back in its initial state. The conversion advances the pointers and
    // lowers the counts it is given, so these are set afresh in each pass too.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(g.data());
    size_t inLeft = g.size();
    char* dst = out.data();
    size_t room = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &dst, &room));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * g.size()));
}
BENCHMARK(BM_IconvGbkToUtf16)->Unit(benchmark::kMillisecond);

void BM_WideCharToMultiByte936(benchmark::State& state) {
  // The first call builds the wide text here, ahead of the timed loop.
  const std::u16string& w = WideText();
  std::string out(w.size() * 2, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(cr::WideCharToMultiByte(
        cr::kCodePageGbk, 0, w.data(), static_cast<int>(w.size()), out.data(),
        static_cast<int>(out.size()), nullptr, nullptr));
  }
  // Counts the GBK bytes, not the UTF-16 input, so the rates of both directions share one measure.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * GbkText().size()));
}
BENCHMARK(BM_WideCharToMultiByte936)->Unit(benchmark::kMillisecond);

void BM_IconvUtf16ToGbk(benchmark::State& state) {
  const std::u16string& w = WideText();
  std::string out(w.size() * 2, '\0');
  iconv_t cd = iconv_open("CP936", "UTF-16LE");
  for (auto _ : state) {
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = reinterpret_cast<char*>(const_cast<char16_t*>(w.data()));
    // iconv counts bytes, and each char16_t is two.
    size_t inLeft = w.size() * 2;
    char* dst = out.data();
    size_t room = out.size();
    benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &dst, &room));
  }
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * GbkText().size()));
}
BENCHMARK(BM_IconvUtf16ToGbk)->Unit(benchmark::kMillisecond);

void BM_TextToUtf8(benchmark::State& state) {
  const cr::Text text(GbkText());
  for (auto _ : state) benchmark::DoNotOptimize(cr::TextToUtf8(text));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_TextToUtf8)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
