#pragma once
// The module whose resources hold the images named "::name" (and the skins and string
// tables). The application sets it to its instance handle at start-up; until then it
// is null, which the resource functions read as the program's own module.
#include <windows.h>

namespace TS {

HMODULE GetResourceModule();
void SetResourceModule(HMODULE module);

}  // namespace TS
