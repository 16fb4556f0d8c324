// The values a run-time filter factory writes under its device interface's
// key, so that the system's stacks list it by name.
#pragma once

#include <ks.h>

// "CLSID" (the system's kernel-streaming proxy) and, when that was written,
// "FriendlyName" (`name`, NUL-terminated). Failures only cost the filter its
// name in the system's lists.
void WriteFilterInterfaceValues(PKSFILTERFACTORY factory, const WCHAR* name);
