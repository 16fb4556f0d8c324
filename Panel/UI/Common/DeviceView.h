#pragma once
// The panel's one view: whether the hardware is attached and streaming, which
// software version is installed, and a button that opens the support page. In the
// window's mirror of the parameter tree it is the device module: parameters 2 to 8
// go to the driver-standard-properties panel it holds, 0, 1, 9 and 10 to its own
// versions and audio-status modules.
#include <string>

#include "ControlBase/ScrollView.h"
#include "Controls/Basic/Button.h"
#include "Controls/Basic/Label.h"
#include "Engine/AudioStatus.h"
#include "Engine/ModuleInterfaces.h"
#include "Engine/Versions.h"
#include "Notification/NotificationHandler.h"

namespace TS {

class LDriverStandardPropertiesPanel;

// Where the installed package keeps its product code: the driver package's key
// (DeviceConnection.h) in HKEY_LOCAL_MACHINE's 32-bit view; and where the installer
// keeps each product's uninstall entry.
StringT<wchar_t, char> ProductCodeKeyPath();
constexpr wchar_t kUninstallKeyPath[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class LDeviceView : public LScrollView, public IDevice {
public:
    LDeviceView(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    // The factory's create function of "ControlPanel.View.Device".
    static RCPtr<LControl>& Create(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                                   const ConstRCPtr<LControlDescriptor>& descriptor);

    int ReceiveNotification(const RCPtr<LNotificationDistributor>& sender,
                            const ConstRCPtr<LNotification>& notification) override;
    int Unregister(const RCPtr<LNotificationDistributor>& distributor, const wchar_t* name) override;
    // Finds its parts (a part the skin lacks is skipped), makes its own modules and
    // shows the installed version. 0, or E_FAIL when the product code is not installed.
    TSRESULT Initialize() override;

    // Offset 9 shows the streaming state; 0, 1 and 10 show nothing; any other offset
    // throws the logic error.
    int SetParamValueChild(int32_t id, const Variant& value) override;
    RCPtr<IVersions> GetVersions() const override;
    RCPtr<IDriverStandardProperties> GetDriverStandardProperties() const override;
    RCPtr<IAudioStatus> GetAudioStatus() const override;

    // Called by the main control with the library's attached state.
    void SetAttachedState(bool attached);

    const RCPtr<LDriverStandardPropertiesPanel>& GetPanel() const { return m_Panel; }

protected:
    ~LDeviceView() override;

private:
    int OnSupportClick(const RCPtr<LNotificationDistributor>& sender, const ConstRCPtr<LNotification>& notification);
    // Reads the installed version into the version label; the product code's result.
    TSRESULT ShowInstalledVersion();

    RCPtr<LNotificationHandler<LDeviceView>> m_Handlers;
    RCPtr<LDriverStandardPropertiesPanel> m_Panel;
    RCPtr<LVersions> m_Versions;
    RCPtr<LAudioStatus> m_AudioStatus;
    RCPtr<LLabel> m_ProductName;
    RCPtr<LLabel> m_StreamingStatus;
    RCPtr<LLabel> m_AttachedState;
    RCPtr<LLabel> m_VersionNumber;
    RCPtr<LButton> m_SupportButton;
};

// The text of a part the skin lacks ("buttonSupport" has its historical wording).
std::string DeviceViewMissingPartText(const wchar_t* name);

}  // namespace TS
