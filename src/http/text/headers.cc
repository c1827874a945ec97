// Request-header text shared by both request operations: re-casing the
// header names of a caller's block and reading one header's value.
//
// Both work line by line over a CRLF-separated block and rebuild their
// result by concatenation; blocks are a handful of lines.
#include "http/text/headers.h"

#include <string_view>

namespace cr {

namespace {

const Text kCrLf("\r\n");

// Upper-cases the first byte of the name and every byte right after a "-",
// when it is an ASCII lower-case letter. The name is walked by characters,
// so the second byte of a two-byte character is never taken for a "-" or a
// letter. Every "-" stays, also around empty pieces ("x--y", "a-").
Text RecaseHeaderName(const Text& name) {
  std::string out;
  out.reserve(name.size());
  bool piece_start = true;
  size_t i = 0;
  while (i < name.size()) {
    unsigned char b = name.byte(i);
    if (b >= 0x80 && i + 1 < name.size()) {
      out.push_back(static_cast<char>(b));
      out.push_back(static_cast<char>(name.byte(i + 1)));
      piece_start = false;
      i += 2;
      continue;
    }
    if (b == '-') {
      piece_start = true;
    } else {
      if (piece_start && b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 0x20);
      piece_start = false;
    }
    out.push_back(static_cast<char>(b));
    ++i;
  }
  return Text(std::move(out));
}

}  // namespace

Text CapitalizeFirst(const Text& t) {
  return ToUpperCase(TextLeft(t, 1)) + TextMid(t, 2, TextLength(t));
}

Text NormalizeHeaderNames(const Text& block) {
  const TextArray lines = SplitText(block, kCrLf);
  Text result;
  for (int i = 1; i <= ArraySize(lines); ++i) {
    const Text& line = ArrayItem(lines, i);
    const int colon = FindText(line, ":");
    if (colon == -1) continue;  // also drops empty lines
    result += RecaseHeaderName(TextLeft(line, colon - 1));
    result += TextMid(line, colon, TextLength(line));
    result += kCrLf;
  }
  return TextLeft(result, TextLength(result) - 2);
}

Text HeaderValue(const Text& block, const Text& name) {
  const TextArray lines = SplitText(block, kCrLf);
  const int name_length = TextLength(name);
  const Text marker = name + ": ";
  for (int i = 1; i <= ArraySize(lines); ++i) {
    const Text& line = ArrayItem(lines, i);
    if (TextLeft(line, name_length) != name) continue;
    // The first line that begins with the name decides, even when it is a
    // longer name such as "Connection-X".
    const int p = FindTextReverse(line, marker);
    if (p == -1) return Text();
    return TextMid(line, p + TextLength(marker), TextLength(line));
  }
  return Text();
}

int StatusLineCode(const Text& block) {
  const std::string_view h = block.view();
  if (h.substr(0, 5) != "HTTP/") return 0;
  const size_t space = h.find(' ');
  if (space == std::string_view::npos) return 0;
  int status = 0;
  size_t i = space + 1;
  for (; i < h.size() && i < space + 4 && h[i] >= '0' && h[i] <= '9'; ++i) {
    status = status * 10 + (h[i] - '0');
  }
  return i == space + 4 ? status : 0;
}

}  // namespace cr
