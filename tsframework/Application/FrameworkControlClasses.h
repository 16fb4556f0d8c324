#pragma once
// The framework's own control class names ("Framework."), in the order the
// start-up registers them with the control factory, and the create function of each.
#include <cstddef>

#include "ControlBase/ControlFactory.h"

namespace TS {

constexpr size_t kFrameworkControlClassCount = 35;

// The class name at a position of the registration order.
const wchar_t* GetFrameworkControlClassName(size_t index);
// The create function of the class at that position; null past the end.
LControlFactory::CreateFunction GetFrameworkControlCreateFunction(size_t index);

}  // namespace TS
