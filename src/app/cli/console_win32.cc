// The command line's Windows glue for its output. Its messages are UTF-8;
// a Windows console shows bytes in its own code page (936 on a Chinese
// system), so bytes written to it as they are come out garbled. When
// stdout or stderr is a console, its descriptor is turned at start into
// the writing end of a pipe whose other end a thread of ours reads: it cuts
// the bytes at whole UTF-8 characters and hands them to the console as
// UTF-16 (WriteConsoleW), which every console shows right whatever its code
// page. Both streams share the one pipe, so their lines keep their order.
// The console's code page is never changed. Output redirected to a file or
// a pipe is untouched and stays UTF-8.
//
// The progress line redraws itself with "\r" and "ESC [ K" (erase to the
// end of the line); where the console cannot read such sequences (before
// Windows 10) the relay blanks the line itself.
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace cr {

namespace {

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif

constexpr char kEraseLine[] = "\x1b[K";

// The length of the longest prefix of `bytes` that does not end inside a
// UTF-8 sequence (a broken sequence counts as whole: it is shown as one
// replacement character rather than held back).
size_t WholeUtf8Prefix(const std::string& bytes) {
  const size_t n = bytes.size();
  // A sequence is at most 4 bytes: look back at most 3 for its lead byte.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    const unsigned char c = static_cast<unsigned char>(bytes[n - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return need > back ? n - back : n;
  }
  return n;
}

class ConsoleRelay {
 public:
  ConsoleRelay() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    const bool outConsole = out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode);
    const bool errConsole = err != INVALID_HANDLE_VALUE && err != nullptr && GetConsoleMode(err, &mode);
    if (!outConsole && !errConsole) return;
    // A handle of our own: the C runtime closes the standard ones when
    // their descriptors are replaced below.
    if (!DuplicateHandle(GetCurrentProcess(), outConsole ? out : err, GetCurrentProcess(),
                         &console_, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
      console_ = nullptr;
      return;
    }
    if (GetConsoleMode(console_, &mode)) {
      savedMode_ = mode;
      vt_ = (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
            SetConsoleMode(console_, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
      modeChanged_ = vt_ && (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0;
    }
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0)) return;
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      CloseHandle(read);
      CloseHandle(write);
      return;
    }
    read_ = read;
    thread_ = CreateThread(nullptr, 0, &ConsoleRelay::Pump, this, 0, nullptr);
    if (thread_ == nullptr) {
      _close(fd);
      CloseHandle(read_);
      read_ = nullptr;
      return;
    }
    // The streams keep text mode ("\n" reaches the console as "\r\n") and
    // write at once, as they did to the console.
    if (outConsole) {
      std::fflush(stdout);
      _dup2(fd, _fileno(stdout));
      std::setvbuf(stdout, nullptr, _IONBF, 0);
      relayed_[1] = true;
    }
    if (errConsole) {
      std::fflush(stderr);
      _dup2(fd, _fileno(stderr));
      std::setvbuf(stderr, nullptr, _IONBF, 0);
      relayed_[2] = true;
    }
    _close(fd);
    std::atexit(&ConsoleRelay::Finish);
  }

  bool Relays(int fd) const { return fd >= 0 && fd <= 2 && relayed_[fd]; }

 private:
  // At exit, after everything else was written: the pipe is closed so the
  // thread reads its end, and the process waits for the last line to be
  // shown (a little while at most).
  static void Finish();

  static DWORD WINAPI Pump(void* self) {
    static_cast<ConsoleRelay*>(self)->Run();
    return 0;
  }

  void Run() {
    std::string pending;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(read_, buffer, sizeof buffer, &n, nullptr) && n > 0) {
      pending.append(buffer, n);
      const size_t whole = WholeUtf8Prefix(pending);
      Show(pending.substr(0, whole));
      pending.erase(0, whole);
    }
    Show(pending);
  }

  void Show(std::string bytes) {
    if (bytes.empty()) return;
    if (!vt_) BlankErasedLines(&bytes);
    const int units = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()),
                                          nullptr, 0);
    if (units <= 0) return;
    std::wstring wide(static_cast<size_t>(units), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(),
                        units);
    const wchar_t* p = wide.data();
    size_t left = wide.size();
    while (left > 0) {
      // Old consoles refuse very long writes: hand them over in pieces.
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
      if (!WriteConsoleW(console_, p, chunk, &written, nullptr) || written == 0) return;
      p += written;
      left -= written;
    }
  }

  // Without escape sequences, "ESC [ K" becomes the blanks it stands for:
  // spaces to the end of the console's line and a return to its start.
  void BlankErasedLines(std::string* bytes) const {
    size_t at = bytes->find(kEraseLine);
    if (at == std::string::npos) return;
    CONSOLE_SCREEN_BUFFER_INFO info;
    int width = 80;
    if (GetConsoleScreenBufferInfo(console_, &info)) width = info.dwSize.X;
    const std::string blank = std::string(width > 1 ? width - 1 : 0, ' ') + "\r";
    while (at != std::string::npos) {
      bytes->replace(at, sizeof kEraseLine - 1, blank);
      at = bytes->find(kEraseLine, at + blank.size());
    }
  }

  HANDLE console_ = nullptr;
  HANDLE read_ = nullptr;
  HANDLE thread_ = nullptr;
  DWORD savedMode_ = 0;
  bool vt_ = false;
  bool modeChanged_ = false;
  bool relayed_[3] = {false, false, false};

};

ConsoleRelay& Relay() {
  static ConsoleRelay relay;
  return relay;
}

void ConsoleRelay::Finish() {
  ConsoleRelay& r = Relay();
  std::fflush(stdout);
  std::fflush(stderr);
  // Each relayed descriptor holds a writing end; with all closed the thread
  // reads the end of the pipe.
  if (r.relayed_[1]) _close(_fileno(stdout));
  if (r.relayed_[2]) _close(_fileno(stderr));
  if (r.thread_ != nullptr) {
    WaitForSingleObject(r.thread_, 5000);
    CloseHandle(r.thread_);
    r.thread_ = nullptr;
  }
  if (r.modeChanged_) SetConsoleMode(r.console_, r.savedMode_);
}

// Set up before main, so that nothing is written to the console past it.
const ConsoleRelay& g_relay = Relay();

}  // namespace

bool RelayedToConsole(int fd) { return Relay().Relays(fd); }

}  // namespace cr
