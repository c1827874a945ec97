// A small writer of JSON documents (UTF-8), enough for the run report:
// objects, arrays, strings, numbers, booleans and null, with two-space
// indentation. Values are added in order; keys are the caller's ASCII
// names. Strings are escaped, and bytes that are not UTF-8 become U+FFFD,
// so the document always parses.
#ifndef CACHE_REBUILDER_FORM_JSON_WRITER_H_
#define CACHE_REBUILDER_FORM_JSON_WRITER_H_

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

  // The document so far, ending in a newline once the outermost container
  // is closed.
  const std::string& str() const { return out_; }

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
