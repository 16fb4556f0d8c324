#pragma once
// The general container of the skins: a scroll view that takes part in key routing as
// a nested container. It receives the sibling keys its parent distributes and offers
// them to its own children, passes keys none of its children used up the chain, and
// keeps Tab inside itself only at the top of its tree.
#include <string>

#include "ControlBase/ScrollView.h"

namespace TS {

class LPanel : public LScrollView {
public:
    LPanel(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    RCPtr<LControl> GetNextTabChild(const RCPtr<LControl>& child, bool backwards) override;
    TSRESULT HandleChildKey(const RCPtr<LKeyParam>& event) override;
    TSRESULT MoveFocus(const RCPtr<LKeyParam>& event) override;
    TSRESULT Initialize() override;

protected:
    ~LPanel() override;

private:
    int OnSiblingKey(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LPanel>> m_PanelHandlers;
};

// The text of a failed registration for the parent's sibling keys.
std::string PanelRegistrationFailureText(TSRESULT result);

}  // namespace TS
