#pragma once
// The status line: shows one text in its child label "label1". Texts posted to it are
// shown at the next idle pass, only the latest of a burst; a text can also be shown
// at once.
#include "Controls/Basic/Label.h"
#include "Exceptions/ResultCodes.h"
#include "Notification/NotificationHandler.h"
#include "Notification/NotificationQueue.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

class LStatusBar : public LControl {
public:
    LStatusBar(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    TSRESULT OnIdle() override;
    TSRESULT Initialize() override;
    TSRESULT ReadCreateParams() override;
    TSRESULT OnLastExternalRelease() override;
    TSRESULT OnAttached() override;
    TSRESULT Detach() override;

    // Told when a status bar reaches a root window and when it is detached; the
    // application keeps the bar of its first window so. Null: nobody is told.
    using AttachObserver = void (*)(const RCPtr<LStatusBar>& bar, bool attached);
    static void SetAttachObserver(AttachObserver observer);

    // Shown at the next idle pass; only the latest text of a pass is shown. The queue's
    // result: E_INVALIDARG for a notification queued already, E_FAIL before Initialize.
    virtual TSRESULT PostText(const StringT<wchar_t, char>& text);
    // Shown now, after the texts still queued.
    virtual TSRESULT SetTextNow(const StringT<wchar_t, char>& text);
    // The "LABEL" entry of the label's string table; empty without one.
    StringT<wchar_t, char> GetDefaultText() const;

    const RCPtr<LLabel>& GetLabel() const { return m_Label; }

protected:
    ~LStatusBar() override;

private:
    int OnSetStatusText(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationQueue> m_Queue;
    RCPtr<LNotificationHandler<LStatusBar>> m_StatusHandlers;
    RCPtr<LLabel> m_Label;
};

}  // namespace TS
