/*
 * Implements the combo menu by looking up its "popupMenu" child by name on each use, so it never
 * holds a pointer to the popup. Initialize registers two popup notifications in the menu's own
 * handler table. ReceiveNotification and Unregister consult that table before LDropDownControl.
 * PostInitialize records the popup's skin x offset, and ShowDropDown starts from it, pulling the
 * popup left to fit the top-level control. OnConditionsChanged picks the look, passes an open menu
 * on from a sibling, and stores the press point that ShowDropDown hands to the popup's mouse
 * capture.
 */
#include "Controls/Menu/ComboMenu.h"

#include <algorithm>
#include <cmath>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

const wchar_t kPopupName[] = L"popupMenu";
const wchar_t kVisibilityChange[] = L"NID_VISIBLITY_CONDITION_CHANGE";
const wchar_t kItemActivated[] = L"NID_ITEM_ACTIVATED";

// Look indexes given to SelectLook; SelectStateLook and the handlers below choose among them from
// the open, pointer-over and enabled state.
enum ComboMenuLook : int32_t { LookNormal = 0, LookPointerOver = 1, LookOpen = 2, LookDisabled = 3 };

// Rounds half away from zero, then clamps to the int32 range before the cast so a large double
// cannot overflow it: 2.5 gives 3, -2.5 gives -3, 1e12 gives 2147483647.
int32_t NearestInt(double v) {
    const double rounded = std::round(v);  // halves away from zero
    return static_cast<int32_t>(std::max(-2147483648.0, std::min(2147483647.0, rounded)));
}

// A visible popup with zero width or height still counts as closed, so IsDropDownOpen and
// FindOpenSiblingMenu ignore it.
bool IsShowing(const LControl& popup) {
    return popup.IsVisible() && popup.GetRect().m_Width > 0 && popup.GetRect().m_Height > 0;
}

}  // namespace

LComboMenu::LComboMenu(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LDropDownControl(parent, name), m_PopupOffsetX(0), m_PressPoint{0, 0} {}

LComboMenu::~LComboMenu() {
    // The handler table was created with this pointer in Initialize, so it is released here before
    // the base destructor runs.
    m_ComboHandlers = RCPtr<LNotificationHandler<LComboMenu>>();
}

// Null when no child has that name or the child is not an LPopupMenu; every caller below checks
// for null.
RCPtr<LPopupMenu> LComboMenu::GetPopupMenu() const {
    return RCPtr<LPopupMenu>(dynamic_cast<LPopupMenu*>(FindChild(W(kPopupName)).Get()));
}

RCPtr<LMenuDescriptor> LComboMenu::GetMenu() const {
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    return popup ? popup->GetMenu() : RCPtr<LMenuDescriptor>();
}

TSRESULT LComboMenu::SetPopupMenuItemUpdater(const RCPtr<LMenuItemUpdater>& updater) {
    if (const RCPtr<LPopupMenu> popup = GetPopupMenu())
        popup->SetMenuItemUpdater(updater);
    return S_OK;
}

RCPtr<LComboMenu> LComboMenu::FindOpenSiblingMenu() const {
    const LControl* parent = GetParent();
    if (parent == nullptr)
        return RCPtr<LComboMenu>();
    const RCPtrArray<LControl>& children = parent->GetChildren();
    // Walks from the last child back, so if two siblings were open the later one is returned; the
    // result can be this menu itself.
    for (uint32_t i = children.GetCount(); i-- > 0;) {
        LComboMenu* menu = dynamic_cast<LComboMenu*>(children.GetAtConst(i)->Get());
        if (menu != nullptr && menu->IsDropDownOpen())
            return RCPtr<LComboMenu>(menu);
    }
    return RCPtr<LComboMenu>();
}

bool LComboMenu::IsDropDownOpen() const {
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    return popup && IsShowing(*popup);
}

void LComboMenu::SelectStateLook() {
    // An open popup outranks pointer-over; the disabled look is chosen only in
    // OnConditionsChanged.
    SelectLook(IsDropDownOpen() ? LookOpen : (IsPointerOver() ? LookPointerOver : LookNormal));
}

int LComboMenu::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                    const ConstRCPtr<LNotification>& notification) {
    // The popup's notifications reach the handlers added in Initialize through m_ComboHandlers;
    // anything else falls back to LDropDownControl.
    return ReceiveThroughOwnTable<LDropDownControl>(*this, m_ComboHandlers, IsInitialized(), sender, notification);
}

int LComboMenu::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LDropDownControl>(*this, m_ComboHandlers, distributor, name);
}

int LComboMenu::OnPopupVisibilityChange(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    SelectStateLook();
    return 0;
}

// Closing on a chosen item happens here because Initialize turns off the popup's own
// dismiss-on-use; this handler returns 1 where the visibility handler returns 0.
int LComboMenu::OnPopupItemActivated(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>&) {
    if (const RCPtr<LPopupMenu> popup = GetPopupMenu())
        popup->SetVisible(false);
    SelectLook(IsPointerOver() ? LookPointerOver : LookNormal);
    return 1;
}

TSRESULT LComboMenu::OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) {
    // Keeps this control referenced until the method returns, because hiding a sibling's popup and
    // showing this one reach other controls.
    const RCPtr<LControl> self = HoldControl(this);
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    if (conditions && popup) {
        if (IsEnabled(true)) {
            SelectStateLook();
            // The XOR leaves only the flags that changed: previous 0b01 and new 0b11 give 0b10.
            const uint32_t changed =
                static_cast<uint32_t>(conditions->m_PreviousConditions ^ conditions->m_NewConditions);
            if ((changed & ConditionPointerOver) != 0 && IsPointerOver()) {
                // Sliding along the bar while a menu is open opens each menu in turn.
                const RCPtr<LComboMenu> open = FindOpenSiblingMenu();
                // Nothing happens when no menu is open or this menu is already the open one; only
                // a switch between menus reopens.
                if (open && open.Get() != this) {
                    if (const RCPtr<LPopupMenu> other = open->GetPopupMenu())
                        other->SetVisible(false);
                    open->SelectLook(open->IsPointerOver() ? LookPointerOver : LookNormal);
                    ShowDropDown(true);
                }
            }
        } else {
            SelectLook(LookDisabled);
        }
        // On a new left press, stores the pointer minus the popup rect's origin; ShowDropDown
        // passes it, rounded, to BeginMouseCapture.
        if (CameOn(*conditions, ConditionLeftPressed))
            m_PressPoint = {conditions->m_PointerX - popup->GetRect().m_X,
                            conditions->m_PointerY - popup->GetRect().m_Y};
    }
    return LDropDownControl::OnConditionsChanged(conditions);
}

TSRESULT LComboMenu::ShowDropDown(bool show) {
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    if (!popup)
        return S_OK;
    const RCPtr<LControl> self = HoldControl(this);
    // Without a layout the popup keeps its position and is only shown.
    if (show && popup->GetLayout()) {
        // Kept inside the top-level control, never past its left edge.
        double x = m_PopupOffsetX;
        const RCPtr<LControl> top = GetTopLevelControl();
        if (top) {
            // Converts the skin offset into top-level coordinates so it can be compared with the
            // top-level width.
            PointT<double> atTop{m_PopupOffsetX, 0};
            top->ConvertPointFromControl(this, atTop);
            const double topWidth = top->GetRect().m_Width;
            const double width = popup->GetRect().m_Width;
            // With a top width of 800, a popup width of 200 and an offset of 700 in top
            // coordinates, 900 exceeds 800, so x becomes 600 in top coordinates, converted back to
            // this control's coordinates. A popup wider than the top level goes to 0, its left
            // edge.
            if (atTop.m_X + width > topWidth) {
                PointT<double> back{std::max(topWidth - width, 0.0), 0};
                ConvertPointFromControl(top.Get(), back);
                x = back.m_X;
            }
        }
        PositionRule position;
        SizeRule size;
        // Axis 0 is the x axis; placement is rewritten only when the absolute position actually
        // differs.
        popup->GetLayout()->GetAxisRules(0, position, size);
        if (x != position.m_Abs) {
            position.m_Abs = x;
            popup->SetAxisPlacement(0, position, size);
        }
    }
    popup->SetVisible(show);
    if (show) {
        popup->SetFocus(true);
        SelectLook(LookOpen);
    } else {
        SelectLook(IsPointerOver() ? LookPointerOver : LookNormal);
    }
    // The press that opened the menu goes on in the popup: a release on an item chooses it.
    if (show && IsLeftPressed())
        popup->BeginMouseCapture(1, NearestInt(m_PressPoint.m_X), NearestInt(m_PressPoint.m_Y));
    return S_OK;
}

TSRESULT LComboMenu::Initialize() {
    if (LDropDownControl::Initialize() < 0)
        return E_FAIL;
    // The table exists even without a popup, so ReceiveNotification and Unregister always have one
    // to consult.
    m_ComboHandlers = LNotificationHandler<LComboMenu>::Create(this);
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    // A missing popup is not an error: the menu stays inert.
    if (!popup)
        return S_OK;
    const RCPtr<LNotificationDistributor> sender(popup);
    CheckRegistration(m_ComboHandlers->AddHandler(&LComboMenu::OnPopupVisibilityChange, sender, kVisibilityChange, 0),
                      "TS::LComboMenu::Initialize", __LINE__);
    CheckRegistration(m_ComboHandlers->AddHandler(&LComboMenu::OnPopupItemActivated, sender, kItemActivated, 0),
                      "TS::LComboMenu::Initialize", __LINE__);
    // Opening and closing stay with the combo menu.
    popup->SetDismissOnUse(false);
    return S_OK;
}

TSRESULT LComboMenu::PostInitialize() {
    const TSRESULT result = LDropDownControl::PostInitialize();
    const RCPtr<LPopupMenu> popup = GetPopupMenu();
    // Read after the base post-initialization; it is the starting x that each ShowDropDown
    // adjusts.
    if (popup && popup->GetLayout())
        m_PopupOffsetX = popup->GetLayout()->m_XPositionAbs;
    return result;
}

}  // namespace TS
