/*
 * The string wrapper's text function: a string shows as itself.
 */
#include "ObjectBase/WrapperStringable.h"

namespace TS {

StringT<wchar_t, char> StringToString(const StringT<wchar_t, char>& text) {
    return text;
}

}  // namespace TS
