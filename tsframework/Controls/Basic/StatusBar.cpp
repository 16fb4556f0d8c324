/*
 * Status bar that shows its texts in the child label "label1". Posted texts go into the bar's own
 * notification queue, attached to the bar as distributor, and are applied by OnSetStatusText when
 * OnIdle drains the queue; the handler is registered to take only the latest of a burst.
 * SetTextNow drains the queue before setting its own text and redrawing, so an older posted text
 * cannot overwrite it. An idle request is made in Initialize and made again after the bar is
 * attached anew, and a file-wide observer is told of attaching and detaching.
 */
#include "Controls/Basic/StatusBar.h"

#include "ControlBase/ControlInputState.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Notification/NotificationDistributor.h"
#include "ObjectBase/WrapperStringable.h"

namespace TS {
namespace {

using Text = LStringWrapper;

const wchar_t kSetStatusText[] = L"NID_SET_STATUS_TEXT";

// One observer for all status bars; null means nobody is told.
LStatusBar::AttachObserver g_AttachObserver = nullptr;

}  // namespace

LStatusBar::LStatusBar(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LControl(parent, name), m_Queue(new LNotificationQueue()) {}

// The label and the handler table are dropped before the queue shuts down.
LStatusBar::~LStatusBar() {
    m_Label = RCPtr<LLabel>();
    m_StatusHandlers = RCPtr<LNotificationHandler<LStatusBar>>();
    m_Queue->Shutdown();
}

int LStatusBar::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                    const ConstRCPtr<LNotification>& notification) {
    // m_StatusHandlers stays null until Initialize; the initialised flag goes to the helper with
    // it.
    return ReceiveThroughOwnTable<LControl>(*this, m_StatusHandlers, IsInitialized(), sender, notification);
}

int LStatusBar::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LControl>(*this, m_StatusHandlers, distributor, name);
}

TSRESULT LStatusBar::Initialize() {
    const TSRESULT result = LControl::Initialize();
    // Created after the base Initialize, so handlers are added to a control that is already set
    // up.
    m_StatusHandlers = LNotificationHandler<LStatusBar>::Create(this);
    const RCPtr<LNotificationDistributor> self(RCPtr<LControl>(this));
    // kNotifyLatestOnly makes a burst of posted texts end in only the latest being handled.
    m_StatusHandlers->AddHandler(&LStatusBar::OnSetStatusText, self, kSetStatusText, kNotifyLatestOnly);
    // Until the queue has a distributor, PostText fails with E_FAIL.
    m_Queue->AttachDistributor(self);
    // The queue is drained at every idle pass for the bar's whole life.
    RequestIdle();
    // Null when there is no "label1" or it is not an LLabel; texts are then accepted and not
    // shown.
    m_Label = RCPtr<LLabel>(dynamic_cast<LLabel*>(FindChild(StringT<wchar_t, char>(L"label1")).Get()));
    return result;
}

TSRESULT LStatusBar::ReadCreateParams() {
    const TSRESULT result = LControl::ReadCreateParams();
    // Set after the base reads its parameters, so the bar is never focusable whatever they say.
    SetNotFocusable(true);
    return result;
}

TSRESULT LStatusBar::OnLastExternalRelease() {
    // Queued texts go and the queue lets go of the bar's distributor.
    m_Queue->Shutdown();
    return LControl::OnLastExternalRelease();
}

void LStatusBar::SetAttachObserver(AttachObserver observer) {
    g_AttachObserver = observer;
}

TSRESULT LStatusBar::OnAttached() {
    const TSRESULT result = LControl::OnAttached();
    // Detaching dropped the idle requests; the queue is drained for the bar's whole life.
    if (IsInitialized() && GetIdleRequestCount() == 0)
        RequestIdle();
    // The observer is told only while the bar has references.
    if (g_AttachObserver != nullptr && GetRefCount() > 0)
        g_AttachObserver(RCPtr<LStatusBar>(this), true);
    return result;
}

TSRESULT LStatusBar::Detach() {
    // The hold keeps the bar alive through the observer call and the base Detach; with no hold,
    // the observer is not told.
    const RCPtr<LControl> self = HoldControl(this);
    if (g_AttachObserver != nullptr && self)
        g_AttachObserver(RCPtr<LStatusBar>(this), false);
    return LControl::Detach();
}

TSRESULT LStatusBar::OnIdle() {
    // Applies every queued text through OnSetStatusText; with the latest-only flag, the last
    // posted text wins.
    m_Queue->ProcessNotifications(false);
    return S_OK;
}

int LStatusBar::OnSetStatusText(const RCPtr<LNotificationDistributor>&, const ConstRCPtr<LNotification>& notification) {
    // A payload that is not a string wrapper, or a bar without label, changes nothing; the
    // notification still counts as handled.
    const Text* text = dynamic_cast<const Text*>(notification->GetPayload().Get());
    if (text != nullptr && m_Label)
        m_Label->SetText(*text);
    return 1;
}

TSRESULT LStatusBar::PostText(const StringT<wchar_t, char>& text) {
    return m_Queue->PostByName(kSetStatusText, ConstRCPtr<LRefCountedObject>(new Text(text)));
}

TSRESULT LStatusBar::SetTextNow(const StringT<wchar_t, char>& text) {
    const RCPtr<LControl> self = HoldControl(this);
    // Queued older texts are applied first, so none of them can replace this text at a later idle
    // pass.
    m_Queue->ProcessNotifications(false);
    if (m_Label)
        m_Label->SetText(text);
    if (IRootWindowServices* root = GetRootWindow())
        root->RedrawNow();
    return S_OK;
}

StringT<wchar_t, char> LStatusBar::GetDefaultText() const {
    StringT<wchar_t, char> text;
    // Empty when there is no label, no string table or no "LABEL" entry.
    if (m_Label)
        if (RCPtr<LStringTable> table = m_Label->GetStringTable())
            table->GetString(L"LABEL", text);
    return text;
}

}  // namespace TS
