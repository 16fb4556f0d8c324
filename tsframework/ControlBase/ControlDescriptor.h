#pragma once
// What the skin says of one control: its class, its name, its layout rules and, for
// a skin's root, the skin's font and its top-level controls.
//
// Declared interface of the control system's descriptors, reduced to the members
// that the application core reads; the control system's skin loader fills them.
#include <cstdint>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/RCPtrArray.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

// What a minimum or maximum size is measured against.
enum SizeLimitReference : uint8_t {
    SizeLimitSelf = 0,     // the abs value alone
    SizeLimitControl = 1,  // a named child, or all children
};

struct SizeLimitRule {
    uint8_t m_Reference = SizeLimitSelf;
    StringT<wchar_t, char> m_ControlName;
    float m_Rel = 0.0f;
    double m_Abs = 0.0;
};

class LLayoutDescriptor : public virtual LRefCountedObject {
public:
    bool m_ClipToParent = true;
    int32_t m_ZOrder = 0;
    bool m_IsVisible = true;
    double m_XPositionAbs = 0.0;
    double m_YPositionAbs = 0.0;
    double m_XSizeAbs = 16.0;
    double m_YSizeAbs = 40.0;
    SizeLimitRule m_XMinSize;
    SizeLimitRule m_YMinSize;
    SizeLimitRule m_XMaxSize;
    SizeLimitRule m_YMaxSize;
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
