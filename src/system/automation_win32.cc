// The Windows automation runtime: the thread's COM apartment, object
// creation by ProgID or class id, and late-bound calls through IDispatch.
//
// Values cross between our VariantValue and the system VARIANT here and
// nowhere else; the typed wrappers of automation.cc see only Invoke.
//
// "Adodb.Stream" is not on every machine: some systems lack the class, and
// under some compatibility layers it is created but binds no names. Then we
// hand out a stream of our own (automation_stream_win32.cc) with the same
// members, decoding through the system's code pages, so the charset
// re-decoding of responses works the same everywhere.
#include <windows.h>
#include <oleauto.h>
#include <ole2.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "system/automation.h"
#include "system/automation_internal.h"
#include "system/automation_win32.h"

namespace cr {

namespace {

// Counts this thread's successful ComInitialize calls that are still to be undone. COM apartments
// belong to a thread, so each thread has its own count: a depth of 2 on one thread does not let
// another thread create objects.
thread_local int com_depth = 0;

// Owns one VARIANT for the length of a call.
class ScopedVariant {
 public:
  // VariantInit has to come first because VariantClear reads the type tag to decide what to free,
  // and the union would otherwise start with garbage.
  ScopedVariant() { ::VariantInit(&v_); }
  ~ScopedVariant() { ::VariantClear(&v_); }
  ScopedVariant(const ScopedVariant&) = delete;
  ScopedVariant& operator=(const ScopedVariant&) = delete;
  VARIANT* get() { return &v_; }

 private:
  VARIANT v_;
};

class DispatchObject;

// Our value to a system VARIANT (which must be empty). False when the value
// has no system form (an object of our own given to a system object).
bool ToSystem(const VariantValue& value, VARIANT* out) {
  const auto& v = value.value;
  if (std::holds_alternative<std::monostate>(v)) {
    V_VT(out) = VT_EMPTY;
  } else if (std::holds_alternative<VariantNull>(v)) {
    V_VT(out) = VT_NULL;
  } else if (const int* i = std::get_if<int>(&v)) {
    V_VT(out) = VT_I4;
    V_I4(out) = *i;
  } else if (const double* d = std::get_if<double>(&v)) {
    V_VT(out) = VT_R8;
    V_R8(out) = *d;
  } else if (const bool* b = std::get_if<bool>(&v)) {
    V_VT(out) = VT_BOOL;
    // VARIANT_TRUE is -1, all bits set, so a plain 1 from a C++ bool would not compare equal to
    // it.
    V_BOOL(out) = *b ? VARIANT_TRUE : VARIANT_FALSE;
  } else if (const auto* s = std::get_if<std::u16string>(&v)) {
    // The length is passed explicitly, so the string may contain NUL units and still arrive whole.
    BSTR bstr = ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(s->data()),
                                    static_cast<UINT>(s->size()));
    // The type tag is written only once the allocation has succeeded. On a false return the
    // VARIANT is still empty, and clearing it frees nothing.
    if (bstr == nullptr) return false;
    V_VT(out) = VT_BSTR;
    V_BSTR(out) = bstr;
  } else if (const auto* bytes = std::get_if<ByteSet>(&v)) {
    // The initialiser is element count, then lower bound: five bytes give an array indexed 1 to 5,
    // and no bytes give one whose upper bound 0 lies below its lower bound 1.
    SAFEARRAYBOUND bound{static_cast<ULONG>(bytes->size()), 1};
    SAFEARRAY* array = ::SafeArrayCreate(VT_UI1, 1, &bound);
    if (array == nullptr) return false;
    void* data = nullptr;
    if (FAILED(::SafeArrayAccessData(array, &data))) {
      ::SafeArrayDestroy(array);
      return false;
    }
    if (!bytes->empty()) memcpy(data, bytes->data(), bytes->size());
    ::SafeArrayUnaccessData(array);
    V_VT(out) = VT_ARRAY | VT_UI1;
    V_ARRAY(out) = array;
  } else if (const auto* object = std::get_if<ComObject>(&v)) {
    IDispatch* dispatch = SystemDispatchOf(*object);
    if (dispatch == nullptr) return false;
    // SystemDispatchOf lends the pointer without a reference, while VariantClear releases the one
    // in the VARIANT. This AddRef balances that release.
    dispatch->AddRef();
    V_VT(out) = VT_DISPATCH;
    V_DISPATCH(out) = dispatch;
  } else {
    return false;
  }
  return true;
}

// Copes with either lower bound, since arrays from other objects often start at 0 while ours start
// at 1. A null array, or one of several dimensions, gives an empty set.
ByteSet BytesFromArray(SAFEARRAY* array) {
  if (array == nullptr || ::SafeArrayGetDim(array) != 1) return ByteSet();
  // The starting values describe an empty range, so if the bounds cannot be read the result is
  // empty.
  LONG low = 0, high = -1;
  ::SafeArrayGetLBound(array, 1, &low);
  ::SafeArrayGetUBound(array, 1, &high);
  if (high < low) return ByteSet();
  void* data = nullptr;
  if (FAILED(::SafeArrayAccessData(array, &data))) return ByteSet();
  // Both bounds are inclusive, hence the + 1: bounds 1 and 5 give 5 bytes.
  ByteSet bytes(data, static_cast<size_t>(high - low + 1));
  ::SafeArrayUnaccessData(array);
  return bytes;
}

// A system VARIANT to our value. Kinds we do not model become a string
// through the system conversion, or nothing.
VariantValue FromSystem(const VARIANT& in) {
  ScopedVariant direct;
  // A by-reference VARIANT only points at its value. VariantCopyInd follows the pointer, so the
  // switch below meets plain types without the VT_BYREF bit.
  if (V_VT(&in) & VT_BYREF) {
    if (FAILED(::VariantCopyInd(direct.get(), const_cast<VARIANT*>(&in)))) return VariantValue();
  } else if (FAILED(::VariantCopy(direct.get(), const_cast<VARIANT*>(&in)))) {
    return VariantValue();
  }
  VARIANT* v = direct.get();
  switch (V_VT(v)) {
    case VT_EMPTY: return VariantValue();
    case VT_NULL: return VariantValue(VariantNull{});
    case VT_BOOL: return VariantValue(V_BOOL(v) != VARIANT_FALSE);
    case VT_I1: case VT_I2: case VT_I4: case VT_INT:
    case VT_UI1: case VT_UI2: case VT_ERROR: {
      ScopedVariant i;
      if (FAILED(::VariantChangeType(i.get(), v, 0, VT_I4))) return VariantValue();
      return VariantValue(static_cast<int>(V_I4(i.get())));
    }
    // These kinds can exceed an int or carry a fraction, so they go through double. A VT_UI4 of
    // 4294967295 would not fit VT_I4 but is exact as a double; 64-bit integers beyond 2^53 may be
    // rounded.
    case VT_UI4: case VT_UINT: case VT_I8: case VT_UI8: case VT_R4:
    case VT_R8: case VT_CY: case VT_DECIMAL: {
      ScopedVariant d;
      if (FAILED(::VariantChangeType(d.get(), v, 0, VT_R8))) return VariantValue();
      return VariantValue(V_R8(d.get()));
    }
    case VT_BSTR: {
      const BSTR b = V_BSTR(v);
      return VariantValue(std::u16string(reinterpret_cast<const char16_t*>(b),
                                         ::SysStringLen(b)));
    }
    case VT_DISPATCH: case VT_UNKNOWN: {
      // VT_DISPATCH and VT_UNKNOWN keep their pointer in the same union slot and IDispatch derives
      // from IUnknown, so one read serves both.
      IUnknown* unknown = V_UNKNOWN(v);
      if (unknown == nullptr) return VariantValue();
      IDispatch* dispatch = nullptr;
      if (FAILED(unknown->QueryInterface(IID_IDispatch,
                                         reinterpret_cast<void**>(&dispatch))) ||
          dispatch == nullptr) {
        return VariantValue();
      }
      ComObject holder = WrapDispatch(dispatch);
      // QueryInterface returned a reference and WrapDispatch took another. Dropping the first
      // leaves the holder's as the one that keeps the object alive.
      dispatch->Release();
      return VariantValue(std::move(holder));
    }
    case VT_ARRAY | VT_UI1:
      return VariantValue(BytesFromArray(V_ARRAY(v)));
    default: {
      ScopedVariant s;
      if (FAILED(::VariantChangeType(s.get(), v, 0, VT_BSTR))) return VariantValue();
      const BSTR b = V_BSTR(s.get());
      return VariantValue(std::u16string(reinterpret_cast<const char16_t*>(b),
                                         ::SysStringLen(b)));
    }
  }
}

// Adapts a system IDispatch to ComInstance. It holds one reference from construction to
// destruction, so the constructor's caller keeps, and must release, any reference of its own.
class DispatchObject final : public ComInstance {
 public:
  explicit DispatchObject(IDispatch* dispatch) : dispatch_(dispatch) {
    dispatch_->AddRef();
  }
  ~DispatchObject() override { dispatch_->Release(); }
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  IDispatch* dispatch() const { return dispatch_; }

  // Asks only whether the name resolves to an id; the member itself is not run.
  bool Binds(std::string_view name) {
    DISPID id;
    return Bind(name, &id);
  }

  // Resolves the name, converts the arguments, then tries the call forms that suit the kind. False
  // covers an unknown name, an argument with no system form and a failed call, and in each case
  // the result is left untouched.
  bool Invoke(std::string_view name, InvokeKind kind,
              const std::vector<VariantValue>& args,
              VariantValue* result) override {
    // An empty name skips the lookup and addresses the object's default member.
    DISPID id = DISPID_VALUE;
    if (!name.empty() && !Bind(name, &id)) return false;

    // DISPPARAMS takes the arguments last to first.
    std::vector<ScopedVariant> vars(args.size());
    for (size_t i = 0; i < args.size(); ++i) {
      // With three arguments, args[0] goes to vars[2] and args[2] to vars[0]. An early return is
      // fine here, as vars clears whatever was already converted.
      if (!ToSystem(args[i], vars[args.size() - 1 - i].get())) return false;
    }
    // These are shallow copies that give Invoke the contiguous array it needs. The strings, arrays
    // and references still belong to vars, so raw must not be cleared and must not outlive it.
    std::vector<VARIANT> raw(args.size());
    for (size_t i = 0; i < args.size(); ++i) raw[i] = *vars[i].get();

    ScopedVariant out;
    HRESULT hr = DISP_E_MEMBERNOTFOUND;
    switch (kind) {
      case InvokeKind::kGet:
        // Late binding cannot tell a property from a method without arguments, so both flags are
        // offered and the object picks.
        hr = Call(id, DISPATCH_PROPERTYGET | DISPATCH_METHOD, raw, out.get());
        break;
      case InvokeKind::kPut:
        if (raw.empty()) return false;
        hr = Put(id, DISPATCH_PROPERTYPUT, raw);
        // Some properties accept an assignment only by reference, and some members exist only as
        // methods. The next form is tried only when the last one was unbound, so a member that
        // failed for another reason is not run again.
        if (IsUnbound(hr)) hr = Put(id, DISPATCH_PROPERTYPUTREF, raw);
        if (IsUnbound(hr)) hr = Call(id, DISPATCH_METHOD, raw, out.get());
        break;
      case InvokeKind::kCall:
        hr = Call(id, DISPATCH_METHOD | DISPATCH_PROPERTYGET, raw, out.get());
        if (IsUnbound(hr) && !raw.empty()) hr = Put(id, DISPATCH_PROPERTYPUT, raw);
        break;
    }
    if (FAILED(hr)) return false;
    // After a property put nothing has been written to out, so the caller receives an empty value.
    if (result != nullptr) *result = FromSystem(*out.get());
    return true;
  }

 private:
  static bool IsUnbound(HRESULT hr) {
    return hr == DISP_E_MEMBERNOTFOUND || hr == DISP_E_BADPARAMCOUNT ||
           hr == DISP_E_PARAMNOTOPTIONAL;
  }

  bool Bind(std::string_view name, DISPID* id) {
    // Member names are the program's own ASCII literals.
    std::u16string wide = TextToAutomationString(Text(name), kCodePageGbk);
    if (wide.empty()) return false;
    LPOLESTR names[1] = {reinterpret_cast<LPOLESTR>(wide.data())};
    return SUCCEEDED(dispatch_->GetIDsOfNames(IID_NULL, names, 1,
                                              LOCALE_USER_DEFAULT, id));
  }

  HRESULT Call(DISPID id, WORD flags, std::vector<VARIANT>& args,
               VARIANT* out) {
    DISPPARAMS params{args.empty() ? nullptr : args.data(), nullptr,
                      static_cast<UINT>(args.size()), 0};
    // Zeroed so that the frees after the call see null strings, which SysFreeString ignores,
    // unless the object filled them in. The caller owns those strings.
    EXCEPINFO info{};
    UINT bad = 0;
    HRESULT hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags,
                                   &params, out, &info, &bad);
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
    ::SysFreeString(info.bstrHelpFile);
    return hr;
  }

  HRESULT Put(DISPID id, WORD flags, std::vector<VARIANT>& args) {
    // A property put must label the new value with this id, and named arguments come first in the
    // array. The reversal in Invoke ensures that: arguments (index, value) arrive as (value,
    // index), so the value is in slot 0.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{args.data(), &named, static_cast<UINT>(args.size()), 1};
    EXCEPINFO info{};
    UINT bad = 0;
    HRESULT hr = dispatch_->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags,
                                   &params, nullptr, &info, &bad);
    ::SysFreeString(info.bstrSource);
    ::SysFreeString(info.bstrDescription);
    ::SysFreeString(info.bstrHelpFile);
    return hr;
  }

  IDispatch* dispatch_;
};

bool ClassIdOf(const Text& className, unsigned codePage, CLSID* clsid) {
  std::u16string wide = TextToAutomationString(className, codePage);
  if (wide.empty()) return false;
  auto* name = reinterpret_cast<LPOLESTR>(wide.data());
  // A leading brace marks a class id in text form; other names are looked up as a ProgID.
  if (wide.front() == u'{') return SUCCEEDED(::CLSIDFromString(name, clsid));
  return SUCCEEDED(::CLSIDFromProgID(name, clsid));
}

// Creates the system object and returns its dispatch interface (one
// reference), or null.
IDispatch* CreateSystemObject(const Text& className, unsigned codePage) {
  CLSID clsid;
  if (!ClassIdOf(className, codePage, &clsid)) return nullptr;
  IUnknown* unknown = nullptr;
  HRESULT hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                  reinterpret_cast<void**>(&unknown));
  // Only a rejected argument earns a second try, this time without the remote-server context.
  // Other errors, such as an unregistered class, are final.
  if (hr == E_INVALIDARG) {
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_ALL & ~CLSCTX_REMOTE_SERVER,
                            IID_IUnknown, reinterpret_cast<void**>(&unknown));
  }
  if (FAILED(hr) || unknown == nullptr) return nullptr;
  // Puts the object into its running state before its dispatch interface is requested. On failure
  // the reference from CoCreateInstance must be given back here.
  if (FAILED(::OleRun(unknown))) {
    unknown->Release();
    return nullptr;
  }
  IDispatch* dispatch = nullptr;
  hr = unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch));
  unknown->Release();
  return SUCCEEDED(hr) ? dispatch : nullptr;
}

// A stream that can do what the response decoding asks of it.
bool StreamIsUsable(DispatchObject& stream) {
  for (const char* name : {"Type", "Charset", "Open", "Write", "ReadText"}) {
    if (!stream.Binds(name)) return false;
  }
  return true;
}

}  // namespace

IDispatch* SystemDispatchOf(const ComObject& object) {
  // The cast gives null both for an empty holder and for an instance of another class. The
  // returned pointer is borrowed and stays valid only while the object behind the holder lives.
  auto* d = dynamic_cast<DispatchObject*>(object.get());
  return d ? d->dispatch() : nullptr;
}

ComObject WrapDispatch(IDispatch* dispatch) {
  if (dispatch == nullptr) return ComObject();
  return ComObject(std::make_shared<DispatchObject>(dispatch));
}

bool IsBuiltinStream(const ComObject& object) {
  return object.get() != nullptr && SystemDispatchOf(object) == nullptr;
}

void ComInitialize() {
  const HRESULT hr = ::CoInitialize(nullptr);
  // S_FALSE (already initialised) still wants its CoUninitialize; a
  // refused mode change does not.
  if (SUCCEEDED(hr)) ++com_depth;
}

void ComUninitialize() {
  // An unmatched call is ignored, so this thread never gives up an initialisation that
  // ComInitialize did not count.
  if (com_depth <= 0) return;
  --com_depth;
  ::CoUninitialize();
}

int ComInitializeDepth() { return com_depth; }

bool CreateComObject(ComObject& holder, const Text& className, unsigned codePage) {
  // Applies to the built-in stream too: without a successful ComInitialize on this thread, nothing
  // is created.
  if (com_depth <= 0) return false;
  const bool stream = EqualsIgnoringAsciiCase(className.view(), "Adodb.Stream") ||
                      EqualsIgnoringAsciiCase(className.view(), kAdodbStreamClassId);
  IDispatch* dispatch = CreateSystemObject(className, codePage);
  if (dispatch != nullptr) {
    auto object = std::make_shared<DispatchObject>(dispatch);
    // The wrapper has its own reference by now, so this drops the one from CreateSystemObject. A
    // stream that fails the check below is then freed when the wrapper goes out of scope.
    dispatch->Release();
    if (!stream || StreamIsUsable(*object)) {
      holder = ComObject(std::move(object), codePage);
      return true;
    }
  }
  // Reached when creation failed or the system stream was unusable. Only the stream class has a
  // replacement; for other classes the holder keeps its earlier content.
  if (!stream) return false;
  holder = ComObject(NewBuiltinStream(), codePage);
  return true;
}

}  // namespace cr
