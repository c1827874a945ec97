// The one primitive every automation call goes through, and the conversions
// between automation values that the typed wrappers share.
//
// A ComInstance is one automation object. Each platform supplies its own:
// on Windows a wrapper around an IDispatch, elsewhere the built-in classes of
// automation_posix.cc. The typed Com* wrappers of automation.cc only ever
// call Invoke, so they behave the same over either.
#ifndef CACHE_REBUILDER_SYSTEM_AUTOMATION_INTERNAL_H_
#define CACHE_REBUILDER_SYSTEM_AUTOMATION_INTERNAL_H_

#include <string>
#include <string_view>
#include <vector>

#include "system/automation.h"
#include "text/text.h"

namespace cr {

enum class InvokeKind { kGet, kPut, kCall };

class ComInstance {
 public:
  virtual ~ComInstance() = default;

  // Binds `name` (ignoring ASCII case) and performs the access. A read binds
  // a property getter, else a method; a write binds a setter (the value is
  // the last argument), else a method; a call binds a method, else a getter
  // or setter. The empty name is the object's default member, if it has one.
  // On success `*result` receives the returned value (empty for a write or a
  // method without one) and the result is true; on any failure (no such
  // name, wrong or too many arguments, an error raised by the member) the
  // result is false and `*result` is empty.
  virtual bool Invoke(std::string_view name, InvokeKind kind,
                      const std::vector<VariantValue>& args,
                      VariantValue* result) = 0;

  // The same access for a caller that wants its result as Text in
  // `codePage`, converted as VariantText would convert what Invoke returns. An object that can
  // make that text straight from its own data (a stream decoding megabytes
  // of a page, without the automation string in between) does so and gives
  // kDone or kFailed; every other access gives kNotOffered and goes through
  // Invoke.
  enum class TextAccess { kNotOffered, kDone, kFailed };
  virtual TextAccess InvokeForText(std::string_view /*name*/, InvokeKind /*kind*/,
                                   const std::vector<VariantValue>& /*args*/,
                                   unsigned /*codePage*/, Text* /*out*/) {
    return TextAccess::kNotOffered;
  }

  // The same as Invoke for a caller that gives up what `args` hold: an
  // object that keeps an argument (a stream written a whole page) may take
  // it instead of copying it, and leaves the argument empty then.
  virtual bool InvokeTaking(std::string_view name, InvokeKind kind,
                            std::vector<VariantValue>& args, VariantValue* result) {
    return Invoke(name, kind, args, result);
  }

  // InvokeForText for a caller that closes the object next: an object may
  // use up its own data to make the text (a stream converts its page where
  // it lies). Nothing but closing is to be asked of it afterwards.
  virtual TextAccess InvokeForTextUsingUp(std::string_view name, InvokeKind kind,
                                          const std::vector<VariantValue>& args,
                                          unsigned codePage, Text* out) {
    return InvokeForText(name, kind, args, codePage, out);
  }
};

// Invoke on the holder's object; false for an empty holder.
bool ComInvoke(const ComObject& holder, std::string_view name, InvokeKind kind,
               const std::vector<VariantValue>& args, VariantValue* result);

// Value conversions in the manner of the automation type conversion. Each
// gives false (and leaves the output alone) when no conversion exists.
// Objects convert through their default member.
bool VariantToString(const VariantValue& value, std::u16string* out);
bool VariantToDouble(const VariantValue& value, double* out);
// Numbers round to the nearest integer (halves to even) and must fit in 32
// bits.
bool VariantToInt(const VariantValue& value, int* out);
bool VariantToBool(const VariantValue& value, bool* out);

// Text in `codePage` <-> automation string.
std::u16string TextToAutomationString(const Text& text, unsigned codePage);
Text AutomationStringToText(std::u16string_view wide, unsigned codePage);

// ASCII case-insensitive equality, as automation names and ProgIDs compare.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_AUTOMATION_INTERNAL_H_
