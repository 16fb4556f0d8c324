#pragma once
// What controls ask of the application beyond their tree: its clock, its global hot
// keys and the hot-key tables that a control's "LHK" entries load into. The
// application object implements it and installs itself for as long as it exists;
// tests install their own. User-interface thread only.
#include <cstdint>

#include "Notification/NotificationReceiver.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LStringTable;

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

class IControlServices {
public:
    // The application clock, in seconds.
    virtual double GetElapsedSeconds() = 0;
    // The application's global hot keys: 0 when the key is bound (its command went to
    // the receiver), 1 when it is not.
    virtual int32_t HandleGlobalHotKey(const KeyTriple& key) = 0;
    virtual bool HasGlobalHotKeyCommand(const wchar_t* command) = 0;
    virtual RCPtr<LNotificationReceiver> GetGlobalHotKeyReceiver() = 0;
    // The keys of the table's entries "<prefix>.<...>.<command>"; null when there is no table.
    virtual RCPtr<IHotKeyTable> LoadHotKeys(const LStringTable* table, const wchar_t* prefix) = 0;
    // The modifier keys down now: 0x1 Ctrl, 0x8 Shift, 0x40 Alt.
    virtual int32_t GetModifierFlags() = 0;

protected:
    ~IControlServices() = default;
};

// Null until the application installs itself, and again after it has gone.
IControlServices* GetControlServices();
void SetControlServices(IControlServices* services);

}  // namespace TS
