// Stand-in control base: the node's data, and a descriptor taken as it stands.
#include "ControlBase/Control.h"

namespace TS {

LControl::LControl(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : m_Parent(parent.Get()), m_Name(name), m_Rect{0, 0, 0, 0}, m_RootWindow(nullptr), m_Initialized(false) {}

LControl::~LControl() = default;

TSRESULT LControl::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    m_Descriptor = descriptor;
    if (descriptor && descriptor->m_Layout) {
        const LLayoutDescriptor& layout = *descriptor->m_Layout;
        m_Rect = {layout.m_XPositionAbs, layout.m_YPositionAbs, layout.m_XSizeAbs, layout.m_YSizeAbs};
    }
    return S_OK;
}

TSRESULT LControl::CreateChildren(const ConstRCPtr<LControlDescriptor>&) {
    return S_OK;
}

TSRESULT LControl::Initialize() {
    return S_OK;
}

TSRESULT LControl::PostInitialize() {
    return S_OK;
}

TSRESULT LControl::SetRootWindow(LRootWindow* rootWindow) {
    if (m_Parent != nullptr)
        return E_FAIL;
    m_RootWindow = rootWindow;
    return S_OK;
}

void LControl::Detach() {
    m_RootWindow = nullptr;
}

}  // namespace TS
