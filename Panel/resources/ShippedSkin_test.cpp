// The shipped skin and string tables as the program reads them from its resources:
// every look list, look and part that the window's controls name resolves, every
// image rectangle lies in the skin image, and the texts, cursors, icon and version
// are there.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Application/Version.h"
#include "ControlBase/ControlFactory.h"
#include "ControlBase/LookDescriptor.h"
#include "ControlBase/VisualPart.h"
#include "ControlBase/VisualPartDescriptor.h"
#include "Utilities/Graphics/Bitmap.h"
#include "Utilities/Graphics/GdiplusTestEnvironment.h"

using namespace TS;
using W = StringT<wchar_t, char>;

namespace {

// Converts to UTF-8 so that names and texts compare against narrow literals and print in assertion
// messages.
std::string Utf8(const W& text) {
    return text.ToUtf8().GetData();
}

// Each test loads a fresh factory from the program's resources. CheckControl, CheckLook and
// CheckPart walk the skin tree, recording part names and control paths for the checks that follow.
class ShippedSkin : public ::testing::Test {
protected:
    void SetUp() override {
        // The "::" root given here is the same prefix the skin's image paths carry in CheckPart.
        m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"Selkie")));
        // A fatal failure in SetUp keeps the test body from running, so a skin that fails to load
        // fails every test of the fixture and prints where parsing stopped.
        ASSERT_EQ(m_Factory->LoadResources(W(L"::"), 0x0409), S_OK) << Utf8(m_Factory->GetLastParseError());
    }

    // Every part a look draws with: client, non-client and text foreground.
    void CheckLook(const LLookDescriptor& look, const std::string& where) {
        // An ASSERT inside a helper returns only from that helper, so a look without a client part
        // stops its own check while the caller's loop goes on.
        ASSERT_TRUE(look.GetClientPart()) << where << " look " << Utf8(look.GetName());
        CheckPart(look.GetClientPart()->GetPart(), where);
        for (uint32_t i = 0; i < look.GetNonClientParts().GetCount(); ++i)
            CheckPart((*look.GetNonClientParts().GetAtConst(i))->GetPart(), where);
        if (look.HasTextProperties())
            CheckPart(look.GetTextProperties().m_ForegroundPart, where);
    }

    void CheckPart(const RCPtr<LVisualPartDescriptor>& part, const std::string& where) {
        ASSERT_TRUE(part) << where;
        // Names go into a set, so a part shared by several looks is counted once; the
        // expected-part loop then requires a count of exactly 1.
        m_Parts.insert(Utf8(part->GetName()));
        const ImageRegion& image = part->GetImage();
        // A part with an empty path skips the rectangle check but must still produce a visual part
        // below.
        if (!image.m_Path.IsEmpty()) {
            EXPECT_EQ(Utf8(image.m_Path), "::VantorDJSelkie.png") << where;
            // The rectangle needs positive size and must end inside the 512 by 512 image: x 500
            // with width 12 ends at 512 and passes, while width 13 fails.
            EXPECT_TRUE(image.m_X >= 0 && image.m_Y >= 0 && image.m_Width > 0 && image.m_Height > 0 &&
                        image.m_X + image.m_Width <= 512 && image.m_Y + image.m_Height <= 512)
                << Utf8(part->GetName()) << " cuts outside the skin image";
        }
        EXPECT_TRUE(part->GetVisualPart()) << Utf8(part->GetName()) << " makes no picture";
    }

    void CheckControl(const LControlDescriptor& control, const std::string& path) {
        // Paths join names with '/' from an empty root, so a top-level control becomes
        // "/mainControl", the form the expected list uses.
        const std::string where = path + "/" + Utf8(control.m_Name);
        m_Controls.insert(where);
        ASSERT_TRUE(control.m_Skin) << where << " has no skin";
        // A failed ASSERT here returns from CheckControl before the child loop, so the children of
        // a broken control are not visited or recorded.
        ASSERT_TRUE(control.m_Skin->m_LookList) << where << " names no known look list";
        ASSERT_TRUE(control.m_Layout) << where;
        const auto& list = *control.m_Skin->m_LookList;
        ASSERT_GT(list.GetCount(), 0u) << where;
        for (uint32_t i = 0; i < list.GetCount(); ++i) {
            ASSERT_TRUE(*list.GetAtConst(i)) << where << " look slot " << i << " is empty";
            CheckLook(**list.GetAtConst(i), where);
        }
        // Recursion reaches every descendant, so m_Controls ends up holding the full path of each
        // control below the skin root.
        for (uint32_t i = 0; i < control.m_Children.GetCount(); ++i)
            CheckControl(**control.m_Children.GetAtConst(i), where);
    }

    W Text(const wchar_t* table, const wchar_t* id) {
        // Only the first character of the table name matters: '|' selects the application's table,
        // and anything else selects the framework's.
        const RCPtr<LStringTable> strings =
            table[0] == L'|' ? m_Factory->GetApplicationStringTable() : m_Factory->GetFrameworkStringTable();
        W text;
        // EXPECT rather than ASSERT, so a missing id is reported and the empty text is still
        // returned for the caller's comparison.
        EXPECT_TRUE(strings && strings->GetString(id, text)) << Utf8(W(id));
        return text;
    }

    RCPtr<LControlFactory> m_Factory;
    std::set<std::string> m_Parts;
    std::set<std::string> m_Controls;
};

TEST_F(ShippedSkin, EveryControlsLookListLookAndPartResolvesInsideTheImage) {
    ASSERT_EQ(Utf8(m_Factory->GetName()), "VantorDJSelkie");
    // The factory holds exactly one skin; its root descriptor's children are the top-level
    // controls such as mainControl and contextMenu.
    ASSERT_EQ(m_Factory->GetSkinCount(), 1u);
    const RCPtr<LControlDescriptor>& skin = m_Factory->GetSkin(0);
    ASSERT_TRUE(skin->m_Skin);
    EXPECT_EQ(Utf8(skin->m_Skin->m_Name), "VantorDJSelkieDefault");
    EXPECT_EQ(Utf8(skin->m_Skin->m_FontName), "Arial");
    EXPECT_EQ(skin->m_Skin->m_FontSize, 9.0f);
    EXPECT_EQ(skin->m_Skin->m_FontStyle, 0);
    // Each top-level control starts with an empty path, filling m_Parts and m_Controls for the two
    // lookups below.
    for (uint32_t i = 0; i < skin->m_Children.GetCount(); ++i)
        CheckControl(**skin->m_Children.GetAtConst(i), "");

    // Every part of the document is used by some control's looks.
    for (const char* part :
         {"Transparent", "VantorDJSelkie.DeviceView", "SolidColor.White", "VantorDJSelkie.ProductPicture",
          "DefaultTextForeground", "Slider.Pellam.Track", "Slider.Pellam.Thumb", "ComboBox.Pellam.Open.l",
          "ComboBox.Pellam.Disabled.r", "SolidColor.LightGray", "PopupMenu.Pellam.br", "PopupMenu.Pellam.t",
          "SolidColor.Blue", "Button.Hyperlink", "DefaultLinkText"})
        EXPECT_EQ(m_Parts.count(part), 1u) << part;
    // The controls the views and panels look for, where they look for them.
    for (const char* control :
         {"/mainControl/viewDevice/labelAttachedState", "/mainControl/viewDevice/buttonSupport",
          "/mainControl/viewDevice/labelVersionNumber", "/mainControl/viewDevice/labelStreamingStatus",
          "/mainControl/viewDevice/labelProductName",
          "/mainControl/viewDevice/panelDriverStandardProperties/comboBoxClockSource/listBox/templateItem",
          "/mainControl/viewDevice/panelDriverStandardProperties/labelRoundTripLatencyLabel",
          "/mainControl/viewDevice/panelDriverStandardProperties/panelSampleRate/comboBoxSampleRate/listBox/vBar/"
          "channel/thumb",
          "/mainControl/viewDevice/panelDriverStandardProperties/panelBufferSize/slider/thumbStart",
          "/mainControl/viewDevice/panelDriverStandardProperties/panelBufferSize/comboBoxBuffer/listBox/templateItem",
          "/mainControl/viewDevice/panelDriverStandardProperties/panelBufferSize/labelBufferSizePow2",
          "/contextMenu/templateItem"})
        EXPECT_EQ(m_Controls.count(control), 1u) << control;
}

TEST_F(ShippedSkin, MainControlIsFixedAt324By200AndSortedByLayoutOrder) {
    const ConstRCPtr<LControlDescriptor> main = m_Factory->FindControlDescriptor(W(L"mainControl"));
    ASSERT_TRUE(main);
    EXPECT_EQ(Utf8(main->m_Class), "ControlPanel.MainControl");
    const LLayoutDescriptor& layout = *main->m_Layout;
    // Size, minimum and maximum are all 324 by 200, so layout can neither grow nor shrink the main
    // control.
    EXPECT_EQ(layout.m_XSizeAbs, 324.0);
    EXPECT_EQ(layout.m_YSizeAbs, 200.0);
    EXPECT_EQ(layout.m_XMinSize.m_Abs, 324.0);
    EXPECT_EQ(layout.m_XMaxSize.m_Abs, 324.0);
    EXPECT_EQ(layout.m_YMinSize.m_Abs, 200.0);
    EXPECT_EQ(layout.m_YMaxSize.m_Abs, 200.0);
    EXPECT_EQ(layout.m_XMinSize.m_Reference, SizeLimitSelf);
    EXPECT_EQ(layout.m_YMaxSize.m_Reference, SizeLimitSelf);

    // The properties panel: the clock source first, the nine labels in order, the
    // buffer-size panel last.
    const LControlDescriptor& view = **main->m_Children.GetAtConst(0);
    const LControlDescriptor* panel = nullptr;
    // The loop has no break, so if two children share the name, the last one is taken.
    for (uint32_t i = 0; i < view.m_Children.GetCount(); ++i)
        if (Utf8((*view.m_Children.GetAtConst(i))->m_Name) == "panelDriverStandardProperties")
            panel = view.m_Children.GetAtConst(i)->Get();
    ASSERT_NE(panel, nullptr);
    std::string order;
    // Every name is followed by one space, so the expected string ends in a space and any
    // reordering, addition or removal changes it.
    for (uint32_t i = 0; i < panel->m_Children.GetCount(); ++i)
        order += Utf8((*panel->m_Children.GetAtConst(i))->m_Name) + " ";
    EXPECT_EQ(order,
              "comboBoxClockSource panelSampleRate labelBufferInfo labelClockExternalAbsent labelClockRateMismatch "
              "labelInputLatency labelInputLatencyLabel labelOutputLatency labelOutputLatencyLabel "
              "labelRoundTripLatency labelRoundTripLatencyLabel panelBufferSize ");
}

// A control of the skin by path of names below the main control.
const LControlDescriptor* Descendant(const LControlDescriptor& from, std::initializer_list<const wchar_t*> path) {
    const LControlDescriptor* at = &from;
    for (const wchar_t* name : path) {
        const LControlDescriptor* next = nullptr;
        // At each level the first child with a matching name is taken; an unknown name at any
        // level ends the walk with null.
        for (uint32_t i = 0; i < at->m_Children.GetCount() && !next; ++i)
            if ((*at->m_Children.GetAtConst(i))->m_Name == W(name))
                next = at->m_Children.GetAtConst(i)->Get();
        if (!next)
            return nullptr;
        at = next;
    }
    return at;
}

TEST_F(ShippedSkin, ThePartsThePanelsNeedButTheWindowDoesNotShowDrawNothing) {
    const ConstRCPtr<LControlDescriptor> main = m_Factory->FindControlDescriptor(W(L"mainControl"));
    ASSERT_TRUE(main);
    const W properties(L"panelDriverStandardProperties");
    for (const wchar_t* name :
         {L"comboBoxClockSource", L"labelBufferInfo", L"labelClockExternalAbsent", L"labelClockRateMismatch",
          L"labelInputLatency", L"labelInputLatencyLabel", L"labelOutputLatency", L"labelOutputLatencyLabel",
          L"labelRoundTripLatency", L"labelRoundTripLatencyLabel", L"panelBufferSize/buttonDec",
          L"panelBufferSize/buttonInc"}) {
        const std::wstring path = name;
        // A slashed entry names a grandchild of the properties panel, and only the first slash is
        // split. The substr temporaries live to the end of the full expression, which covers the
        // Descendant call.
        const size_t slash = path.find(L'/');
        const LControlDescriptor* control =
            slash == std::wstring::npos
                ? Descendant(*main, {L"viewDevice", properties.GetData(), name})
                : Descendant(*main, {L"viewDevice", properties.GetData(), path.substr(0, slash).c_str(),
                                     path.substr(slash + 1).c_str()});
        ASSERT_NE(control, nullptr) << Utf8(W(name));
        const auto& looks = *control->m_Skin->m_LookList;
        for (uint32_t i = 0; i < looks.GetCount(); ++i) {
            const LLookDescriptor& look = **looks.GetAtConst(i);
            EXPECT_FALSE(look.HasTextProperties()) << Utf8(W(name)) << " shows text";
            EXPECT_EQ(look.GetNonClientParts().GetCount(), 0u) << Utf8(W(name));
            // An alpha modifier of 0 on the client part is what lets these controls exist for the
            // panels while drawing nothing.
            EXPECT_EQ(look.GetClientPart()->GetPart()->GetAlphaModifier(), 0.0f) << Utf8(W(name)) << " is seen";
        }
    }
    // The sample-rate panel is there, hidden.
    const LControlDescriptor* rates = Descendant(*main, {L"viewDevice", properties.GetData(), L"panelSampleRate"});
    ASSERT_NE(rates, nullptr);
    // The sample-rate panel is present in the tree, but its layout starts hidden.
    EXPECT_FALSE(rates->m_Layout->m_IsVisible);
}

TEST_F(ShippedSkin, TextsOfTheApplicationAndTheControls) {
    const struct {
        const wchar_t* m_Id;
        const char* m_Text;
    } texts[] = {
        {L"ATTACHED_STATE_ATTACHED", "Hardware Connected"},
        {L"ATTACHED_STATE_NOT_ATTACHED", "Hardware Not Connected"},
        {L"CLOCK_SOURCE_SPDIF", "S/PDIF Coax"},
        {L"STREAMING_STATUS_NOT_STREAMING", "Not Streaming"},
        {L"HARDWARE_CONFIG_ERROR_MESSAGE",
         "This control panel must exit because the Driver Interface process was not found. If this error persists, "
         "you may need to reinstall the driver package."},
        {L"SAMPLE_RATE_NOT_SUPPORTED_MESSAGE_SEGMENT_2",
         "is not supported by this control panel, but the driver reports that it is available.  Please download and "
         "install the latest driver package for your device."},
        {L"LABEL", "CLOCK_SOURCE_WORDCLOCK"},
    };
    // Each id is read from the application's table, which the "|" argument selects in Text.
    for (const auto& t : texts)
        EXPECT_EQ(Utf8(Text(L"|", t.m_Id)), t.m_Text);
    // The support address is a placeholder that can never reach anyone.
    const std::string url = Utf8(Text(L"|", L"URL_SUPPORT"));
    EXPECT_EQ(url.rfind("https://", 0), 0u) << url;
    EXPECT_NE(url.find(".invalid/"), std::string::npos) << url;
    // The framework table only has to hold some startup error text; its wording is not fixed here.
    EXPECT_FALSE(Utf8(Text(L"Framework", L"STARTUP_ERROR")).empty());

    // A top-level control's table is keyed by the application's name; the tables of
    // the controls inside are read by the window's tests.
    W label;
    // A null control together with a top-level name fetches that control's own table.
    const RCPtr<LStringTable> main = m_Factory->GetControlStringTable(RCPtr<LControl>(), W(L"mainControl"));
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->GetString(L"LABEL", label));
    EXPECT_EQ(Utf8(label), "Vantor DJ Selkie");
}

TEST(ShippedResources, CursorsIconImageAndVersion) {
    // GetModuleHandleW(nullptr) gives the module that created the process, so resources are looked
    // up in the test executable itself.
    const HMODULE program = GetModuleHandleW(nullptr);
    for (int cursor : {102, 103}) {
        EXPECT_NE(FindResourceW(program, MAKEINTRESOURCEW(cursor), MAKEINTRESOURCEW(12)), nullptr)  // RT_GROUP_CURSOR
            << cursor;
        // FindResourceW proves the cursor group exists, and LoadCursorW proves it also loads.
        EXPECT_NE(LoadCursorW(program, MAKEINTRESOURCEW(cursor)), nullptr) << cursor;
    }
    EXPECT_NE(LoadIconW(program, MAKEINTRESOURCEW(128)), nullptr);

    const ConstRCPtr<LBitmap> image = LBitmap::GetNamedBitmap(W(L"::VantorDJSelkie.png"));
    ASSERT_TRUE(image);
    // These dimensions are the 512 bound that CheckPart applies to every image rectangle.
    EXPECT_EQ(image->GetView().m_Width, 512);
    EXPECT_EQ(image->GetView().m_Height, 512);

    // Only the product name is fixed; the product version and company only have to be non-empty.
    const Version version(program);
    EXPECT_EQ(Utf8(version.GetProductName()), "VantorDJSelkie");
    EXPECT_FALSE(Utf8(version.GetProductVersion()).empty());
    EXPECT_FALSE(Utf8(version.GetCompanyName()).empty());
}

}  // namespace
