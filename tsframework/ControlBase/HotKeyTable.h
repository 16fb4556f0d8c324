#pragma once
// Keys as the control tree passes them on, and the hot-key tables that bind commands
// to them; the application core implements the tables.
#include <cstdint>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"

namespace TS {

// A key as it travels: the code word, the side modifiers and the previous-state
// byte. A code with bit 31 set is the empty key.
struct KeyTriple {
    int32_t m_Code = INT32_MIN;
    int32_t m_SideModifiers = 0;
    uint8_t m_Value = 0;
};

// Bits of a key code word used by the key routing.
constexpr int32_t kKeyCodeCtrl = 0x1000000;
constexpr int32_t kKeyCodeShift = 0x2000000;
constexpr int32_t kKeyCodePressed = 0x20000000;

// A Tab press: virtual key 9 going down, with any modifiers.
inline bool IsTabPress(int32_t code) {
    return code >= 0 && (code & kKeyCodePressed) != 0 && ((code >> 16) & 0xFF) == 9;
}

// Commands bound to keys.
class IHotKeyTable : public virtual LRefCountedObject {
public:
    // The interned command the key code word is bound to, or null.
    virtual const wchar_t* FindCommand(int32_t code) const = 0;
    // The command's first key, or the empty key.
    virtual KeyTriple GetFirstKey(const wchar_t* command) const = 0;
    virtual bool HasCommand(const wchar_t* command) const = 0;
    virtual bool IsEmpty() const = 0;

protected:
    ~IHotKeyTable() override = default;
};

}  // namespace TS
