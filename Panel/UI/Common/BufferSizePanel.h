#pragma once
// The chooser of the preferred buffer size. The parent gives it the range the device
// allows {minimum, maximum, step} and the present size; the panel builds the list of
// sizes and shows it as a combo box when the sizes double (step -1) or as a slider
// with step buttons and a value label when they grow by a step. A choice is
// distributed at once as NID_BUFFER_SIZE_CHANGE with an LHolder<long> of the size.
#include <cstdint>

#include "ControlBase/Panel.h"
#include "Controls/Basic/Button.h"
#include "Controls/Basic/Label.h"
#include "Notification/NotificationHandler.h"
#include "Variant/Variant.h"

namespace TS {

class LComboBox;
class LSlider;

constexpr wchar_t NID_BUFFER_SIZE_CHANGE[] = L"NID_BUFFER_SIZE_CHANGE";

// The list of sizes of a range, in unsigned 32-bit sizes: entry 0 is the minimum,
// each next one the previous plus the step (linear) or twice the previous one
// (doubling), clamped to the maximum, which ends the list. Positions are computed,
// never counted step by step, so a large list costs nothing.
struct BufferSizeList {
    uint32_t m_Min = 0;
    uint32_t m_Max = 0;
    uint32_t m_Step = 0;
    bool m_Linear = false;

    // The number of entries: at least 1, at most 2^32.
    uint64_t Count() const;
    // The entry at the position; positions past the end give the maximum.
    uint32_t SizeAtIndex(uint32_t index) const;
    // The first position whose entry is not below the size; the last for sizes above
    // the maximum.
    uint32_t IndexOfSize(uint32_t size) const;
    // The unclamped doubled entry min × 2^index, as a doubling list names it; the
    // maximum where that does not fit in 32 bits.
    uint32_t DoubledValue(uint32_t index) const;
};

class LBufferSizePanel : public LPanel {
public:
    LBufferSizePanel(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // The factory's create function of "ControlPanel.Panel.BufferSize".
    static RCPtr<LControl>& Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                   const ConstRCPtr<LControlDescriptor>& descriptor);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // Finds and configures its parts (a part the skin lacks is skipped) and starts
    // with an empty doubling range.
    TSRESULT Initialize() override;
    // Shows the parts of the present mode.
    TSRESULT PostInitialize() override;

    // A record list of three int32 records {min, max, step}, step -1 for doubling.
    // 0; 1 when it is the range held already; E_INVALIDARG for anything else, a
    // range whose list would never reach the maximum included (a linear step of 0 or
    // doubling from 0 below the maximum). Nothing is distributed.
    int SetBufferSizeRange(const Variant& range);
    // Shows the entry the size rounds up to and distributes it: 0; 1 when that entry
    // is shown already (nothing is distributed).
    int SetBufferSize(uint32_t size);

    const BufferSizeList& GetList() const { return m_List; }
    uint32_t GetCurrentIndex() const { return m_CurrentIndex; }

protected:
    ~LBufferSizePanel() override;

private:
    void SetupControls(uint64_t count);
    void ApplyVisibility();
    void ShowIndex(uint32_t index);
    int PostBufferSize(uint32_t size);
    // The size at the position becomes the current one, is shown and, when asked, distributed.
    void Choose(uint32_t index, bool post);
    bool IsThumbDragging() const;

    int OnSelectionChange(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnButtonRepeat(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    int OnSliderValueChange(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification);

    RCPtr<LNotificationHandler<LBufferSizePanel>> m_Handlers;
    uint32_t m_CurrentIndex;
    // Set while the panel moves its own parts: what they echo then is no choice.
    bool m_Showing;
    BufferSizeList m_List;
    RCPtr<LComboBox> m_ComboBox;
    RCPtr<LSlider> m_Slider;
    RCPtr<LButton> m_ButtonInc;
    RCPtr<LButton> m_ButtonDec;
    RCPtr<LLabel> m_LabelValue;
    RCPtr<LLabel> m_LabelBufferSizePow2;
    RCPtr<LLabel> m_LabelBufferSize;
};

}  // namespace TS
