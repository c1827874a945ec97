// The INI reader and writer on any file and any names: reading never
// fails on the file's bytes, and a write that is accepted reads back under
// the same names, leaves a refused write's file as it was, and repeated
// adds nothing.
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_input.h"
#include "system/profile.h"

namespace cr {
namespace {

std::string ScratchFile() {
  static const std::string path = [] {
    char dir[] = "/tmp/ini_fuzzer.XXXXXX";
    const char* made = mkdtemp(dir);
    if (made == nullptr) std::abort();
    return std::string(made) + "/shezhi.ini";
  }();
  return path;
}

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// The value as the reader gives it back: blanks trimmed, one pair of
// enclosing quotes dropped, cut to 10239 bytes.
std::string AsRead(const std::string& value) {
  std::string_view v = TrimBlanks(value);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    v = v.substr(1, v.size() - 2);
  }
  return std::string(v.substr(0, 10239));
}

void Run(FuzzInput& in) {
  const std::string section = in.Field();
  const std::string key = in.Field();
  const std::string value = in.Field();
  const unsigned bufferSize = in.Byte();
  const std::string before = in.Rest();  // the file, any bytes

  const std::string path = ScratchFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << before;
  }
  const Text file(path);

  // Reading: the lists and a value, into a buffer of any size.
  std::string buffer(bufferSize + 1, '\x7F');
  const unsigned n = GetPrivateProfileStringA(nullptr, nullptr, "d", buffer.data(),
                                              bufferSize, path.c_str());
  FUZZ_CHECK(bufferSize == 0 ? n == 0 : n < bufferSize);
  GetPrivateProfileStringA(section.c_str(), nullptr, "d", buffer.data(), bufferSize,
                           path.c_str());
  GetPrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), buffer.data(),
                           bufferSize, path.c_str());
  FUZZ_CHECK(buffer[bufferSize] == '\x7F');

  // Writing: accepted means found again; refused means untouched.
  if (!WriteIniValue(file, Text(section), Text(key), Text(value))) {
    FUZZ_CHECK(Contents(path) == before);
    return;
  }
  const std::string once = Contents(path);
  FUZZ_CHECK(ReadIniValue(file, Text(section), Text(key), "\x01").str() == AsRead(value));
  FUZZ_CHECK(WriteIniValue(file, Text(section), Text(key), Text(value)));
  FUZZ_CHECK(Contents(path) == once);
}

}  // namespace
}  // namespace cr

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  cr::FuzzInput in(data, size);
  cr::Run(in);
  return 0;
}
