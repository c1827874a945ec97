// Pieces of the Windows automation runtime shared between its files: the
// bridge to system dispatch objects and our own "Adodb.Stream".
#ifndef CACHE_REBUILDER_SYSTEM_AUTOMATION_WIN32_H_
#define CACHE_REBUILDER_SYSTEM_AUTOMATION_WIN32_H_

#include <windows.h>
#include <oleauto.h>

#include <memory>

#include "system/automation.h"
#include "system/automation_internal.h"

namespace cr {

inline constexpr char kAdodbStreamClassId[] =
    "{00000566-0000-0010-8000-00AA006D2EA4}";

// The system dispatch interface behind a holder (no new reference), or null
// when the holder is empty or holds one of our own objects.
IDispatch* SystemDispatchOf(const ComObject& object);
// A holder for a system object; takes a reference of its own.
ComObject WrapDispatch(IDispatch* dispatch);
// True when the holder holds our own stream rather than the system's.
bool IsBuiltinStream(const ComObject& object);

// Our "Adodb.Stream": the members the response decoding uses ("Type",
// "Mode", "Position", "Charset", "Open", "Write", "ReadText", "Close") and a
// few neighbours ("Size", "State", "Read", "WriteText"), decoding and
// encoding through the system code pages.
std::shared_ptr<ComInstance> NewBuiltinStream();

// The Windows code page for a MIME character-set name (ignoring case);
// 1200 / 1201 for UTF-16 little / big endian; 0 when the name is unknown.
unsigned CodePageForCharset(std::string_view charset);

}  // namespace cr

#endif  // CACHE_REBUILDER_SYSTEM_AUTOMATION_WIN32_H_
