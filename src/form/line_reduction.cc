// The sitemap reduction: a sitemap text is reduced to its lines longer
// than 5 bytes, in one pass, with no line copied on its own.
#include "form/line_reduction.h"

#include <cstring>
#include <string_view>
#include <utility>

namespace cr {

namespace {

const char kLineSeparator[] = "\r\n";
constexpr int kLongestDroppedLine = 5;

const Text& kLineSeparatorText() {
  static const Text separator(kLineSeparator);
  return separator;
}

}  // namespace

namespace {

// The reduction's one pass over the lines of `text`: `emit(begin, end)` gets
// each run of kept lines that follow each other in the text and are
// separated there by CR LF, in order, when a dropped line, another
// separator or the end closes the run; the caller joins the runs with CR
// LF. `processEvents` is called after every line.
template <typename Emit>
void ForEachKeptRun(const Text& text, const std::function<void()>& processEvents, Emit&& emit) {
  const char* runBegin = nullptr;  // first byte of the open run of kept lines
  const char* runEnd = nullptr;    // just after its last line
  bool runContinues = false;       // the run's last line ended in CR LF
  auto closeRun = [&] {
    if (runBegin == nullptr) return;
    emit(runBegin, runEnd);
    runBegin = nullptr;
  };
  const std::string_view all = text.view();
  const char* const textEnd = all.data() + all.size();
  const char* lineBegin = nullptr;  // set while a line is held over a CR LF
                                    // that does not end it
  auto takeLine = [&](std::string_view line, bool crlf) {
    if (line.size() > static_cast<size_t>(kLongestDroppedLine)) {
      if (runBegin == nullptr || !runContinues) {
        closeRun();
        runBegin = line.data();
      }
      runEnd = line.data() + line.size();
    } else {
      closeRun();
    }
    runContinues = crlf;
    if (processEvents) processEvents();
  };
  ForEachSplit(text, "\n", [&](std::string_view piece) {
    const char* begin = lineBegin != nullptr ? lineBegin : piece.data();
    std::string_view line(begin, static_cast<size_t>(piece.data() + piece.size() - begin));
    lineBegin = nullptr;
    const bool endsAtLf = line.data() + line.size() < textEnd;
    bool crlf = false;
    if (endsAtLf && !line.empty() && line.back() == '\r') {
      // The CR is a character of its own when an even run of high bytes
      // stands before it (lines start at a character).
      size_t high = 0;
      while (high + 1 < line.size() &&
             (static_cast<unsigned char>(line[line.size() - 2 - high]) & 0x80) != 0) {
        ++high;
      }
      if (high % 2 != 0) {
        // The CR is the second byte of a character: a CR LF split never
        // ended the line here, so neither does this one.
        lineBegin = line.data();
        return;
      }
      line.remove_suffix(1);
      crlf = true;
    }
    takeLine(line, crlf);
  });
  if (lineBegin != nullptr) {
    takeLine(std::string_view(lineBegin, static_cast<size_t>(textEnd - lineBegin)), false);
  }
  closeRun();
}

}  // namespace

Text KeepLongLines(const Text& text, const std::function<void()>& processEvents) {
  // None of the lines is copied on its own: each run of kept lines is
  // appended in one piece.
  Text result;
  result.reserve(text.size());
  ForEachKeptRun(text, processEvents, [&](const char* begin, const char* end) {
    if (!result.empty()) result += kLineSeparatorText();
    result.AppendFrom(text, static_cast<size_t>(begin - text.data()),
                      static_cast<size_t>(end - begin));
  });
  return result;
}

Text KeepLongLines(Text&& text, const std::function<void()>& processEvents) {
  // The same reduction inside the text's own storage: each run moves
  // forward over what was dropped before it. Everything the pass has yet to
  // read lies after the run being written, so the writes never disturb it.
  // A line that ended in LF alone gets CR LF in the result, which can make
  // the result longer than what it has passed; from the first run that
  // would overtake its own place on, the result continues in a new text.
  char* const base = text.mutable_data();
  size_t written = 0;
  bool inPlace = true;
  Text moved;
  ForEachKeptRun(text, processEvents, [&](const char* begin, const char* end) {
    const size_t n = static_cast<size_t>(end - begin);
    const size_t separator = (inPlace ? written : moved.size()) != 0 ? 2 : 0;
    if (inPlace && written + separator <= static_cast<size_t>(begin - base)) {
      if (separator != 0) std::memcpy(base + written, kLineSeparator, 2);
      std::memmove(base + written + separator, begin, n);
      written += separator + n;
      return;
    }
    if (inPlace) {
      moved.reserve(text.size() + text.size() / 8);
      moved.AppendFrom(text, 0, written);
      inPlace = false;
    }
    if (separator != 0) moved += kLineSeparatorText();
    moved.AppendFrom(text, static_cast<size_t>(begin - base), n);
  });
  if (!inPlace) return moved;
  text.Truncate(written);
  return std::move(text);
}

}  // namespace cr
