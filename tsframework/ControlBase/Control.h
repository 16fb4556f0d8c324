#pragma once
// The base of every control: a node of the control tree with its name, text,
// rectangle, descriptor and string table, attached to a root window at the top.
//
// Declared interface of the control system's LControl, reduced to what the
// application core calls; until the control system lands, a stand-in (fake/)
// implements it and test control classes derive from it.
#include <cstdint>

#include "ControlBase/ControlDescriptor.h"
#include "ControlBase/StringTable.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LRootWindow;

class LControl : public virtual LRefCountedObject {
public:
    // An empty parent makes a top-level control.
    LControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // The create functions' four steps, in this order.
    virtual TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor);
    virtual TSRESULT CreateChildren(const ConstRCPtr<LControlDescriptor>& descriptor);
    virtual TSRESULT Initialize();
    virtual TSRESULT PostInitialize();

    // Attaches a top-level control to a root window; E_FAIL for a control with a parent.
    TSRESULT SetRootWindow(LRootWindow* rootWindow);
    // Lets go of the root window.
    void Detach();

    const StringT<wchar_t, char>& GetName() const { return m_Name; }
    const StringT<wchar_t, char>& GetText() const { return m_Text; }
    void SetText(const StringT<wchar_t, char>& text) { m_Text = text; }
    // In the parent's client coordinates.
    const RectT<double>& GetRect() const { return m_Rect; }
    void SetRect(const RectT<double>& rect) { m_Rect = rect; }
    LControl* GetParent() const { return m_Parent; }
    LRootWindow* GetRootWindow() const { return m_RootWindow; }
    const ConstRCPtr<LControlDescriptor>& GetDescriptor() const { return m_Descriptor; }
    // The control's own texts, or null.
    RCPtr<LStringTable> GetStringTable() const { return m_StringTable; }
    void SetStringTable(const RCPtr<LStringTable>& table) { m_StringTable = table; }
    bool IsInitialized() const { return m_Initialized; }
    void SetInitialized() { m_Initialized = true; }

protected:
    ~LControl() override;

private:
    LControl* m_Parent;  // not counted: the parent holds its children
    StringT<wchar_t, char> m_Name;
    StringT<wchar_t, char> m_Text;
    RectT<double> m_Rect;
    ConstRCPtr<LControlDescriptor> m_Descriptor;
    RCPtr<LStringTable> m_StringTable;
    LRootWindow* m_RootWindow;
    bool m_Initialized;
};

}  // namespace TS
