/*
 * Heap-allocates the params, handed out through a const reference-counted pointer.
 */
#include "Controls/Text/TextValidationParams.h"

namespace TS {

ConstRCPtr<LTextValidationParams> LTextValidationParams::Create(const StringT<wchar_t, char>& text) {
    return ConstRCPtr<LTextValidationParams>(new LTextValidationParams(text));
}

}  // namespace TS
