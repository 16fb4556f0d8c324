#pragma once
// Result codes of the framework: HRESULT-style integers (S_OK, S_FALSE, E_FAIL,
// E_INVALIDARG, E_NOTIMPL, E_OUTOFMEMORY) as the platform defines them.
#include <windows.h>

namespace TS {

using TSRESULT = HRESULT;

} // namespace TS
