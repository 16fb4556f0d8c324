/*
 * Builds the records a skin's Look element is made of. An LDockedPart copies a PartPlacement and
 * turns a width or height above zero into an explicit size. LLookDescriptor holds the client part,
 * the frame parts and the text properties that a look is created from.
 */
#include "ControlBase/LookDescriptor.h"

#include "ControlBase/VisualPart.h"

namespace TS {

LDockedPart::LDockedPart(const RCPtr<LVisualPartDescriptor>& part, const PartPlacement& placement)
    : LRefCountedObject(),
      m_Part(part),
      m_OffsetFlags(placement.m_OffsetFlags),
      m_OffsetLeft(placement.m_OffsetLeft),
      m_OffsetTop(placement.m_OffsetTop),
      m_OffsetRight(placement.m_OffsetRight),
      m_OffsetBottom(placement.m_OffsetBottom),
      m_HasWidth(placement.m_Width > 0),
      m_Width(placement.m_Width),
      m_HasHeight(placement.m_Height > 0),
      m_Height(placement.m_Height) {}

RCPtr<LVisualPart> LDockedPart::GetVisualPart() const {
    // A docked part without a descriptor gives a null visual part instead of dereferencing null.
    return m_Part ? m_Part->GetVisualPart() : RCPtr<LVisualPart>();
}

LLookDescriptor::LLookDescriptor(const StringT<wchar_t, char>& name)
    : LRefCountedObject(), m_Name(name), m_HasTextProperties(false) {}

int LLookDescriptor::SetClientPart(const RCPtr<LDockedPart>& part) {
    m_ClientPart = part;
    return 0;
}

int LLookDescriptor::SetTextProperties(const TextProperties& properties) {
    m_Text = properties;
    // The flag is separate from the values, so all-zero properties still count as given.
    m_HasTextProperties = true;
    return 0;
}

}  // namespace TS
