/*
 * Implements the device view. Initialize looks up each named part in the order of kParts,
 * registers the support button's click, makes the versions and audio-status modules, and then
 * reads the installed version from the registry. That read takes two steps: the product code comes
 * from the driver key's 32-bit view, and that code names the uninstall entry that holds the
 * display version. Notifications go through the view's own handler table, which falls back to
 * LScrollView. Parameter values that reach the view itself are split by their offset from its
 * first parameter id.
 */
#include "UI/Common/DeviceView.h"

#include <cstring>
#include <stdexcept>

#include "Application/FrameworkApp.h"
#include "ControlBase/OwnHandlerTable.h"
#include "Controls/Basic/CreateControl.h"
#include "Engine/DeviceConnection.h"
#include "Exceptions/Exception.h"
#include "UI/Common/DriverStandardPropertiesPanel.h"
#include "UI/Common/ViewHost.h"
#include "UI/Common/ViewParts.h"
#include "Utilities/Registry/RegistryKey.h"
#include "Variant/VariantEx.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// The notification a clicked button raises; the support click handler is registered under this
// name.
const wchar_t kLeftClick[] = L"NID_LEFT_CLICK";

// The parts in the order they are looked up, with the line of their missing-part text.
struct PartLine {
    const wchar_t* m_Name;
    int m_Line;
};
// Indexed by position in Initialize, so the order here must match the lookups there. m_Line is
// only the number written into a part's missing-part text.
constexpr PartLine kParts[] = {
    {L"panelDriverStandardProperties", 40},
    {L"labelProductName", 43},
    {L"labelStreamingStatus", 46},
    {L"labelAttachedState", 49},
    {L"labelVersionNumber", 52},
    {L"buttonSupport", 55},
};

// Gives FindPart the text for this part, so a lookup that finds nothing carries the view's own
// wording for that part.
template <class T>
RCPtr<T> FindOwnPart(const LControl& view, const wchar_t* name) {
    return FindPart<T>(view, name, DeviceViewMissingPartText(name));
}

// Whether the program runs under WOW64; the function is looked up at run time, as old
// systems lack it.
bool RunsUnderWow64() {
    using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);
    // kernel32 is already loaded in every Win32 process, so the module is found without loading
    // it.
    HMODULE kernel = GetModuleHandleW(L"kernel32");
    const FARPROC found = kernel ? GetProcAddress(kernel, "IsWow64Process") : nullptr;
    if (found == nullptr)
        return false;
    IsWow64ProcessFunction isWow64;
    static_assert(sizeof isWow64 == sizeof found, "function pointers of one size");
    // The FARPROC is copied bytewise into the typed pointer rather than cast; the static_assert
    // above guards that both have one size.
    memcpy(&isWow64, &found, sizeof isWow64);
    BOOL wow64 = FALSE;
    // False both when the call itself fails and when the process is not under WOW64.
    return isWow64(GetCurrentProcess(), &wow64) && wow64;
}

}  // namespace

// Joins the driver path and key with one backslash, giving the key the product code is read from
// and written to in tests.
StringT<wchar_t, char> ProductCodeKeyPath() {
    return W(kDriverRegistryPath) + W(L"\\") + W(kDriverRegistryKey);
}

std::string DeviceViewMissingPartText(const wchar_t* name) {
    int line = 0;
    for (const PartLine& part : kParts)
        if (W(part.m_Name) == W(name))
            line = part.m_Line;
    // The support button's text names the support panel it stands for.
    const char* owner = line == 55 ? "LSupportPanel" : "LDeviceView";
    // The function and file names are fixed: every part's text names Initialize as the place it
    // was missed.
    return MissingPartText(owner, name, "TS::LDeviceView::Initialize", "UI\\DeviceView", line);
}

LDeviceView::LDeviceView(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name)
    : LScrollView(parent, name) {}

// Drops the handler table first, so no handler refers to the view while its remaining members are
// released.
LDeviceView::~LDeviceView() {
    m_Handlers = RCPtr<LNotificationHandler<LDeviceView>>();
}

RCPtr<LControl>& LDeviceView::Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                     const ConstRCPtr<LControlDescriptor>& descriptor) {
    return CreateControlOfClass<LDeviceView>(control, parent, descriptor);
}

int LDeviceView::ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                                     const ConstRCPtr<LNotification>& notification) {
    return ReceiveThroughOwnTable<LScrollView>(*this, m_Handlers, IsInitialized(), sender, notification);
}

int LDeviceView::Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) {
    return UnregisterFromOwnTable<LScrollView>(*this, m_Handlers, distributor, name);
}

// When the base initialization fails or no handler table is made, the parts stay null and every
// later use of them is skipped. The modules are still made and the version is still read, and the
// version read's result is what Initialize returns.
TSRESULT LDeviceView::Initialize() {
    if (LScrollView::Initialize() >= 0) {
        m_Handlers = LNotificationHandler<LDeviceView>::Create(this);
        if (m_Handlers) {
            m_Panel = FindOwnPart<LDriverStandardPropertiesPanel>(*this, kParts[0].m_Name);
            m_ProductName = FindOwnPart<LLabel>(*this, kParts[1].m_Name);
            m_StreamingStatus = FindOwnPart<LLabel>(*this, kParts[2].m_Name);
            m_AttachedState = FindOwnPart<LLabel>(*this, kParts[3].m_Name);
            m_VersionNumber = FindOwnPart<LLabel>(*this, kParts[4].m_Name);
            m_SupportButton = FindOwnPart<LButton>(*this, kParts[5].m_Name);
            if (m_SupportButton) {
                // Registered with the button as sender; OnSupportClick checks that sender again,
                // since clicks of other controls can reach the view too.
                const int added =
                    m_Handlers->AddHandler(&LDeviceView::OnSupportClick, AsSender(m_SupportButton), kLeftClick, 0);
                RequireRegistered(added, "TS::LDeviceView::Initialize", "UI\\DeviceView", 56);
            }
        }
    }
    m_Versions = LVersions::Create();
    m_AudioStatus = LAudioStatus::Create();
    return ShowInstalledVersion();
}

// The product code is always read in the 32-bit view. The uninstall key's view argument is chosen
// by RunsUnderWow64.
TSRESULT LDeviceView::ShowInstalledVersion() {
    RCPtr<LRegistryKey> shared(
        new LRegistryKey(LRegistryKey::kLocalMachine, ProductCodeKeyPath(), LRegistryKey::kView32));
    VariantEx productCode;
    if (shared->QueryValue(L"ProductCode", productCode) != S_OK)
        return E_FAIL;
    // A product code that is not a string becomes empty, which leaves the uninstall path ending at
    // the uninstall root.
    const W code = productCode.GetType() == Variant::kString ? productCode.ToString() : W();
    RCPtr<LRegistryKey> uninstall(
        new LRegistryKey(LRegistryKey::kLocalMachine, W(kUninstallKeyPath) + code, RunsUnderWow64() ? 1 : 0));
    VariantEx version;
    // A missing entry or value leaves the label as the skin set it; a value that is not a string
    // clears it. Both still return S_OK.
    if (uninstall->QueryValue(L"DisplayVersion", version) == S_OK && m_VersionNumber)
        m_VersionNumber->SetText(version.GetType() == Variant::kString ? version.ToString() : W());
    return S_OK;
}

int LDeviceView::SetParamValueChild(int32_t id, const Variant& value) {
    // Offsets are relative to the view's first parameter id, so the same ids work wherever the
    // view sits in the tree.
    const int32_t offset = id - GetFirstParamID();
    if (offset == kAudioStatusOffset) {
        // ToBool decides the text: Int32 7 reads as streaming, and Int32 0 or Double 0.0 as not
        // streaming.
        if (m_StreamingStatus)
            m_StreamingStatus->SetText(
                GetAppString(value.ToBool() ? L"STREAMING_STATUS_STREAMING" : L"STREAMING_STATUS_NOT_STREAMING"));
        return 0;
    }
    // These offsets are accepted without any visible change. Offsets the panel owns (2 to 8) and
    // unknown ones fall through to the throw.
    if (offset == 0 || offset == 1 || offset == 10)
        return 0;
    throw Exception<std::logic_error>(
        TS_EXCEPTION_TEXT("Logic Error", "TS::LDeviceView::SetParamValueChild", "UI\\DeviceView", 159));
}

RCPtr<IVersions> LDeviceView::GetVersions() const {
    return m_Versions;
}

RCPtr<IDriverStandardProperties> LDeviceView::GetDriverStandardProperties() const {
    return m_Panel;
}

RCPtr<IAudioStatus> LDeviceView::GetAudioStatus() const {
    return m_AudioStatus;
}

void LDeviceView::SetAttachedState(bool attached) {
    if (m_AttachedState)
        m_AttachedState->SetText(GetAppString(attached ? L"ATTACHED_STATE_ATTACHED" : L"ATTACHED_STATE_NOT_ATTACHED"));
}

int LDeviceView::OnSupportClick(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>&) {
    // Compares the sender with the support button, so a click raised by any other button opens
    // nothing. The notification is reported handled either way.
    if (m_SupportButton && sender.Get() == static_cast<LNotificationDistributor*>(m_SupportButton.Get()))
        ShellOpen(GetAppString(L"URL_SUPPORT"));
    return 1;
}

}  // namespace TS
