// The built-in automation classes of the POSIX build, the name dispatch
// they share, and the character-set decoding behind the stream.
//
// Each class lists its members once (name, which accesses exist); Invoke
// binds a name ignoring ASCII case and routes a read, write or call to the
// right accessor with the fallbacks automation late binding has: a read may
// run a method, a write may run a method, a call may read or write a
// property.
#ifndef CACHE_REBUILDER_SYSTEM_AUTOMATION_POSIX_H_
#define CACHE_REBUILDER_SYSTEM_AUTOMATION_POSIX_H_

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "system/automation_internal.h"

namespace cr {

using Args = std::vector<VariantValue>;

struct MemberInfo {
  std::string_view name;
  int id;
  bool get;
  bool put;
  bool method;
};

class BuiltinObject : public ComInstance {
 public:
  bool Invoke(std::string_view name, InvokeKind kind, const Args& args,
              VariantValue* result) final;

 protected:
  virtual std::span<const MemberInfo> Members() const = 0;
  // The member the empty name stands for; -1 when there is none.
  virtual int DefaultMember() const { return -1; }
  // Each gives false on failure; *result starts out empty.
  virtual bool Get(int /*id*/, const Args& /*args*/, VariantValue* /*result*/) {
    return false;
  }
  virtual bool Put(int /*id*/, const Args& /*index*/, const VariantValue& /*value*/) {
    return false;
  }
  virtual bool Call(int /*id*/, const Args& /*args*/, VariantValue* /*result*/) {
    return false;
  }
};

// `bytes` read as text in the character set named `charset`, as a page
// would declare it. A byte-order mark is dropped when `atStart` and the set
// is a Unicode one; a name that is not known reads in `codePage`, the
// program's own.
std::u16string DecodeText(std::u16string_view charset, std::string_view bytes,
                          bool atStart, unsigned codePage);

// The same bytes as Text in `codePage`, as converting DecodeText's result
// would give them; UTF-8 goes straight to code page 936.
Text DecodeTextAsAnsi(std::u16string_view charset, std::string_view bytes, bool atStart,
                      unsigned codePage);
// The same, using up `bytes`: UTF-8 is converted where it lies.
Text DecodeTextAsAnsi(std::u16string_view charset, std::string&& bytes, bool atStart,
                      unsigned codePage);

// "VBScript.RegExp" over PCRE2; its strings need no code page.
std::shared_ptr<ComInstance> NewRegExpObject(unsigned codePage);
// "Adodb.Stream" over iconv; a character set it does not know reads in
// `codePage`.
std::shared_ptr<ComInstance> NewStreamObject(unsigned codePage);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_AUTOMATION_POSIX_H_
