#pragma once
// Interned notification names. Every name text maps to one stored copy, whose
// character pointer identifies the name from then on: distributors, handler tables
// and queues compare names by pointer. Names are case-sensitive and stay interned
// until the process ends. Any thread may intern: the table has a lock of its own.
#include "Utilities/Storage/StringArray.h"

namespace TS {

// The interned pointer of the name, or null for a null or empty name. An interned
// pointer interns to itself; a text is matched without building a string from it.
const wchar_t* InternNotificationName(const wchar_t* name);

// The name table as it stands: a copy whose strings share the interned characters,
// so that FindIdentical finds a notification's name in it by pointer. A copy because
// other threads may append to the table meanwhile.
StringArrayT<wchar_t, char> GetNotificationNameTable();

}  // namespace TS
