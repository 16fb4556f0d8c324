#pragma once
// A Look element of a loaded skin: the part that fills the client area, the frame
// parts anchored to the control's edges, and the text properties of the label.
#include <cstdint>

#include "ControlBase/VisualPartDescriptor.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LVisualPart;

// Where a part sits in a look: distances from the control's edges, each given or
// not, and an optional size in place of the part's own.
struct PartPlacement {
    enum Offset : int32_t { Left = 1, Top = 2, Right = 4, Bottom = 8, All = 15 };

    PartPlacement() = default;
    PartPlacement(int32_t flags, int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t width = 0,
                  int32_t height = 0)
        : m_OffsetFlags(flags),
          m_OffsetLeft(left),
          m_OffsetTop(top),
          m_OffsetRight(right),
          m_OffsetBottom(bottom),
          m_Width(width),
          m_Height(height) {}

    int32_t m_OffsetFlags = 0;
    int32_t m_OffsetLeft = 0;
    int32_t m_OffsetTop = 0;
    int32_t m_OffsetRight = 0;
    int32_t m_OffsetBottom = 0;
    // 0 or less: the part's own.
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};

// A ClientPart or NonClientPart element.
class LDockedPart : public virtual LRefCountedObject {
public:
    // part must not be null.
    LDockedPart(const RCPtr<LVisualPartDescriptor>& part, const PartPlacement& placement);

    // The part descriptor's visual part; may be null.
    RCPtr<LVisualPart> GetVisualPart() const;

    const RCPtr<LVisualPartDescriptor>& GetPart() const { return m_Part; }
    int32_t GetOffsetFlags() const { return m_OffsetFlags; }
    bool HasOffset(PartPlacement::Offset edge) const { return (m_OffsetFlags & edge) != 0; }
    int32_t GetOffsetLeft() const { return m_OffsetLeft; }
    int32_t GetOffsetTop() const { return m_OffsetTop; }
    int32_t GetOffsetRight() const { return m_OffsetRight; }
    int32_t GetOffsetBottom() const { return m_OffsetBottom; }
    bool HasWidth() const { return m_HasWidth; }
    int32_t GetWidth() const { return m_Width; }
    bool HasHeight() const { return m_HasHeight; }
    int32_t GetHeight() const { return m_Height; }

private:
    RCPtr<LVisualPartDescriptor> m_Part;
    int32_t m_OffsetFlags;
    int32_t m_OffsetLeft;
    int32_t m_OffsetTop;
    int32_t m_OffsetRight;
    int32_t m_OffsetBottom;
    bool m_HasWidth;
    int32_t m_Width;
    bool m_HasHeight;
    int32_t m_Height;
};

// The text rectangle's edges (rel times the look's width or height, plus abs), the
// alignments and the part whose colour paints the text.
struct TextProperties {
    float m_LeftRel = 0;
    int32_t m_LeftAbs = 0;
    float m_RightRel = 0;
    int32_t m_RightAbs = 0;
    float m_HAlign = 0;
    float m_TopRel = 0;
    int32_t m_TopAbs = 0;
    float m_BottomRel = 0;
    int32_t m_BottomAbs = 0;
    float m_VAlign = 0;
    RCPtr<LVisualPartDescriptor> m_ForegroundPart;
};

class LLookDescriptor : public virtual LRefCountedObject {
public:
    explicit LLookDescriptor(const StringT<wchar_t, char>& name);

    // Replaces the client part; 0.
    int SetClientPart(const RCPtr<LDockedPart>& part);
    // Stores the text properties and marks the look as having them; 0.
    int SetTextProperties(const TextProperties& properties);

    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    const RCPtr<LDockedPart>& GetClientPart() const { return m_ClientPart; }
    // In document order; the loader appends to it.
    RCPtrArray<LDockedPart>& GetNonClientParts() { return m_NonClientParts; }
    const RCPtrArray<LDockedPart>& GetNonClientParts() const { return m_NonClientParts; }
    bool HasTextProperties() const { return m_HasTextProperties; }
    // All zero until set.
    const TextProperties& GetTextProperties() const { return m_Text; }

private:
    StringT<wchar_t, char> m_Name;
    RCPtr<LDockedPart> m_ClientPart;
    RCPtrArray<LDockedPart> m_NonClientParts;
    bool m_HasTextProperties;
    TextProperties m_Text;
};

}  // namespace TS
