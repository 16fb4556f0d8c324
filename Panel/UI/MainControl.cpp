/*
 * Keeps the window's parameter mirror in step with the root engine in both directions. Initialize
 * subscribes to the application centre's parameter changes through its own handler table, finds
 * the device view and asks the engine to announce its values. OnParamModuleStateChange then routes
 * each announced value to the view or module that owns its identifier. OnParamValueChanged sends
 * panel changes back to the engine. Both share m_RoutingID, so a value being routed is not echoed
 * back to the engine.
 */
#include "UI/MainControl.h"

#include "Application/FrameworkApp.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Basic/CreateControl.h"
#include "Engine/RootModuleEngine.h"
#include "Exceptions/Exception.h"
#include "UI/Application.h"
#include "UI/Common/DeviceView.h"

namespace TS {

namespace {

using W = StringT<wchar_t, char>;

// The attached state's offset; the library's "cannot be used" is an empty value.
constexpr int32_t kAttachedOffset = -2;

// Null when the running application is not an LApplication; each caller then skips the engine or
// returns E_FAIL.
RCPtr<LRootModuleEngine> Engine() {
    LApplication* application = dynamic_cast<LApplication*>(LFrameworkApp::GetInstance());
    return application != nullptr ? application->GetRootModuleEngine() : RCPtr<LRootModuleEngine>();
}

void PostExitRequest() {
    if (const RCPtr<LNotificationCenter> center = GetApplicationNotificationCenter())
        center->PostByName(L"NID_APP_EXIT_REQ", ConstRCPtr<LRefCountedObject>());
}

}  // namespace

LMainControl::LMainControl(const RCPtr<LControl>& parent, const W& name)
    : LControl(parent, name), IRootModule(false), m_RoutingID(-1) {}

LMainControl::~LMainControl() = default;

RCPtr<LControl>& LMainControl::Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                      const ConstRCPtr<LControlDescriptor>& descriptor) {
    return CreateControlOfClass<LMainControl>(control, parent, descriptor);
}

int LMainControl::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                      const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LControl>(*this, m_Handlers, IsInitialized(), sender, notification);
}

int LMainControl::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LControl>(*this, m_Handlers, distributor, name);
}

TSRESULT LMainControl::Initialize() {
    const TSRESULT base = LControl::Initialize();
    if (base < 0)
        return base;
    m_Handlers = LNotificationHandler<LMainControl>::Create(this);
    if (!m_Handlers)
        return E_FAIL;
    const RCPtr<LControl>& view = FindChild(W(L"viewDevice"));
    // The cast yields null for a missing child or one of another class; the failure is only
    // reported after the subscription and announcements below still run.
    m_DeviceView = RCPtr<LDeviceView>(dynamic_cast<LDeviceView*>(view.Get()));
    const TSRESULT result = m_DeviceView ? S_OK : E_FAIL;

    const int added = m_Handlers->AddHandler(&LMainControl::OnParamModuleStateChange,
                                             RCPtr<LNotificationDistributor>(GetApplicationNotificationCenter()),
                                             NID_PARAM_MODULE_STATE_CHANGE, 0);
    // A failed subscription throws instead of returning, because without it no value would ever
    // reach the mirror.
    if (added < 0) {
        throw Exception<FailedResultException>(ExceptionText("Failed Result", {ResultCodeToString(added)},
                                                             "TS::LMainControl::Initialize", "UI\\MainControl", 41));
    }
    // The views were created and initialised before their parent: the whole mirror connects now.
    SetFirstParamID(nullptr, 0);
    if (const RCPtr<LRootModuleEngine> engine = Engine()) {
        // The attached state is announced on its own before the cached range, so a configuration
        // that cannot be used is reported first.
        engine->AnnounceParamValues(kAttachedOffset, 1);
        engine->AnnounceParamValues(0, kCachedParamCount);
    }
    return result;
}

int LMainControl::OnParamValueChanged(int32_t id, const Variant& value) {
    // The tests show this: routing offset 6 selects the clock source without a set, but routing
    // offset 4's rate list sends offset 5.
    if (id == m_RoutingID)
        return 1;
    const RCPtr<LRootModuleEngine> engine = Engine();
    // The engine takes offsets, not identifiers, so the first identifier is subtracted.
    return engine ? engine->SetParamValue(id - GetFirstParamID(), value) : E_FAIL;
}

RCPtr<IDevice> LMainControl::GetDevice() const {
    return RCPtr<IDevice>(m_DeviceView.Get());
}

Variant LMainControl::GetEngineParamValue(int32_t offset) {
    Variant value;
    if (const RCPtr<LRootModuleEngine> engine = Engine())
        engine->GetParamValue(offset, value);
    return value;
}

int LMainControl::OnParamModuleStateChange(const RCPtr<LNotificationDistributor>&,
                                           const ConstRCPtr<LNotification>& notification) {
    const ConstRCPtr<LParamChange> change(notification ? notification->GetPayload() : ConstRCPtr<LRefCountedObject>());
    if (!change)
        return 1;
    const int32_t id = static_cast<int32_t>(change->GetKey());
    const Variant& value = change->GetValue();
    // Set before any view is touched, so that changes the views raise while showing this value are
    // recognised by OnParamValueChanged.
    m_RoutingID = id;
    if (id == GetFirstParamID() + kAttachedOffset) {
        if (m_DeviceView)
            m_DeviceView->SetAttachedState(value.ToBool());
        // An empty attached state is still passed on as not connected before the box and the exit
        // request.
        if (value.GetType() == Variant::kEmpty) {
            ShowMessageBox(GetAppString(L"HARDWARE_CONFIG_ERROR_TITLE"), GetAppString(L"HARDWARE_CONFIG_ERROR_MESSAGE"),
                           MB_ICONERROR);
            PostExitRequest();
        }
    } else if (value.GetType() != Variant::kEmpty) {
        // An identifier that no module owns is dropped silently.
        if (const RCPtr<LParameterizedModule> module = FindParamModule(id))
            module->SetParamValueLocal(id, value);
    }
    m_RoutingID = -1;
    return 1;
}

}  // namespace TS
