#pragma once
// The tool-tip window: created by its owner for each showing, it appears at the
// pointer after a delay, 20 units below it and pushed inside the window, stays for a
// limited time, and appears at once when another tip has just gone, so that moving
// along a row of controls shows their tips without waiting again. Times are whole
// milliseconds of the application clock. User-interface thread only.
#include <cstdint>

#include "ControlBase/Control.h"

namespace TS {

class LToolTip : public LControl, public IToolTip {
public:
    // Milliseconds: the wait before showing, how long a tip stays, and how soon after
    // a hide the next tip shows at once.
    static constexpr uint32_t kShowDelay = 500;
    static constexpr uint32_t kShowTime = 5000;
    static constexpr uint32_t kReshowWindow = 50;

    LToolTip(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    bool IsTransparentAtPoint(const PointT<long>& point) override;
    TSRESULT OnIdle() override;
    TSRESULT ReadCreateParams() override;
    TSRESULT PostInitialize() override;

    TSRESULT Show() override;
    TSRESULT Hide() override;
    void PlaceAtPointer();

    // 0 hidden, 1 waiting to show, 2 shown.
    int32_t GetState() const { return m_State; }
    // The clock when a visible tip was last hidden, for all tips of the process.
    static uint32_t GetLastHideTime();

protected:
    ~LToolTip() override;

private:
    int32_t m_State;
    uint32_t m_StateTime;
};

}  // namespace TS
