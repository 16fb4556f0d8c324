#pragma once
// What the skin says of one control: its class, its name, its layout rules and, for
// a skin's root, the skin's font and its top-level controls.
//
// Declared interface of the control system's descriptors, reduced to the members
// that the application core reads; the control system's skin loader fills them.
#include <cstdint>

#include "Exceptions/ResultCodes.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// What a position is measured against.
enum PositionReference : int32_t {
    PositionParent = 0,   // the parent's whole rectangle
    PositionClient = 1,   // the parent's client area (the root window's for a top-level control)
    PositionControl = 2,  // a named sibling
};

// What a size is measured against.
enum SizeReference : int32_t {
    SizeParent = 0,
    SizeClient = 1,
    SizeSelf = 2,  // the abs value alone
    SizeControl = 3,
};

// What a minimum or maximum size is measured against.
enum SizeLimitReference : uint8_t {
    SizeLimitSelf = 0,     // the abs value alone
    SizeLimitControl = 1,  // a named child, or all children
};

// One axis's placement: the anchor is the fraction of the size that lies before the
// position.
struct PositionRule {
    float m_Anchor = 0.0f;
    int32_t m_Reference = PositionClient;
    StringT<wchar_t, char> m_ControlName;
    float m_Rel = 0.0f;
    double m_Abs = 0.0;
    bool m_Docked = false;
};

struct SizeRule {
    int32_t m_Reference = SizeSelf;
    StringT<wchar_t, char> m_ControlName;
    float m_Rel = 0.0f;
    double m_Abs = 0.0;
};

struct SizeLimitRule {
    uint8_t m_Reference = SizeLimitSelf;
    StringT<wchar_t, char> m_ControlName;
    float m_Rel = 0.0f;
    double m_Abs = 0.0;
};

// The layout rules of one control, named after the skin attributes that set them.
class LLayoutDescriptor : public virtual LRefCountedObject {
public:
    bool m_ClipToParent = true;
    int32_t m_ZOrder = 0;
    int32_t m_TabStop = 0;  // negative: no tab stop
    bool m_IsVisible = true;
    bool m_IsEnabled = true;
    bool m_XIsDocked = false;
    bool m_YIsDocked = false;
    float m_XPlacementAnchor = 0.0f;
    int32_t m_XPositionToControl = PositionClient;
    StringT<wchar_t, char> m_XPositionControlName;
    float m_XPositionRel = 0.0f;
    double m_XPositionAbs = 0.0;
    float m_YPlacementAnchor = 0.0f;
    int32_t m_YPositionToControl = PositionClient;
    StringT<wchar_t, char> m_YPositionControlName;
    float m_YPositionRel = 0.0f;
    double m_YPositionAbs = 0.0;
    int32_t m_XSizeToControl = SizeSelf;
    StringT<wchar_t, char> m_XSizeControlName;
    float m_XSizeRel = 0.0f;
    double m_XSizeAbs = 16.0;
    int32_t m_YSizeToControl = SizeSelf;
    StringT<wchar_t, char> m_YSizeControlName;
    float m_YSizeRel = 0.0f;
    double m_YSizeAbs = 40.0;
    SizeLimitRule m_XMinSize;
    SizeLimitRule m_YMinSize;
    SizeLimitRule m_XMaxSize;
    SizeLimitRule m_YMaxSize;

    // Axis 0 is X, 1 is Y; any other axis is E_INVALIDARG and copies nothing.
    TSRESULT GetAxisRules(int axis, PositionRule& position, SizeRule& size) const {
        if (axis != 0 && axis != 1)
            return E_INVALIDARG;
        const bool x = axis == 0;
        position.m_Anchor = x ? m_XPlacementAnchor : m_YPlacementAnchor;
        position.m_Reference = x ? m_XPositionToControl : m_YPositionToControl;
        position.m_ControlName = x ? m_XPositionControlName : m_YPositionControlName;
        position.m_Rel = x ? m_XPositionRel : m_YPositionRel;
        position.m_Abs = x ? m_XPositionAbs : m_YPositionAbs;
        position.m_Docked = x ? m_XIsDocked : m_YIsDocked;
        size.m_Reference = x ? m_XSizeToControl : m_YSizeToControl;
        size.m_ControlName = x ? m_XSizeControlName : m_YSizeControlName;
        size.m_Rel = x ? m_XSizeRel : m_YSizeRel;
        size.m_Abs = x ? m_XSizeAbs : m_YSizeAbs;
        return S_OK;
    }
    TSRESULT SetAxisRules(int axis, const PositionRule& position, const SizeRule& size) {
        if (axis != 0 && axis != 1)
            return E_INVALIDARG;
        const bool x = axis == 0;
        (x ? m_XPlacementAnchor : m_YPlacementAnchor) = position.m_Anchor;
        (x ? m_XPositionToControl : m_YPositionToControl) = position.m_Reference;
        (x ? m_XPositionControlName : m_YPositionControlName) = position.m_ControlName;
        (x ? m_XPositionRel : m_YPositionRel) = position.m_Rel;
        (x ? m_XPositionAbs : m_YPositionAbs) = position.m_Abs;
        (x ? m_XIsDocked : m_YIsDocked) = position.m_Docked;
        (x ? m_XSizeToControl : m_YSizeToControl) = size.m_Reference;
        (x ? m_XSizeControlName : m_YSizeControlName) = size.m_ControlName;
        (x ? m_XSizeRel : m_YSizeRel) = size.m_Rel;
        (x ? m_XSizeAbs : m_YSizeAbs) = size.m_Abs;
        return S_OK;
    }
    // A copy of every rule.
    RCPtr<LLayoutDescriptor> Clone() const {
        RCPtr<LLayoutDescriptor> copy(new LLayoutDescriptor());
        copy->CopyFrom(*this);
        return copy;
    }

private:
    void CopyFrom(const LLayoutDescriptor& other) {
        m_ClipToParent = other.m_ClipToParent;
        m_ZOrder = other.m_ZOrder;
        m_TabStop = other.m_TabStop;
        m_IsVisible = other.m_IsVisible;
        m_IsEnabled = other.m_IsEnabled;
        for (int axis = 0; axis < 2; ++axis) {
            PositionRule position;
            SizeRule size;
            other.GetAxisRules(axis, position, size);
            SetAxisRules(axis, position, size);
        }
        m_XMinSize = other.m_XMinSize;
        m_YMinSize = other.m_YMinSize;
        m_XMaxSize = other.m_XMaxSize;
        m_YMaxSize = other.m_YMaxSize;
    }
};

// A skin's name and font (a top-level "Skin" element); unset values: empty name,
// size below 1, style -1.
class LSkinDescriptor : public virtual LRefCountedObject {
public:
    explicit LSkinDescriptor(const StringT<wchar_t, char>& name) : m_Name(name) {}

    StringT<wchar_t, char> m_Name;
    StringT<wchar_t, char> m_FontName;
    float m_FontSize = 0.0f;
    int32_t m_FontStyle = -1;
};

class LControlDescriptor : public virtual LRefCountedObject {
public:
    LControlDescriptor(const StringT<wchar_t, char>& className, const StringT<wchar_t, char>& name,
                       LControlDescriptor* parent)
        : m_Class(className), m_Name(name), m_Parent(parent) {}

    StringT<wchar_t, char> m_Class;
    StringT<wchar_t, char> m_Name;
    LControlDescriptor* m_Parent;  // not counted: the parent owns its children
    RCPtrArray<LControlDescriptor> m_Children;
    RCPtr<LSkinDescriptor> m_Skin;
    RCPtr<LLayoutDescriptor> m_Layout;
};

}  // namespace TS
