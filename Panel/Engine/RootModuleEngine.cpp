/*
 * Connects the current root module to this engine and bridges it with the application notification
 * centre. Initialize registers OnParamModuleChangeRequest for change requests, then connects the
 * root with AnnounceParamChange as its callback and this engine as its context. Reported changes
 * are posted keyed by their offset from the root's first identifier, and requests arriving through
 * Receive set the parameter at that offset. The view operations look up the current root on every
 * call, so each one copes with its absence.
 */
#include "Engine/RootModuleEngine.h"

#include <new>

#include "Engine/DeviceConnection.h"
#include "Exceptions/Exception.h"

namespace TS {

LRootModuleEngine::LRootModuleEngine() : m_Initialised(false) {}

// The root is released before the centre is dropped, because AnnounceParamChange reads
// m_ApplicationCenter through the engine pointer it was handed as context.
LRootModuleEngine::~LRootModuleEngine() {
    ReleaseRootModule();
    m_Handlers = RCPtr<LNotificationHandler<LRootModuleEngine>>();
    m_ApplicationCenter = RCPtr<LNotificationCenter>();
}

RCPtr<LRootModuleEngine> LRootModuleEngine::Create() {
    return RCPtr<LRootModuleEngine>(new LRootModuleEngine());
}

RCPtr<LNotificationCenter> LRootModuleEngine::GetApplicationCenter() const {
    return LNotificationCenterManager::GetInstance()->GetCenter(L"application");
}

// m_ApplicationCenter is taken before the root is connected because reports can begin as soon as
// the connection exists. m_Initialised is set last, so Receive dispatches nothing until the
// connection is made. A failed registration throws before connecting, which leaves no root and
// m_Initialised false.
int LRootModuleEngine::Initialize(int32_t first) {
    try {
        m_Handlers = LNotificationHandler<LRootModuleEngine>::Create(this);
    } catch (const std::bad_alloc&) {
    }
    if (!m_Handlers)
        return E_FAIL;
    m_ApplicationCenter = GetApplicationCenter();
    const int registered = m_Handlers->AddHandler(&LRootModuleEngine::OnParamModuleChangeRequest, m_ApplicationCenter,
                                                  NID_PARAM_MODULE_CHANGE_REQ, 0);
    if (registered < 0) {
        throw Exception<FailedResultException>(ExceptionText("Failed Result", {ResultCodeToString(registered)},
                                                             "LRootModuleEngine::Initialize",
                                                             "Engine\\RootModuleEngine", 38));
    }
    ConnectRootModule(&LRootModuleEngine::AnnounceParamChange, this, first);
    m_Initialised = true;
    return 0;
}

int LRootModuleEngine::GetParamValue(int32_t offset, Variant& out) {
    const RCPtr<LRootModule> root = GetCurrentRootModule();
    if (!root) {
        out.Clear();
        return 0;
    }
    // With a first identifier of 0, offset 3 reads identifier 3 and offset -2 reads identifier -2.
    out.Assign(root->GetParamValue(offset + root->GetFirstParamID()));
    return 0;
}

int LRootModuleEngine::SetParamValue(int32_t offset, const Variant& value) {
    const RCPtr<LRootModule> root = GetCurrentRootModule();
    return root ? root->SetParamValue(offset + root->GetFirstParamID(), value) : E_FAIL;
}

int LRootModuleEngine::AnnounceParamValues(int32_t offset, int32_t count) {
    const RCPtr<LRootModule> root = GetCurrentRootModule();
    return root ? root->AnnounceParamValues(offset + root->GetFirstParamID(), count) : E_FAIL;
}

int LRootModuleEngine::AnnounceParamChange(void* context, unsigned id, const Variant* value) {
    const auto* engine = static_cast<const LRootModuleEngine*>(context);
    int32_t first;
    // Returns 1 (dropped) when no root is current, so reports arriving after a release are
    // ignored.
    if (!engine || !value || !GetCurrentFirstParamID(&first))
        return 1;
    if (!engine->m_ApplicationCenter)
        return E_FAIL;
    // The subtraction is unsigned, so a negative offset keeps its wrapped key: with first 0,
    // identifier -2 is posted as static_cast<unsigned>(-2), and OnParamModuleChangeRequest turns
    // it back with its int32_t cast.
    const RCPtr<LParamChange> change = LParamChange::Create(id - static_cast<unsigned>(first), *value);
    if (!change)
        return E_OUTOFMEMORY;
    return engine->m_ApplicationCenter->PostByName(NID_PARAM_MODULE_STATE_CHANGE,
                                                   ConstRCPtr<LRefCountedObject>(ConstRCPtr<LParamChange>(change)));
}

int LRootModuleEngine::OnParamModuleChangeRequest(const RCPtr<LNotificationDistributor>&,
                                                  const ConstRCPtr<LNotification>& notification) {
    // A payload of another type converts to null and is ignored, as is a missing notification; the
    // set's result is discarded and 1 is returned either way.
    const ConstRCPtr<LParamChange> change(notification ? notification->GetPayload() : ConstRCPtr<LRefCountedObject>());
    const RCPtr<LRootModule> root = GetCurrentRootModule();
    if (change && root)
        root->SetParamValue(static_cast<int32_t>(change->GetKey()) + root->GetFirstParamID(), change->GetValue());
    return 1;
}

int LRootModuleEngine::Receive(const RCPtr<LNotificationDistributor>& sender,
                               const ConstRCPtr<LNotification>& notification) {
    if (!m_Handlers || !m_Initialised)
        return 0;
    return m_Handlers->Dispatch(sender, notification);
}

// This distributor's handlers for the name leave the table before the base class unregisters.
int LRootModuleEngine::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    if (m_Handlers)
        m_Handlers->RemoveHandler(distributor, name);
    return LNotificationClient::Unregister(distributor, name);
}

}  // namespace TS
