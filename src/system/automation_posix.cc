// The POSIX automation runtime: the per-thread apartment count, object
// creation by class name, and the member dispatch of the built-in classes.
//
// As with the system's COM, objects can only be created on a thread that has
// initialised the apartment; code that forgets the pairing fails here the
// way it would fail on Windows, instead of working by accident.
#include "system/automation_posix.h"

#include <string_view>

#include "system/automation.h"
#include "system/automation_internal.h"

namespace cr {

namespace {

thread_local int com_depth = 0;

struct ClassEntry {
  std::string_view progId;
  std::string_view classId;
  std::shared_ptr<ComInstance> (*create)(unsigned codePage);
};

constexpr ClassEntry kClasses[] = {
    {"VBScript.RegExp", "{3F4DACA4-160D-11D2-A8E9-00104B365C9F}",
     NewRegExpObject},
    {"Adodb.Stream", "{00000566-0000-0010-8000-00AA006D2EA4}", NewStreamObject},
};

const MemberInfo* FindMember(std::span<const MemberInfo> members,
                             std::string_view name) {
  for (const MemberInfo& m : members) {
    if (EqualsIgnoringAsciiCase(m.name, name)) return &m;
  }
  return nullptr;
}

}  // namespace

void ComInitialize() { ++com_depth; }

void ComUninitialize() {
  // An unpaired uninitialise is the caller's fault; it must not make the
  // count negative and so hide the next missing initialise.
  if (com_depth > 0) --com_depth;
}

int ComInitializeDepth() { return com_depth; }

bool CreateComObject(ComObject& holder, const Text& className, unsigned codePage) {
  if (com_depth <= 0) return false;
  for (const ClassEntry& entry : kClasses) {
    if (EqualsIgnoringAsciiCase(entry.progId, className.view()) ||
        EqualsIgnoringAsciiCase(entry.classId, className.view())) {
      std::shared_ptr<ComInstance> instance = entry.create(codePage);
      if (!instance) return false;
      holder = ComObject(std::move(instance), codePage);
      return true;
    }
  }
  return false;
}

bool BuiltinObject::Invoke(std::string_view name, InvokeKind kind,
                           const Args& args, VariantValue* result) {
  const MemberInfo* member = nullptr;
  if (name.empty()) {
    const int id = DefaultMember();
    for (const MemberInfo& m : Members()) {
      if (m.id == id) member = &m;
    }
  } else {
    member = FindMember(Members(), name);
  }
  if (member == nullptr) return false;

  switch (kind) {
    case InvokeKind::kGet:
      if (member->get) return Get(member->id, args, result);
      if (member->method) return Call(member->id, args, result);
      return false;
    case InvokeKind::kPut:
      if (member->put && !args.empty()) {
        Args index(args.begin(), args.end() - 1);
        return Put(member->id, index, args.back());
      }
      if (member->method) return Call(member->id, args, result);
      return false;
    case InvokeKind::kCall:
      if (member->method) return Call(member->id, args, result);
      if (member->get) return Get(member->id, args, result);
      if (member->put && !args.empty()) {
        Args index(args.begin(), args.end() - 1);
        return Put(member->id, index, args.back());
      }
      return false;
  }
  return false;
}

}  // namespace cr
