#pragma once
// The one object through which the user interface reaches the device parameters. It
// connects the current root module, posts every change the root announces to the
// application notification centre, so that the window sees it at its next idle pass
// on its own thread, and offers the views three operations on the current root.
//
// AnnounceParamChange runs on whichever thread changed the value, the library's
// included, with the root's section held: it only posts. Everything else runs on the
// user-interface thread.
#include <cstdint>

#include "Notification/NotificationCenter.h"
#include "Notification/NotificationClient.h"
#include "Notification/NotificationHandler.h"
#include "Utilities/Storage/StringT.h"
#include "Variant/LPair.h"
#include "Variant/Variant.h"

namespace TS {

// Posted for every change of a parameter, and handled as a request to set one. The
// payload of both is an LParamChange: the parameter's offset and a copy of its value.
constexpr wchar_t NID_PARAM_MODULE_STATE_CHANGE[] = L"NID_PARAM_MODULE_STATE_CHANGE";
constexpr wchar_t NID_PARAM_MODULE_CHANGE_REQ[] = L"NID_PARAM_MODULE_CHANGE_REQ";

using LParamChange = LPair<unsigned, Variant, &UnsignedToString>;

class LRootModuleEngine : public LNotificationClient {
public:
    // Not yet initialised.
    static RCPtr<LRootModuleEngine> Create();

    // Takes change requests from the application centre and connects the current root
    // module with this engine's announce function. 0; E_FAIL without a handler table.
    // Throws the failed-result text when the registration fails.
    int Initialize(int32_t first);

    // The operations on the current root module, by offset from its first identifier.
    // Without a current root, GetParamValue gives an empty value and the others E_FAIL.
    int GetParamValue(int32_t offset, Variant& out);
    int SetParamValue(int32_t offset, const Variant& value);
    int AnnounceParamValues(int32_t offset, int32_t count);

    // The announce function handed to the root (context: the engine). Posts the change
    // with the identifier's offset; drops it (1) when there is no current root.
    static int AnnounceParamChange(void* context, unsigned id, const Variant* value);

    // Sets the pair's parameter when the payload is one; 1 (handled) in every case.
    int OnParamModuleChangeRequest(const RCPtr<LNotificationDistributor>& sender,
                                   const ConstRCPtr<LNotification>& notification);

    // Dispatched through the handler table once initialised; not handled (0) before.
    int Receive(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;

    bool IsInitialised() const { return m_Initialised; }

protected:
    LRootModuleEngine();
    // Releases the current root module (disconnect, then unload), then the handler table.
    ~LRootModuleEngine() override;

    // The application notification centre, where changes go and requests come from:
    // the centre named "application" of the process-wide manager, found by name so that
    // the engine needs nothing of the application core. Tests replace it.
    virtual RCPtr<LNotificationCenter> GetApplicationCenter() const;

private:
    RCPtr<LNotificationHandler<LRootModuleEngine>> m_Handlers;
    bool m_Initialised;
    // Taken once on the user-interface thread, so that a report never looks it up.
    RCPtr<LNotificationCenter> m_ApplicationCenter;
};

}  // namespace TS
