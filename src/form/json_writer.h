// A small writer of JSON documents (UTF-8), enough for the run report:
// objects, arrays, strings, numbers, booleans and null, with two-space
// indentation. Values are added in order; keys are the caller's ASCII
// names. Strings are escaped, and bytes that are not UTF-8 become U+FFFD,
// so the document always parses.
#ifndef CACHE_REBUILDER_FORM_JSON_WRITER_H_
#define CACHE_REBUILDER_FORM_JSON_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace cr {

class JsonWriter {
 public:
  // Containers. Inside an object every value is preceded by Key().
  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view name);

  void String(std::string_view utf8);
  void Number(int64_t value);
  void Bool(bool value);
  void Null();

  // The document so far (since the last Drain), ending in a newline once
  // the outermost container is closed.
  const std::string& str() const { return out_; }
  size_t pending() const { return out_.size(); }
  // Hands the document so far to `sink` (a callable taking a
  // std::string_view, true when it took the bytes) and goes on with an
  // empty buffer: a large document is written out in parts. False when
  // the sink failed.
  template <typename Sink>
  bool Drain(const Sink& sink) {
    const bool ok = sink(std::string_view(out_));
    out_.clear();
    return ok;
  }

  // `utf8` as the body of a JSON string (without the quotes).
  static std::string Escape(std::string_view utf8);

 private:
  void BeforeValue();
  void Newline();

  std::string out_;
  // Per open container: whether it has a value yet.
  std::vector<bool> hasValue_;
  bool afterKey_ = false;
};

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_JSON_WRITER_H_
