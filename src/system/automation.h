// Holders for automation (COM) objects and values, and the late-bound calls
// made through them.
//
// Every call fails silently: a failure gives the empty value of the wanted
// kind (empty text, 0, empty holder, empty variant) and ComWriteProperty
// gives false. Names bind ignoring ASCII case, as automation names do.
//
// On Windows the holders wrap the system's COM objects (IDispatch late
// binding). Elsewhere CreateComObject knows the two classes the program
// uses, "VBScript.RegExp" and "Adodb.Stream", built on PCRE2 and iconv.
//
// Text crosses into and out of automation strings in a code page its caller
// names: a holder converts in the code page it was created with (objects
// read from it inherit it), a value in the one passed with it.
#ifndef CACHE_REBUILDER_SYSTEM_AUTOMATION_H_
#define CACHE_REBUILDER_SYSTEM_AUTOMATION_H_

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "system/codepage.h"
#include "text/bytes.h"
#include "text/text.h"

namespace cr {

// One automation object, shared by every holder copied from the one that
// created it; the last holder to go releases it. The holder also names the
// code page its Text arguments and results convert in.
class ComInstance;
class ComObject {
 public:
  ComObject() = default;
  explicit ComObject(std::shared_ptr<ComInstance> instance,
                     unsigned codePage = kCodePageGbk)
      : instance_(std::move(instance)), codePage_(codePage) {}
  ComInstance* get() const { return instance_.get(); }
  const std::shared_ptr<ComInstance>& shared() const { return instance_; }
  unsigned codePage() const { return codePage_; }
  void reset() { instance_.reset(); }
  friend bool operator==(const ComObject& a, const ComObject& b) {
    return a.instance_ == b.instance_;
  }

 private:
  std::shared_ptr<ComInstance> instance_;
  unsigned codePage_ = kCodePageGbk;
};

// An automation value. Byte arrays are one-dimensional with lower bound 1.
struct VariantNull {
  friend bool operator==(VariantNull, VariantNull) { return true; }
};
struct VariantValue {
  using Value = std::variant<std::monostate,  // VT_EMPTY
                             VariantNull,     // VT_NULL
                             int,             // VT_I4
                             double,          // VT_R8
                             bool,            // VT_BOOL
                             std::u16string,  // VT_BSTR
                             ByteSet,         // VT_ARRAY | VT_UI1
                             ComObject>;      // VT_DISPATCH
  Value value;

  VariantValue() = default;
  template <typename T>
  VariantValue(T v) : value(std::move(v)) {}  // NOLINT: arguments read naturally
  bool IsEmpty() const { return value.index() == 0; }
  friend bool operator==(const VariantValue& a, const VariantValue& b) {
    return a.value == b.value;
  }
};

// COM apartment for the calling thread (single-threaded). Calls nest; each
// ComInitialize wants one ComUninitialize.
void ComInitialize();
void ComUninitialize();
// The calling thread's initialisation depth (what tests check for balance).
int ComInitializeDepth();

// class name: a ProgID such as "VBScript.RegExp" or a class id in braces.
// On success the holder releases what it held and holds the new object; on
// failure it keeps what it held. As with the system's COM, creation fails on
// a thread that has not called ComInitialize. The holder's Text crosses in
// `codePage`.
bool CreateComObject(ComObject& holder, const Text& className, unsigned codePage);

VariantValue ComReadProperty(const ComObject& holder, const Text& name,
                             const std::vector<VariantValue>& args = {});
Text ComReadPropertyText(const ComObject& holder, const Text& name,
                         const std::vector<VariantValue>& args = {});
double ComReadPropertyNumber(const ComObject& holder, const Text& name,
                             const std::vector<VariantValue>& args = {});
ComObject ComReadPropertyObject(const ComObject& holder, const Text& name,
                                const std::vector<VariantValue>& args = {});
// Text values are converted to automation strings in the holder's code
// page, as every Text result of the calls below is converted back.
bool ComWriteProperty(const ComObject& holder, const Text& name,
                      const VariantValue& value);
bool ComWriteProperty(const ComObject& holder, const Text& name,
                      const Text& value);
VariantValue ComCallMethod(const ComObject& holder, const Text& name,
                           const std::vector<VariantValue>& args = {});
Text ComCallMethodText(const ComObject& holder, const Text& name,
                       const std::vector<VariantValue>& args = {});
ComObject ComCallMethodObject(const ComObject& holder, const Text& name,
                              const std::vector<VariantValue>& args = {});
// Calls the named method and puts its result, as VariantText gives it, into
// *out; false (and *out left alone) when the call failed or returned no
// value at all, so that a call that failed is told from one that returned
// an empty string.
bool ComCallMethodText(const ComObject& holder, const Text& name,
                       const std::vector<VariantValue>& args, Text* out);
// ComCallMethod for a caller that gives up what `args` hold: the object may
// take an argument rather than copy it, leaving it empty.
VariantValue ComCallMethodTaking(const ComObject& holder, const Text& name,
                                 std::vector<VariantValue>& args);
// ComCallMethodText for a call after which the object is only closed: the
// object may use up its own data to make the text.
bool ComCallMethodTextUsingUp(const ComObject& holder, const Text& name,
                              const std::vector<VariantValue>& args, Text* out);
void ComClear(ComObject& holder);
bool ComIsEmpty(const ComObject& holder);
void ComCopy(ComObject& newHolder, const ComObject& source);

// The variant is cleared first; a text becomes an automation string (read
// in `codePage`), a byte set a byte array.
bool VariantAssign(VariantValue& variant, const Text& text, unsigned codePage);
bool VariantAssign(VariantValue& variant, const ByteSet& bytes);
// Strings convert into `codePage`; numbers and booleans ("-1", "0") by the
// automation conversion; null, objects and arrays give the empty text.
Text VariantText(const VariantValue& variant, unsigned codePage);
void VariantClear(VariantValue& variant);
void VariantCopy(VariantValue& newVariant, const VariantValue& source);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_AUTOMATION_H_
