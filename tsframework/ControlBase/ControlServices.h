#pragma once
// What a control tree asks of the running application: the root window that lays out
// a tree not yet attached, the work area, the pointer on the screen, its clock, its
// global hot keys and the hot-key tables that a control's "LHK" entries load into.
// The application object implements it and installs itself for as long as it
// exists; tests install their own. User-interface thread only.
#include <cstdint>

#include "ControlBase/HotKeyTable.h"
#include "ControlBase/RootWindowServices.h"
#include "Exceptions/ResultCodes.h"
#include "Notification/NotificationReceiver.h"
#include "ObjectBase/RCPtr.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LStringTable;

class IControlServices {
public:
    // The active root window, else the first; null when there is none.
    virtual IRootWindowServices* GetLayoutRootWindow() = 0;
    // The primary screen's work area.
    virtual RectT<long> GetWorkArea() = 0;
    // The pointer in screen coordinates.
    virtual PointT<long> GetCursorPos() = 0;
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
    // A framework cursor by name ("UI_CURSOR_IBEAM", ...) as a control's cursor value; 0 when there is none.
    virtual int32_t GetUICursor(const wchar_t*) { return 0; }
    // The first key bound to the command among the global hot keys; the empty key when none.
    virtual KeyTriple GetFirstGlobalHotKey(const wchar_t*) { return KeyTriple(); }
    // The text a menu shows for a key ("Ctrl+F5").
    virtual StringT<wchar_t, char> GetKeyText(const KeyTriple&) { return StringT<wchar_t, char>(); }
    // The application's status line: a text at once or at the next idle pass, or its
    // own text back. E_FAIL without a status line.
    virtual TSRESULT SetStatusText(const StringT<wchar_t, char>&, bool) { return E_FAIL; }
    virtual TSRESULT ResetStatusText(bool) { return E_FAIL; }

protected:
    ~IControlServices() = default;
};

// Null until the application installs itself, and again after it has gone.
IControlServices* GetControlServices();
void SetControlServices(IControlServices* services);

}  // namespace TS
