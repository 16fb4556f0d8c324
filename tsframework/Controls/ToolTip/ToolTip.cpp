/*
 * Moves a tip between three states: hidden, waiting and shown. Show stamps the time and shows the
 * tip at once when any tip was hidden less than kReshowWindow ago; otherwise the tip waits. Idle
 * ticks then show it after kShowDelay and hide it after kShowTime. Hide stamps the shared hide
 * time only for a visible tip and has the parent remove it later. PlaceAtPointer clamps the spot
 * below the pointer into the root window and turns it into parent-relative placement.
 */
#include "Controls/ToolTip/ToolTip.h"

#include <algorithm>
#include <cmath>

#include "ControlBase/ConditionChanges.h"
#include "ControlBase/ControlServices.h"

namespace TS {
namespace {

// Shared by every tip, and zero until a visible tip first hides.
uint32_t g_LastHideTime = 0;

}  // namespace

LToolTip::LToolTip(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name), m_State(0), m_StateTime(0) {}

LToolTip::~LToolTip() = default;

uint32_t LToolTip::GetLastHideTime() {
    return g_LastHideTime;
}

bool LToolTip::IsTransparentAtPoint(const PointT<long>&) {
    return false;
}

TSRESULT LToolTip::ReadCreateParams() {
    SetNotFocusable(true);
    return S_OK;
}

TSRESULT LToolTip::PostInitialize() {
    SetVisible(false);
    return S_OK;
}

TSRESULT LToolTip::Show() {
    const RCPtr<LControl> self(this);
    if (IRootWindowServices* window = GetRootWindow()) {
        PointT<long> client{0, 0};
        window->GetClientSize(client);
        SizeLimitRule minimum;
        SizeLimitRule maximum;
        if (const RCPtr<LLayoutDescriptor>& layout = GetLayout())
            layout->GetAxisSizeLimits(0, minimum, maximum);
        // Only the layout's minimum survives; the maximum becomes the client width less 8.
        maximum = SizeLimitRule();
        maximum.m_Reference = SizeLimitSelf;
        maximum.m_Abs = static_cast<double>(client.m_X - 8);
        SetAxisSizeLimits(0, minimum, maximum);
    }
    const uint32_t now = NowMilliseconds();
    m_StateTime = now;
    // The difference is unsigned: a hide at 200600 and a Show at 200649 give 49, which is under
    // 50, so there is no wait.
    if (now - g_LastHideTime < kReshowWindow) {
        m_State = 2;
        PlaceAtPointer();
        SetVisible(true);
    } else {
        m_State = 1;
    }
    // Idle ticks drive both the delayed show and the timed hide, and Hide releases this request.
    RequestIdle();
    return S_OK;
}

TSRESULT LToolTip::OnIdle() {
    const uint32_t now = NowMilliseconds();
    // The test is strict, so at exactly 500 ms the tip still waits.
    if (m_State == 1 && now - m_StateTime > kShowDelay) {
        m_State = 2;
        m_StateTime = now;
        PlaceAtPointer();
        SetVisible(true);
    } else if (m_State == 2 && now - m_StateTime > kShowTime) {
        Hide();
    }
    return S_OK;
}

TSRESULT LToolTip::Hide() {
    const RCPtr<LControl> self(this);
    if (m_State != 0) {
        m_State = 0;
        ReleaseIdleRequest();
    }
    // A tip that never showed leaves the shared time alone.
    if (IsVisible(false))
        g_LastHideTime = NowMilliseconds();
    if (LControl* parent = GetParent())
        parent->RemoveChildDeferred(self);
    return S_OK;
}

void LToolTip::PlaceAtPointer() {
    IRootWindowServices* window = GetRootWindow();
    LControl* parent = GetParent();
    if (window == nullptr || parent == nullptr)
        return;
    PointT<long> pointer{0, 0};
    window->GetCursorPos(pointer);
    PointT<long> client{0, 0};
    window->GetClientSize(client);
    const PointT<double> parentOrigin = parent->GetPositionInRootWindow();
    const PointT<double>& parentScroll = parent->GetScrollOffset();
    const double tipSize[2] = {std::round(GetRect().m_Width), std::round(GetRect().m_Height)};
    const double pointerAt[2] = {static_cast<double>(pointer.m_X), static_cast<double>(pointer.m_Y) + 20};
    const double rootSize[2] = {static_cast<double>(client.m_X), static_cast<double>(client.m_Y)};
    const double origin[2] = {parentOrigin.m_X - parentScroll.m_X, parentOrigin.m_Y - parentScroll.m_Y};
    for (int axis = 0; axis < 2; ++axis) {
        double at = pointerAt[axis];
        // For example, pointer 390,195 with a 60 × 20 tip in a 400 × 200 client: 390+60 > 400
        // gives 340, and 215+20 > 200 gives 180.
        if (at + tipSize[axis] > rootSize[axis])
            at = rootSize[axis] - tipSize[axis];
        at = std::max(at, 0.0);
        PositionRule position;
        SizeRule size;
        if (const RCPtr<LLayoutDescriptor>& layout = GetLayout())
            layout->GetAxisRules(axis, position, size);
        position.m_Reference = PositionParent;
        position.m_Rel = 0;
        // Subtracting the parent's scrolled origin makes the tip land at this root-window spot.
        position.m_Abs = at - origin[axis];
        SetAxisPlacement(axis, position, size);
    }
}

}  // namespace TS
