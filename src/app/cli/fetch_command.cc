// `fetch`: one WinHttpFetch from the command line.
#include <csignal>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

#include "app/cli/commands.h"
#include "app/cli/console_window.h"
#include "app/cli/progress.h"
#include "http/winhttp/fetch.h"
#include "system/codepage.h"

namespace cr {

namespace {

// The fetch's own failures are "700 ..." to "713 ..." followed by a
// Chinese text; a server's status line never takes that form (HTTP status
// codes stop at 599).
bool IsNumberedFailure(const Text& message) {
  const std::string& s = message.str();
  if (s.size() < 5 || s[3] != ' ') return false;
  if (s[0] != '7' || s[1] < '0' || s[1] > '1' || s[2] < '0' || s[2] > '9') return false;
  const int code = (s[1] - '0') * 10 + (s[2] - '0');
  return code <= 13;
}

}  // namespace

int FetchCommand(const CliOptions& options) {
  WinHttpFetchArgs args;
  args.codePage = options.codePage;
  args.url = options.url;
  args.method = options.method;
  args.bodyText = options.body;
  args.headers = options.headers;
  args.noRedirect = options.noRedirect;
  args.proxy = options.proxy;
  args.timeoutSeconds = options.timeoutSeconds;
  args.maxSeconds = options.maxSeconds;
  InstallInterruptHandler();
  args.stop = &InterruptFlag();
  // One form of the body is kept, not both: its bytes, or the run's reading.
  args.wantText = options.decoded;
  args.wantBodyOut = !options.decoded;
  const Text result = WinHttpFetch(args);

  const std::string message = PrintableUtf8(args.messageOut) + "\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::fflush(stderr);
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (options.decoded) {
    // A piece at a time: a page near the size cap is not held a second
    // and third time just to be printed.
    TextToUtf8InPieces(result, [](std::string_view utf8) {
      std::fwrite(utf8.data(), 1, utf8.size(), stdout);
    });
  } else {
    std::fwrite(args.bodyOut.data(), 1, args.bodyOut.size(), stdout);
  }
  std::fflush(stdout);
  if (Interrupted()) {
    return InterruptedExitStatus();
  }
  return IsNumberedFailure(args.messageOut) ? kExitFailed : kExitCompleted;
}

}  // namespace cr
