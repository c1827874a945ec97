// A small reader of JSON documents (UTF-8), enough to read back what the
// program writes (status.json): objects, arrays, strings, numbers, booleans
// and null. Nesting is limited so that no document can exhaust the stack.
#ifndef CACHE_REBUILDER_FORM_JSON_READER_H_
#define CACHE_REBUILDER_FORM_JSON_READER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cr {

struct JsonMember;

struct JsonValue {
  enum class Type { kNull, kBool, kNumber, kString, kArray, kObject };
  Type type = Type::kNull;
  bool boolean = false;
  double number = 0;
  std::string string;  // UTF-8
  std::vector<JsonValue> items;                            // kArray
  // A pair of a string and a JsonValue would need JsonValue complete here,
  // which some standard libraries check for; a member struct does not.
  std::vector<JsonMember> members;  // kObject, in order

  // The member named `key` of an object, or null when there is none.
  const JsonValue* Find(std::string_view key) const;
  // The member as a string / a whole number, when it is one.
  std::optional<std::string> StringAt(std::string_view key) const;
  std::optional<std::int64_t> IntegerAt(std::string_view key) const;
};

struct JsonMember {
  std::string key;
  JsonValue value;
};

// Parses a whole document; nullopt with `*error` set (UTF-8, with the byte
// offset) when it is not one.
std::optional<JsonValue> ParseJson(std::string_view text, std::string* error);

}  // namespace cr

#endif  // CACHE_REBUILDER_FORM_JSON_READER_H_
