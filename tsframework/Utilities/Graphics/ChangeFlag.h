#pragma once
// The changed flag of a shape or list that renderers may keep prepared geometry for:
// the owner sets it when the contents change, a caching renderer reads and clears it
// and then rebuilds.

namespace TS {

class ChangeFlag {
public:
    void SetChanged() { m_Changed = true; }
    bool TakeChanged() const {
        const bool changed = m_Changed;
        m_Changed = false;
        return changed;
    }

private:
    mutable bool m_Changed = false;
};

}  // namespace TS
