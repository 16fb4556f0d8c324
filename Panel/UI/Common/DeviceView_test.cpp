// The device view over a skin of plain controls: the streaming and attached texts,
// the installed version from the registry, the support link and the view's part of
// the mirror tree, and a skin lacking parts.
#include "UI/Common/DeviceView.h"

#include <cstring>
#include <stdexcept>

#include "UI/Common/ViewsFixture.h"

namespace TS {
namespace views {
namespace {

// The registry values the version label reads, in the views this build reads them,
// removed again afterwards.
class InstalledProduct {
public:
    // Removes the product code from the 32-bit view and the whole uninstall entry, so each case
    // leaves the registry as it found it.
    ~InstalledProduct() {
        HKEY key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, ProductCodeKeyPath().GetData(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                          &key) == ERROR_SUCCESS) {
            RegDeleteValueW(key, L"ProductCode");
            RegCloseKey(key);
        }
        if (!m_Code.empty())
            RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (std::wstring(kUninstallKeyPath) + m_Code).c_str(), 0, 0);
    }
    void SetProductCode(const std::wstring& code) {
        m_Code = code;
        // The code is written in the 32-bit view, which is the only view ShowInstalledVersion
        // reads it from.
        WriteString(ProductCodeKeyPath().GetData(), KEY_WOW64_32KEY, L"ProductCode", code);
    }
    void SetDisplayVersion(const std::wstring& version) {
        WriteString((std::wstring(kUninstallKeyPath) + m_Code).c_str(), 0, L"DisplayVersion", version);
    }
    // Writes the version as a DWORD, so the view meets a DisplayVersion that is not a string.
    void SetDisplayVersionNumber(DWORD number) {
        HKEY key = Create((std::wstring(kUninstallKeyPath) + m_Code).c_str(), 0);
        RegSetValueExW(key, L"DisplayVersion", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
        RegCloseKey(key);
    }

private:
    // Creates or opens the key in the given view; a failure is recorded but the test goes on with
    // whatever key was returned.
    static HKEY Create(const wchar_t* path, REGSAM view) {
        HKEY key = nullptr;
        EXPECT_EQ(
            RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &key, nullptr),
            ERROR_SUCCESS);
        return key;
    }
    static void WriteString(const wchar_t* path, REGSAM view, const wchar_t* name, const std::wstring& text) {
        HKEY key = Create(path, view);
        // The size counts the terminating null, as REG_SZ data includes it.
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
    }

    std::wstring m_Code;
};

const wchar_t kTestProductCode[] = L"{0E5D7C13-SELKIE-VIEW-TEST}";

// Any nonzero number reads as streaming and zero as not, whatever its type. Offsets 0, 1 and 10
// then change none of the three labels.
TEST_F(ViewsTest, StreamingReportsShowTheirTextAndTheViewsOtherOffsetsShowNothing) {
    Build();
    const struct {
        const char* m_What;
        Variant m_Value;
        const char* m_Text;
    } cases[] = {
        {"bool true", Bool(true), "Streaming"},
        {"int32 0", Int32(0), "Not Streaming"},
        {"int32 7", Int32(7), "Streaming"},
        {"double 0", Double(0.0), "Not Streaming"},
    };
    for (const auto& c : cases) {
        Route(9, c.m_Value);
        EXPECT_EQ(TextOf(L"labelStreamingStatus"), c.m_Text) << c.m_What;
    }
    const std::string before[] = {TextOf(L"labelStreamingStatus"), TextOf(L"labelVersionNumber"),
                                  TextOf(L"labelAttachedState")};
    for (int32_t id : {0, 1, 10})
        Route(id, Int32(1));
    EXPECT_EQ(TextOf(L"labelStreamingStatus"), before[0]);
    EXPECT_EQ(TextOf(L"labelVersionNumber"), before[1]);
    EXPECT_EQ(TextOf(L"labelAttachedState"), before[2]);
}

// Offsets 2 to 8 belong to the properties panel, 9 to the audio status and 0 to the versions, and
// 11 has no module. SetParamValueChild must refuse the panel's offsets and unknown ones alike with
// the logic error.
TEST_F(ViewsTest, TheViewIsTheMirrorsDeviceAndRefusesOffsetsItDoesNotOwn) {
    Build();
    EXPECT_EQ(m_View->FindParamModule(2).Get(), static_cast<LParameterizedModule*>(m_Panel.Get()));
    EXPECT_EQ(m_View->FindParamModule(8).Get(), static_cast<LParameterizedModule*>(m_Panel.Get()));
    EXPECT_EQ(m_View->FindParamModule(9).Get(), static_cast<LParameterizedModule*>(m_View->GetAudioStatus().Get()));
    EXPECT_EQ(m_View->FindParamModule(0).Get(), static_cast<LParameterizedModule*>(m_View->GetVersions().Get()));
    EXPECT_FALSE(m_View->FindParamModule(11));
    for (int32_t id : {2, 8, 11, -1}) {
        try {
            m_View->SetParamValueChild(id, Int32(1));
            ADD_FAILURE() << id << " was accepted";
        } catch (const std::logic_error& error) {
            EXPECT_STREQ(error.what(), "Logic Error : TS::LDeviceView::SetParamValueChild : UI\\DeviceView : Line 159");
        }
    }
}

TEST_F(ViewsTest, TheAttachedStateShowsItsText) {
    Build();
    m_View->SetAttachedState(true);
    EXPECT_EQ(TextOf(L"labelAttachedState"), "Hardware Connected");
    m_View->SetAttachedState(false);
    EXPECT_EQ(TextOf(L"labelAttachedState"), "Hardware Not Connected");
}

TEST_F(ViewsTest, TheVersionLabelShowsTheInstalledVersionOrKeepsItsSkinText) {
    const struct {
        const char* m_What;
        bool m_Code;
        int m_Version;  // 0 none, 1 a text, 2 a number
        TSRESULT m_Result;
        const char* m_Label;
    } cases[] = {
        {"nothing installed", false, 0, E_FAIL, "skin text"},
        {"a code without uninstall entry", true, 0, S_OK, "skin text"},
        {"an installed version", true, 1, S_OK, "2.4.1"},
        {"a version that is no text", true, 2, S_OK, ""},
    };
    // Each case gets its own InstalledProduct, which is destroyed at the end of the iteration, so
    // values written by one case cannot reach the next.
    for (const auto& c : cases) {
        InstalledProduct product;
        if (c.m_Code)
            product.SetProductCode(kTestProductCode);
        if (c.m_Version == 1)
            product.SetDisplayVersion(L"2.4.1");
        if (c.m_Version == 2)
            product.SetDisplayVersionNumber(7);
        // The window is rebuilt after the registry is written. The label then gets a known text
        // before Initialize reads the version again, so "skin text" shows where nothing was read.
        TearDown();
        SetUp();
        Build();
        m_View->FindChild(W(L"labelVersionNumber"))->SetText(W(L"skin text"));
        EXPECT_EQ(m_View->Initialize(), c.m_Result) << c.m_What;
        EXPECT_EQ(TextOf(L"labelVersionNumber"), c.m_Label) << c.m_What;
    }
}

// Clicks raised straight on the buttons: the support button opens one page, and a new button added
// to the view raises the same notification without opening another.
TEST_F(ViewsTest, TheSupportButtonOpensTheSupportPageOtherButtonsDoNot) {
    Build();
    // What the button raises when it is clicked.
    Find(L"buttonSupport")->RaiseNotification(L"NID_LEFT_CLICK", ConstRCPtr<LRefCountedObject>());
    ASSERT_EQ(s_ShellOpens.size(), 1u);
    EXPECT_EQ(s_ShellOpens[0], L"open https://support.vantor-dj.invalid/selkie");
    // Another button of the view: nothing opens.
    Find(L"buttonSupport")->SetVisible(false);
    RCPtr<LButton> other(new LButton(RCPtr<LControl>(m_View), W(L"buttonOther")));
    other->Initialize();
    other->SetInitialized();
    other->RaiseNotification(L"NID_LEFT_CLICK", ConstRCPtr<LRefCountedObject>());
    EXPECT_EQ(s_ShellOpens.size(), 1u);
}

// Renames two parts in the test skin: 6 is the length of Name=" and 1 the closing quote. Parts
// found after a missing one still work, and the renamed button's click opens nothing.
TEST_F(ViewsTest, AViewLackingPartsWorksWithThoseItHas) {
    std::string skin = ReadFile(SELKIE_TEST_SKIN_FILE);
    for (const char* part : {"labelStreamingStatus", "buttonSupport"}) {
        const size_t at = skin.find(std::string("Name=\"") + part + "\"");
        ASSERT_NE(at, std::string::npos);
        skin.replace(at, 6 + strlen(part) + 1, std::string("Name=\"") + part + "Gone\"");
    }
    Build(skin);
    Route(9, Bool(true));
    m_View->SetAttachedState(true);
    EXPECT_EQ(TextOf(L"labelAttachedState"), "Hardware Connected") << "a part after the missing one";
    Find(L"buttonSupportGone")->RaiseNotification(L"NID_LEFT_CLICK", ConstRCPtr<LRefCountedObject>());
    EXPECT_TRUE(s_ShellOpens.empty());
    // The support button's text names LSupportPanel, while other parts name LDeviceView.
    EXPECT_EQ(DeviceViewMissingPartText(L"buttonSupport"),
              "Runtime Error : Null Pointer : LSupportPanel couldn't find buttonSupport : "
              "TS::LDeviceView::Initialize : UI\\DeviceView : Line 55");
    EXPECT_EQ(DeviceViewMissingPartText(L"labelStreamingStatus"),
              "Runtime Error : Null Pointer : LDeviceView couldn't find labelStreamingStatus : "
              "TS::LDeviceView::Initialize : UI\\DeviceView : Line 46");
}

}  // namespace
}  // namespace views
}  // namespace TS
