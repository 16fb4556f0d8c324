#pragma once
// The payload of a text box's validation notifications (NID_TEXTBOX_VALIDATING,
// NID_TEXTBOX_VALIDATED). Handlers receive it through a const pointer, so the two
// fields a handler may change are mutable: replace m_Text to correct the text,
// clear m_Accept to refuse it.
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LTextValidationParams : public virtual LRefCountedObject {
public:
    // text: the box's text; m_Text shares its buffer until a handler replaces it.
    static ConstRCPtr<LTextValidationParams> Create(const StringT<wchar_t, char>& text);

    explicit LTextValidationParams(const StringT<wchar_t, char>& text)
        : m_Text(text), m_InitialText(text), m_Accept(true) {}

    // The text under validation; an accepted replacement becomes the box's text.
    mutable StringT<wchar_t, char> m_Text;
    // The box's text when validation began; nothing changes it.
    const StringT<wchar_t, char> m_InitialText;
    mutable bool m_Accept;

protected:
    ~LTextValidationParams() override = default;
};

}  // namespace TS
