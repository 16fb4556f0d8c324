#pragma once
// What the skin says of one control: its class, its name, its layout rules, its look
// list and font, its create parameters and its children; for a skin's root, the
// skin's font and its top-level controls. The skin loader builds them; afterwards they
// are only read, apart from a cached create function and clones of item templates.
#include <cstdint>

#include "ControlBase/LookDescriptor.h"
#include "ControlBase/StringTable.h"

#include "Exceptions/ResultCodes.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LControl;
class LControlDescriptor;

// Builds the control of its class for a descriptor under a parent (empty for a
// top-level control) into control, and returns control.
using CreateFunction = RCPtr<LControl>& (*)(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                            const ConstRCPtr<LControlDescriptor>& descriptor);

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

// How a text that does not fit is handled on one axis.
enum TextOverflowType : int32_t {
    TextOverflowClip = 0,
    TextOverflowExpand = 1,
    TextOverflowWrap = 2,
};

// How a skin part fills its area.
enum ResizeType : int32_t {
    ResizeStretch = 0,
    ResizeTile = 1,
    ResizeCenter = 2,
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

    // The names count only for a reference to a named sibling.
    bool operator==(const PositionRule& other) const {
        return m_Anchor == other.m_Anchor && m_Reference == other.m_Reference && m_Rel == other.m_Rel &&
               m_Abs == other.m_Abs && m_Docked == other.m_Docked &&
               (m_Reference != PositionControl || m_ControlName == other.m_ControlName);
    }
    bool operator!=(const PositionRule& other) const { return !(*this == other); }
};

struct SizeRule {
    int32_t m_Reference = SizeSelf;
    StringT<wchar_t, char> m_ControlName;
    float m_Rel = 0.0f;
    double m_Abs = 0.0;

    bool operator==(const SizeRule& other) const {
        return m_Reference == other.m_Reference && m_Rel == other.m_Rel && m_Abs == other.m_Abs &&
               (m_Reference != SizeControl || m_ControlName == other.m_ControlName);
    }
    bool operator!=(const SizeRule& other) const { return !(*this == other); }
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
    StringT<wchar_t, char> m_TextDecoration;  // kept for the control, not interpreted
    int32_t m_TextOverflowXType = TextOverflowClip;
    int32_t m_TextOverflowYType = TextOverflowClip;
    int32_t m_LayoutOrder = 0;  // the order among its siblings in the descriptor tree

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
    // The minimum and maximum rules of one axis; E_INVALIDARG for another axis.
    TSRESULT GetAxisSizeLimits(int axis, SizeLimitRule& minimum, SizeLimitRule& maximum) const {
        if (axis != 0 && axis != 1)
            return E_INVALIDARG;
        minimum = axis == 0 ? m_XMinSize : m_YMinSize;
        maximum = axis == 0 ? m_XMaxSize : m_YMaxSize;
        return S_OK;
    }
    TSRESULT SetAxisSizeLimits(int axis, const SizeLimitRule& minimum, const SizeLimitRule& maximum) {
        if (axis != 0 && axis != 1)
            return E_INVALIDARG;
        (axis == 0 ? m_XMinSize : m_YMinSize) = minimum;
        (axis == 0 ? m_XMaxSize : m_YMaxSize) = maximum;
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
        m_TextDecoration = other.m_TextDecoration;
        m_TextOverflowXType = other.m_TextOverflowXType;
        m_TextOverflowYType = other.m_TextOverflowYType;
        m_LayoutOrder = other.m_LayoutOrder;
    }
};

// The look list and font of a control, or the name and font of a whole skin (a
// top-level "Skin" element). Unset font values: empty name, size 0 (below 1 for a
// skin's font), style -1.
class LSkinDescriptor : public virtual LRefCountedObject {
public:
    explicit LSkinDescriptor(const StringT<wchar_t, char>& name) : m_Name(name) {}

    StringT<wchar_t, char> m_Name;
    // Look descriptors by look index; shared by every skin that names the list.
    RCPtr<LRCPtrArray<LLookDescriptor>> m_LookList;
    bool m_FontInheritsFromParent = false;
    bool m_FontSizeIsRelative = false;
    StringT<wchar_t, char> m_FontName;
    float m_FontSize = 0.0f;
    int32_t m_FontStyle = -1;
};

// One control of the skin (one SubControl element), or the root of a skin (class
// "Application", the application's name).
class LControlDescriptor : public virtual LRefCountedObject {
public:
    LControlDescriptor(const StringT<wchar_t, char>& className, const StringT<wchar_t, char>& name,
                       LControlDescriptor* parent)
        : m_Class(className), m_Name(name), m_Parent(parent) {}

    // The new child's index.
    int32_t AddChild(const RCPtr<LControlDescriptor>& child) { return m_Children.Append(child); }
    // A shallow copy: the same children, skin, layout, create parameters and create function.
    RCPtr<LControlDescriptor> Copy() const {
        RCPtr<LControlDescriptor> copy(new LControlDescriptor(m_Class, m_Name, m_Parent));
        for (uint32_t i = 0; i < m_Children.GetCount(); ++i)
            copy->m_Children.Append(*m_Children.GetAtConst(i));
        copy->m_Skin = m_Skin;
        copy->m_Layout = m_Layout;
        copy->m_CreateParams = m_CreateParams;
        copy->m_CreateFunction = m_CreateFunction;
        return copy;
    }

    StringT<wchar_t, char> m_Class;
    StringT<wchar_t, char> m_Name;
    LControlDescriptor* m_Parent;               // not counted: the parent owns its children
    RCPtrArray<LControlDescriptor> m_Children;  // by LayoutOrder; a skin root's in document order
    RCPtr<LSkinDescriptor> m_Skin;
    RCPtr<LLayoutDescriptor> m_Layout;
    RCPtr<LStringTable> m_CreateParams;         // null when the control has none
    CreateFunction m_CreateFunction = nullptr;  // the factory's, cached on first use
};

// Flags of create parameters and string-table entries: true when the text, trimmed
// and lower-cased, is "true".
bool IsTrueText(const StringT<wchar_t, char>& text);

}  // namespace TS
