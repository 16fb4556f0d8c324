// The skin and string-table documents as the control factory reads them (value
// syntaxes, registries, sorting, locales, sources, errors), the factory's creation
// of controls, and the descriptors and string tables it hands out.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <cfloat>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>

#include "ControlBase/Colorizer.h"
#include "ControlBase/ControlFactory.h"
#include "ControlBase/fake/FakeDocuments.h"

// This program's operator new, rationed as a test says, so that it can stand in for an
// exhausted heap in the loader's own code; without a ration it is malloc.
std::atomic<int64_t> g_NewAllowance{-1};  // below 0: no limit
// Counts blocks let through by the ration, from the moment the allowance admits them.
std::atomic<int64_t> g_NewTaken{0};

// The compare-exchange loop lowers a positive allowance by one, even under concurrent callers; a
// negative allowance stays as it is, meaning no limit. The value read before the decrement decides
// the outcome: with allowance 2, two calls pass and the third throws, because by then it reads 0.
void* operator new(size_t size) {
    int64_t allowance = g_NewAllowance.load();
    while (allowance > 0 && !g_NewAllowance.compare_exchange_weak(allowance, allowance - 1)) {
    }
    if (allowance == 0)
        throw std::bad_alloc();
    ++g_NewTaken;
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

// Not inlined: the compiler would take the pair for a mismatch of new and free.
[[gnu::noinline]] void operator delete(void* memory) noexcept {
    // free ignores null, so no check is needed here.
    std::free(memory);
}

[[gnu::noinline]] void operator delete(void* memory, size_t) noexcept {
    std::free(memory);
}

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Gives UTF-8 std::string values so comparisons print readably in test output.
std::string Utf8(const W& text) {
    return text.ToUtf8().GetData();
}

// A skin document of one skin with these elements inside the skin.
std::string SkinWith(const std::string& controls, const std::string& sections = "") {
    // The sections go inside Application, ahead of Skins, so registries such as Colorizers and
    // Parts are read before the skin's controls.
    return "<Tessel_Skin_Definitions><Application Name=\"VantorDJSelkie\">" + sections + "<Skins><Skin Name=\"S\">" +
           controls + "</Skin></Skins></Application></Tessel_Skin_Definitions>";
}

class Documents : public ::testing::Test {
protected:
    // Each test starts with a new factory named Test.
    void SetUp() override { m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"Test"))); }
    // Resets the registered documents and the two static settings, so no test sees another's
    // documents, application factory or parser allocator.
    void TearDown() override {
        fake::ClearDocuments();
        LControlFactory::SetApplicationFactory(nullptr);
        LControlFactory::SetParserAllocator(nullptr);
    }

    // The document is registered under the key skin, and that key is what a read error names
    // ("Cannot read the document skin").
    TSRESULT LoadSkin(const std::string& xml) {
        fake::SetDocument(W(L"skin"), xml);
        return m_Factory->LoadSkins(W(L"skin"));
    }
    TSRESULT LoadStrings(const std::string& application, const std::string& framework, LCID locale) {
        fake::SetDocument(W(L"app"), application);
        fake::SetDocument(W(L"framework"), framework);
        return m_Factory->LoadStringTables(W(L"app"), W(L"framework"), locale);
    }
    // Throws rather than dereference null; gtest reports the exception as a failure of the test.
    const LControlDescriptor& TopLevel(const wchar_t* name) {
        ConstRCPtr<LControlDescriptor> found = m_Factory->FindControlDescriptor(W(name));
        if (!found)
            throw std::runtime_error("no descriptor");
        return *found;
    }
    W Text(const RCPtr<LStringTable>& table, const wchar_t* identifier) {
        W text(L"<none>");
        if (table)
            table->GetString(identifier, text);
        return text;
    }

    RCPtr<LControlFactory> m_Factory;
};

TEST_F(Documents, AttributeSyntaxes) {
    // Each case pairs attribute text with a check on the layout of the nested child n. The
    // expectations show that only LayoutOrder accepts a lowercase 0x prefix (0x12345 gives
    // 0x1234), that integers truncate and clamp, that floats clamp to FLT_MAX, and that unreadable
    // values give 0.
    const struct {
        const char* attributes;
        std::function<bool(const LLayoutDescriptor&)> check;
    } cases[] = {
        {"LayoutOrder=\"0x10\"", [](const LLayoutDescriptor& l) { return l.m_LayoutOrder == 16; }},
        {"Z_Order=\"0x10\"", [](const LLayoutDescriptor& l) { return l.m_ZOrder == 0; }},
        {"LayoutOrder=\"0X10\"", [](const LLayoutDescriptor& l) { return l.m_LayoutOrder == 0; }},
        {"LayoutOrder=\"0x12345\"", [](const LLayoutDescriptor& l) { return l.m_LayoutOrder == 0x1234; }},
        {"LayoutOrder=\"0x\"", [](const LLayoutDescriptor& l) { return l.m_LayoutOrder == 0; }},
        {"Z_Order=\"12.7\"", [](const LLayoutDescriptor& l) { return l.m_ZOrder == 12; }},
        {"Z_Order=\"-99999999999\"", [](const LLayoutDescriptor& l) { return l.m_ZOrder == INT32_MIN; }},
        {"XPositionAbs=\"7.9\"", [](const LLayoutDescriptor& l) { return l.m_XPositionAbs == 7.0; }},
        {"XPositionAbs=\"-5\"", [](const LLayoutDescriptor& l) { return l.m_XPositionAbs == -5.0; }},
        {"ClipToParent=\"true\"", [](const LLayoutDescriptor& l) { return !l.m_ClipToParent; }},
        {"XIsDocked=\"True\"", [](const LLayoutDescriptor& l) { return l.m_XIsDocked; }},
        {"XPlacementAnchor=\"0.5e0\"", [](const LLayoutDescriptor& l) { return l.m_XPlacementAnchor == 0.5f; }},
        {"XSizeRel=\"1e300\"", [](const LLayoutDescriptor& l) { return l.m_XSizeRel == FLT_MAX; }},
        {"XSizeRel=\"abc\"", [](const LLayoutDescriptor& l) { return l.m_XSizeRel == 0.0f; }},
        {"XPositionToControl=\"Screen\"",
         [](const LLayoutDescriptor& l) { return l.m_XPositionToControl == PositionParent; }},
        {"YPositionToControl=\"Active Window\"",
         [](const LLayoutDescriptor& l) { return l.m_YPositionToControl == PositionClient; }},
        {"YSizeToControl=\"other\"",
         [](const LLayoutDescriptor& l) {
             return l.m_YSizeToControl == SizeControl && l.m_YSizeControlName == W(L"other");
         }},
        {"XMaxSizeToControl=\"Children\" XMaxSizeAbs=\"3\"",
         [](const LLayoutDescriptor& l) {
             return l.m_XMaxSize.m_Reference == SizeLimitControl && l.m_XMaxSize.m_ControlName == W(L"Children") &&
                    l.m_XMaxSize.m_Abs == 3.0;
         }},
        {"TextOverflowXType=\"Wrap\" TextOverflowYType=\"Wrap\"",
         [](const LLayoutDescriptor& l) {
             return l.m_TextOverflowXType == TextOverflowWrap && l.m_TextOverflowYType == TextOverflowClip;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attributes);
        // A new factory per case: the first definition of a name is kept, so a reused factory
        // would keep the first case's top.
        m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"Test")));
        ASSERT_EQ(LoadSkin(SkinWith("<SubControl Class=\"C\" Name=\"top\"><SubControl Class=\"C\" Name=\"n\" " +
                                    std::string(c.attributes) + "/></SubControl>")),
                  S_OK);
        // n is top's only child, at index 0.
        EXPECT_TRUE(c.check(*(*TopLevel(L"top").m_Children.GetAtConst(0))->m_Layout));
    }
}

TEST_F(Documents, ColoursAndTheFirstDefinitionOfANameWins) {
    ASSERT_EQ(LoadSkin(SkinWith("", R"(
        <Colorizers>
          <Colorizer Name="A" ColorType="SolidFill" Color="80FF0000"/>
          <Colorizer Name="A" ColorType="SolidFill" Color="FF00FF00"/>
          <Colorizer Name="B" ColorType="SolidFill" Color="FF0000"/>
          <Colorizer Name="G" ColorType="LinearGradient" Color="FF0000" GradientEndColor="FFFFFFFF"
                     GradientStartX="0" GradientStartY="0" GradientEndX="1"/>
          <Colorizer Name="NoColor" ColorType="SolidFill"/>
        </Colorizers>
        <Parts>
          <Part Name="P" Width="4" Height="4" ResizeType="Tile" ColorizerName="A"/>
          <Part Name="P" Width="8" Height="8" ResizeType="Tile" ColorizerName="B"/>
          <Part Name="NoImage" Width="4" Height="4" ResizeType="Tile" ImageFile="x.png" ImageLocX="0"/>
        </Parts>
        <Looks>
          <Look Name="L"><ClientPart Name="P" OffsetLeft="0" OffsetTop="0" OffsetRight="0" OffsetBottom="0"/></Look>
          <Look Name="L"><ClientPart Name="P" OffsetLeft="1" OffsetTop="1" OffsetRight="1" OffsetBottom="1"/></Look>
        </Looks>)")),
              S_OK);
    // Colorizer A has two definitions; only the first, with alpha 0x80, should be found.
    RCPtr<LColorizer> a = m_Factory->FindColorizer(W(L"A"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->GetColor().GetARGB(), 0x80FF0000u) << "eight digits: alpha 0x80, red";
    EXPECT_EQ(m_Factory->FindColorizer(W(L"B"))->GetColor().GetARGB(), 0x00FF0000u) << "six digits: alpha 0";
    EXPECT_EQ(m_Factory->FindColorizer(W(L"G"))->GetColorType(), ColorTypeSolidFill)
        << "a gradient lacking GradientEndY";
    EXPECT_FALSE(m_Factory->FindColorizer(W(L"NoColor")));
    // 4 is the first P's width; 8 would mean the redefinition took over.
    EXPECT_EQ(m_Factory->FindPart(W(L"P"))->GetWidth(), 4);
    EXPECT_FALSE(m_Factory->FindPart(W(L"NoImage"))) << "an image without both locations and no colorizer";
    // Offset 0 comes from the first L; the second has 1.
    EXPECT_EQ(m_Factory->FindLook(W(L"L"))->GetClientPart()->GetOffsetLeft(), 0);
}

TEST_F(Documents, TheSampleSkinFromAResource) {
    // The prefix is put in front of image file names, as the frame part's path "::Skin.png" below
    // shows.
    m_Factory->SetImagePathPrefix(W(L"::"));
    // "::" and a name with lower case, a space and a point: resource APP_SKINS_XML.
    ASSERT_EQ(m_Factory->LoadSkins(W(L"::app skins.xml")), S_OK);
    // The factory takes the Application element's Name as its own.
    EXPECT_EQ(m_Factory->GetName(), W(L"VantorDJSelkie"));
    ASSERT_EQ(m_Factory->GetSkinCount(), 1u);
    EXPECT_EQ(m_Factory->GetSkin(0)->m_Skin->m_Name, W(L"Gr\u00fcne Wiese")) << "UTF-8 read as such";
    const LControlDescriptor& main = TopLevel(L"mainControl");
    EXPECT_TRUE(main.m_Layout->m_IsVisible) << "a top-level control stays visible";
    EXPECT_EQ(main.m_Layout->m_TabStop, 0) << "and keeps tab stop 0";
    // Children sorted by LayoutOrder, equal orders in document order; the root's
    // children in document order.
    std::string order;
    // Collects the child names in stored order, each followed by a space.
    for (uint32_t i = 0; i < main.m_Children.GetCount(); ++i)
        order += Utf8((*main.m_Children.GetAtConst(i))->m_Name) + " ";
    EXPECT_EQ(order, "zero first second ");
    // Index 1 of the skin's root children; index 0 is mainControl.
    EXPECT_EQ(Utf8((*m_Factory->GetSkin(0)->m_Children.GetAtConst(1))->m_Name), "contextMenu");
    // Index 1 in the sorted order, so first, as the order string shows.
    const LControlDescriptor& first = **main.m_Children.GetAtConst(1);
    EXPECT_FALSE(first.m_Layout->m_IsVisible) << "a nested control takes IsVisible";
    EXPECT_FALSE(first.m_Skin) << "no Skin element, no skin descriptor";
    const LControlDescriptor& second = **main.m_Children.GetAtConst(2);
    EXPECT_EQ(second.m_Skin->m_FontName, W(L"Arial"));
    EXPECT_EQ(second.m_Skin->m_FontSize, 9.0f);
    EXPECT_EQ(second.m_Skin->m_FontStyle, -1);
    EXPECT_EQ(Text(second.m_CreateParams, L"INITIAL_VALUE"), W(L"0.5"));
    const LControlDescriptor& zero = **main.m_Children.GetAtConst(0);
    // zero is sorted ahead of first even though its position refers to first.
    EXPECT_EQ(zero.m_Layout->m_XPositionToControl, PositionControl);
    EXPECT_EQ(zero.m_Layout->m_XPositionControlName, W(L"first"));
    // Looks and look lists.
    ASSERT_TRUE(main.m_Skin->m_LookList);
    EXPECT_EQ(main.m_Skin->m_LookList->GetCount(), 2u);
    const LLookDescriptor& plain = **main.m_Skin->m_LookList->GetAtConst(0);
    EXPECT_EQ(plain.GetName(), W(L"Plain"));
    EXPECT_EQ(plain.GetClientPart()->GetOffsetFlags(), 15);
    EXPECT_EQ(plain.GetClientPart()->GetOffsetBottom(), 4);
    ASSERT_EQ(plain.GetNonClientParts().GetCount(), 1u);
    const LDockedPart& frame = **plain.GetNonClientParts().GetAtConst(0);
    EXPECT_EQ(frame.GetOffsetFlags(), 1);
    EXPECT_TRUE(frame.HasWidth());
    EXPECT_FALSE(frame.HasHeight());
    EXPECT_EQ(frame.GetPart()->GetImage().m_Path, W(L"::Skin.png"));
    EXPECT_EQ(frame.GetPart()->GetImage().m_Y, 4);
    EXPECT_TRUE(plain.HasTextProperties());
    EXPECT_EQ(plain.GetTextProperties().m_RightAbs, -2);
    EXPECT_FALSE((*main.m_Skin->m_LookList->GetAtConst(1))->HasTextProperties());
    // The skin's font.
    W face(L"none");
    float size = 0;
    int32_t style = 7;
    // False when the font was written out; the next test shows true when nothing is written.
    EXPECT_FALSE(m_Factory->GetSkinFont(face, size, style));
    EXPECT_EQ(face, W(L"Arial"));
    EXPECT_EQ(size, 11.25f);
    EXPECT_EQ(style, 1);

    // A "::" name that matches no resource fails the load.
    EXPECT_EQ(m_Factory->LoadSkins(W(L"::no such document")), E_FAIL);
}

TEST_F(Documents, ASkinFontBelowOneSetsNothing) {
    // A FontSize of 0.5 lies below the threshold of one, so no font is given.
    ASSERT_EQ(LoadSkin("<R><Skins><Skin Name=\"S\" FontSize=\"0.5\"/></Skins></R>"), S_OK);
    W face(L"keep");
    float size = 3;
    int32_t style = 2;
    EXPECT_TRUE(m_Factory->GetSkinFont(face, size, style));
    EXPECT_EQ(face, W(L"keep"));
    EXPECT_EQ(size, 3.0f);
    EXPECT_EQ(style, 2);
}

TEST_F(Documents, CreateParametersArriveWhole) {
    ASSERT_EQ(LoadSkin(SkinWith("<SubControl Class=\"C\" Name=\"c\"><Skin Name=\"s\"/><CreateParamList>"
                                "<CreateParam ID=\"A\">a&amp;b</CreateParam>"
                                "<CreateParam ID=\"M\">line one\nline two</CreateParam>"
                                "<CreateParam ID=\"R\">old</CreateParam><CreateParam ID=\"R\">new</CreateParam>"
                                "<CreateParam>no id</CreateParam>"
                                "</CreateParamList></SubControl>")),
              S_OK);
    // The checks show entities decoded, newlines kept, a repeated ID replaced by the later text,
    // and a parameter without ID dropped.
    const RCPtr<LStringTable>& params = TopLevel(L"c").m_CreateParams;
    EXPECT_EQ(Text(params, L"A"), W(L"a&b"));
    EXPECT_EQ(Text(params, L"M"), W(L"line one\nline two"));
    EXPECT_EQ(Text(params, L"R"), W(L"new"));
    Array<LStringTable::Entry> entries;
    params->GetAllEntries(entries);
    // A, M and R only.
    EXPECT_EQ(entries.GetCount(), 3u);
}

TEST_F(Documents, WhatIsUndefinedIsIgnored) {
    // List L has two slots: Index 2 and -1 lie outside them, Index 1 fills slot 1, and slot 0
    // stays empty. Lists with a negative or huge NumLooks are not registered, and the second L is
    // ignored.
    ASSERT_EQ(LoadSkin(SkinWith("<SubControl Class=\"C\" Name=\"c\"><Skin Name=\"s\" LookList=\"L\"/></SubControl>",
                                R"(<ClientPart Name="P" OffsetLeft="0" OffsetTop="0" OffsetRight="0" OffsetBottom="0"/>
                                   <Parts><Part Name="P" Width="1" Height="1" ResizeType="x" ColorizerName="none"/></Parts>
                                   <Looks><Look Name="K"/></Looks>
                                   <LookLists>
                                     <LookList Name="L" NumLooks="2"><Look Name="K" Index="2"/><Look Name="K" Index="-1"/>
                                       <Look Name="K" Index="1"/></LookList>
                                     <LookList Name="N" NumLooks="-3"/>
                                     <LookList Name="H" NumLooks="99999999"/>
                                     <LookList Name="L" NumLooks="5"><Look Name="K" Index="0"/></LookList>
                                   </LookLists>
                                   <FontXLat Name="Arial" XLat="Other"/>
                                   <Locale LCID="9"/>)")),
              S_OK);
    RCPtr<LRCPtrArray<LLookDescriptor>> list = m_Factory->FindLookList(W(L"L"));
    ASSERT_TRUE(list);
    EXPECT_EQ(list->GetCount(), 2u) << "the first definition stays";
    // Slot 0 would hold K if the redefinition's Index 0 had been applied.
    EXPECT_FALSE(*list->GetAtConst(0)) << "a redefinition's looks are ignored";
    EXPECT_TRUE(*list->GetAtConst(1));
    EXPECT_FALSE(m_Factory->FindLookList(W(L"N")));
    EXPECT_FALSE(m_Factory->FindLookList(W(L"H")));
    // The skin's LookList attribute resolves to the registered list object itself.
    EXPECT_EQ(TopLevel(L"c").m_Skin->m_LookList.Get(), list.Get());
}

TEST_F(Documents, MalformedDocumentsEndInAnErrorWithItsText) {
    const struct {
        const char* name;
        std::string xml;
        const char* error;
        int32_t line;
    } cases[] = {
        {"unclosed", "<R>\n<Skins>\n<Skin Name=\"S\">", "no element found", 3},
        {"mismatched", "<R><Skins></R>", "mismatched tag", 1},
        {"no class", SkinWith("<SubControl Name=\"x\"/>"),
         "Runtime Error : Bad Subcontrol Element : TS::LControlFactory::XMLStartElement : "
         "ControlBase\\ControlFactory : Line 1084",
         1},
        {"bad encoding", "<?xml version=\"1.0\" encoding=\"nonsense\"?><R/>", "unknown encoding", 1},
        {"empty", "", "Cannot read the document skin", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadSkin(c.xml), E_FAIL);
        EXPECT_EQ(Utf8(m_Factory->GetLastParseError()), c.error);
        EXPECT_EQ(m_Factory->GetLastParseErrorLine(), c.line);
    }
    // A hundred thousand unclosed levels; the depth error must come out instead of a crash.
    std::string deep = "<R><Skins><Skin Name=\"S\">";
    for (int i = 0; i < 100000; ++i)
        deep += "<SubControl Class=\"C\" Name=\"n\">";
    EXPECT_EQ(LoadSkin(deep), E_FAIL) << "nesting beyond what the tree walks follow";
    EXPECT_NE(Utf8(m_Factory->GetLastParseError()).find("Elements nested too deeply"), std::string::npos);
}

TEST_F(Documents, LocaleFallback) {
    // Each Locale's text is its own LCID string, so the text that comes back names the Locale that
    // was chosen.
    auto document = [](const char* table, std::initializer_list<const char*> lcids) {
        std::string xml = "<R><StringTable ID=\"" + std::string(table) + "\"><String ID=\"T\">";
        for (const char* lcid : lcids)
            xml += "<Locale LCID=\"" + std::string(lcid) + "\">" + lcid + "</Locale>";
        return xml + "</String></StringTable></R>";
    };
    const struct {
        LCID requested;
        std::initializer_list<const char*> application;
        std::initializer_list<const char*> framework;
        const char* applicationText;
        const char* frameworkText;
    } cases[] = {
        {0x0C04, {"0x7C04", "0x0009"}, {"0x0009"}, "0x7C04", "0x0009"},
        {0x0407, {"0x0007", "0x0009"}, {"0x0007", "0x0009"}, "0x0007", "0x0007"},
        {0x0409, {"0x0009"}, {"9"}, "0x0009", "9"},
        {0x0409, {"0x0409"}, {"0x0009"}, "0x0409", "0x0009"},
        {9, {"9", "0x0009"}, {"0x0009"}, "90x0009", "0x0009"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested);
        m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
        // The application table's ID is "|App", matching this factory's name App.
        ASSERT_EQ(LoadStrings(document("|App", c.application), document("Framework", c.framework), c.requested), S_OK);
        EXPECT_EQ(Utf8(Text(m_Factory->GetApplicationStringTable(), L"T")), c.applicationText);
        EXPECT_EQ(Utf8(Text(m_Factory->GetFrameworkStringTable(), L"T")), c.frameworkText);
    }
    // A String without ID adds to the previous identifier; matching nothing is no error.
    m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
    EXPECT_EQ(LoadStrings("<R><StringTable ID=\"|App\"><String ID=\"A\"><Locale LCID=\"9\">one</Locale></String>"
                          "<String><Locale LCID=\"9\">+two</Locale></String></StringTable></R>",
                          "<R><StringTable ID=\"Framework\"><String ID=\"X\"><Locale LCID=\"0x0410\">x</Locale>"
                          "</String></StringTable></R>",
                          0x0409),
              S_OK);
    // The second String, which has no ID, appends to A.
    EXPECT_EQ(Text(m_Factory->GetApplicationStringTable(), L"A"), W(L"one+two"));
    // The framework document has only 0x0410, so X is absent for 0x0409.
    EXPECT_EQ(Text(m_Factory->GetFrameworkStringTable(), L"X"), W(L"<none>"));
}

TEST_F(Documents, StringDocumentsThatDoNotParseOrAreMissingResourcesAreSkipped) {
    const std::string good = fake::StringTableDocument(L"Framework", {{L"STARTUP_ERROR", L"Failed."}});
    const std::string cut = "<R><StringTable ID=\"|App\"><String ID=\"KEPT\"><Locale LCID=\"9\">kept</Locale>"
                            "</String><String ID=\"LOST\"><Locale";
    // One load keeps its first error: the application document's, and above all the
    // one its result reports.
    const struct {
        const char* name;
        std::string application;
        std::string framework;
        TSRESULT result;
        const char* error;
        int32_t line;
    } cases[] = {
        {"malformed framework", good, "<R>\n<StringTable ID=\"Framework\">", S_OK, "no element found", 2},
        {"malformed application", cut, good, S_OK, "unclosed token", 1},
        {"both malformed", "<R>", "<R>\n\n<StringTable ID=\"Framework\"><", S_OK, "no element found", 1},
        {"application cut, framework malformed", cut, "<R>\n<StringTable ID=\"Framework\">", S_OK,
         "unclosed token", 1},
        {"application unreadable, framework malformed", "", "<R>\n<StringTable ID=\"Framework\"><", E_FAIL,
         "Cannot read the document app", 0},
        {"application malformed, framework unreadable", cut, "", E_FAIL, "Cannot read the document framework", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
        EXPECT_EQ(LoadStrings(c.application, c.framework, 9), c.result);
        EXPECT_EQ(Utf8(m_Factory->GetLastParseError()), c.error) << "the error is kept for whoever asks";
        EXPECT_EQ(m_Factory->GetLastParseErrorLine(), c.line);
        // Whether it parses or not, a readable framework document still gives a table.
        EXPECT_EQ(bool(m_Factory->GetFrameworkStringTable()), !c.framework.empty()) << "both documents are tried";
    }
    m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
    // The string ends in the middle of a Locale tag, yet KEPT was read before that point.
    ASSERT_EQ(LoadStrings(cut, "<R>", 9), S_OK);
    EXPECT_EQ(Text(m_Factory->GetApplicationStringTable(), L"KEPT"), W(L"kept")) << "what parsed before the error";

    // Missing resources are skipped, so the skin still loads; a named file that cannot
    // be read is the caller's error.
    m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
    // LoadResources looks up the skin document under the prefix followed by APP_SKINS; no
    // framework string document is registered, so there is no framework table.
    fake::SetDocument(W(L"::APP_SKINS"), SkinWith("<SubControl Name=\"a\" Class=\"Framework.Label\"/>"));
    EXPECT_EQ(m_Factory->LoadResources(W(L"::"), 9), S_OK);
    EXPECT_FALSE(m_Factory->GetFrameworkStringTable());
    EXPECT_TRUE(m_Factory->FindControlDescriptor(W(L"a")));
    m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
    fake::SetDocument(W(L"::APP_SKINS"), SkinWith("<SubControl Name=\"a\""));
    EXPECT_EQ(m_Factory->LoadResources(W(L"::"), 9), E_FAIL) << "a skin that does not parse still fails";
    m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
    // Unreadable application document: the load fails, but the framework document is still read.
    EXPECT_EQ(LoadStrings("", good, 9), E_FAIL);
    EXPECT_EQ(Utf8(m_Factory->GetLastParseError()), "Cannot read the document app");
    EXPECT_TRUE(m_Factory->GetFrameworkStringTable()) << "both documents are tried";
}

// Hands out blocks until its allowance is spent, then refuses every one.
class RationedAllocator : public IAllocator {
public:
    // Each request costs one unit of allowance; once none is left, null is returned and the system
    // allocator is never called.
    void* Allocate(size_t size) override { return Take() ? m_System.Allocate(size) : nullptr; }
    void* AllocateZeroed(size_t count, size_t size) override {
        return Take() ? m_System.AllocateZeroed(count, size) : nullptr;
    }
    void* Reallocate(void* block, size_t size) override {
        // A reallocation to size 0 passes without spending any allowance.
        return size == 0 || Take() ? m_System.Reallocate(block, size) : nullptr;
    }
    void Free(void* block) override { m_System.Free(block); }

    int64_t m_Allowance = -1;  // below 0: no limit
    int64_t m_Taken = 0;

private:
    // 0 refuses, a positive allowance is lowered by one, and a negative one never runs out. Each
    // grant is counted in m_Taken.
    bool Take() {
        if (m_Allowance == 0)
            return false;
        if (m_Allowance > 0)
            --m_Allowance;
        ++m_Taken;
        return true;
    }
    SystemAllocator m_System;
};

TEST_F(Documents, RunningOutOfMemoryWhileParsingFailsTheLoad) {
    RationedAllocator parserMemory;
    // The parser takes its memory from this allocator until TearDown or the end of the test resets
    // it.
    LControlFactory::SetParserAllocator(&parserMemory);
    const struct {
        const char* name;
        std::function<void(int64_t)> ration;  // -1: none
        std::function<int64_t()> taken;
        bool textMayBeLost;
    } heaps[] = {
        {"the parser's",
         [&](int64_t allowance) {
             // m_Taken is reset so taken() counts only the load that follows.
             parserMemory.m_Allowance = allowance;
             parserMemory.m_Taken = 0;
         },
         [&] { return parserMemory.m_Taken; }, false},
        {"the program's",
         [](int64_t allowance) {
             g_NewTaken = 0;
             g_NewAllowance = allowance;
         },
         [] { return g_NewTaken.load(); }, true},
    };
    fake::SetDocument(W(L"app"), fake::StringTableDocument(L"|App", {{L"A", L"one"}, {L"B", L"two"}, {L"C", L"three"}}));
    fake::SetDocument(W(L"framework"), fake::StringTableDocument(L"Framework", {{L"X", L"x"}, {L"Y", L"y"}}));
    fake::SetDocument(W(L"skin"), SkinWith("<SubControl Class=\"C\" Name=\"a\"/><SubControl Class=\"C\" Name=\"b\"/>"));
    const W app(L"app");
    const W framework(L"framework");
    const W skin(L"skin");
    const struct {
        const char* name;
        std::function<TSRESULT(LControlFactory&)> load;
    } loads[] = {
        {"string tables", [&](LControlFactory& f) { return f.LoadStringTables(app, framework, 9); }},
        {"skins", [&](LControlFactory& f) { return f.LoadSkins(skin); }},
    };
    for (const auto& heap : heaps) {
        SCOPED_TRACE(heap.name);
        for (const auto& c : loads) {
            SCOPED_TRACE(c.name);
            m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
            // An unlimited run first measures how many blocks a full load takes; more than one is
            // needed for the loop below to refuse a later block.
            heap.ration(-1);
            ASSERT_EQ(c.load(*m_Factory), S_OK);
            const int64_t needed = heap.taken();
            ASSERT_GT(needed, 1);
            // Each block refused in turn, from the first, while either document is read.
            for (int64_t allowed = 0; allowed < needed; ++allowed) {
                SCOPED_TRACE(allowed);
                m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
                heap.ration(allowed);
                TSRESULT result = S_OK;
                bool escaped = false;
                try {
                    result = c.load(*m_Factory);
                } catch (const std::bad_alloc&) {
                    escaped = true;
                }
                // The limit is lifted before any EXPECT, so gtest's own allocations are never
                // refused.
                heap.ration(-1);
                EXPECT_FALSE(escaped) << "std::bad_alloc left the load";
                EXPECT_EQ(result, E_OUTOFMEMORY);
                // With every later block refused as well, even the text may not be had.
                const std::string error = Utf8(m_Factory->GetLastParseError());
                EXPECT_TRUE(error == "Out of memory" || (heap.textMayBeLost && error.empty())) << error;
            }
        }
    }
    // With the default allocator back, a load reads the whole document again.
    LControlFactory::SetParserAllocator(nullptr);
    m_Factory = RCPtr<LControlFactory>(new LControlFactory(W(L"App")));
    EXPECT_EQ(m_Factory->LoadStringTables(app, framework, 9), S_OK);
    EXPECT_EQ(Text(m_Factory->GetApplicationStringTable(), L"C"), W(L"three"));
}

TEST_F(Documents, UTF16StringsFromAResourceAndFilesByPath) {
    // The application document comes from a UTF-16 resource; German is asked for.
    ASSERT_EQ(m_Factory->LoadStringTables(W(L"::sample strings.xml"), W(L"::FRAMEWORK_STRINGS"), 0x0407), S_OK);
    EXPECT_EQ(Text(m_Factory->GetApplicationStringTable(), L"ATTACHED_STATE_ATTACHED"), W(L"Ger\u00e4t verbunden"));
    // A string with no German text is missing outright instead of falling back to English.
    EXPECT_EQ(Text(m_Factory->GetApplicationStringTable(), L"CLOCK_SOURCE_INTERNAL"), W(L"<none>"))
        << "no per-string fallback";
    EXPECT_EQ(Text(m_Factory->GetFrameworkStringTable(), L"GL_ERROR_CAPTION"), W(L"OpenGL Error"))
        << "the framework document falls back to English alone";

    // Files: read whole by path; an empty one is no document.
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    // The process ID in the file name keeps runs that happen at the same time apart.
    const std::wstring path = std::wstring(folder) + L"selkie-skin-" + std::to_wstring(GetCurrentProcessId()) + L".xml";
    FILE* file = _wfopen(path.c_str(), L"wb");
    ASSERT_NE(file, nullptr);
    const std::string xml = SkinWith("<SubControl Class=\"C\" Name=\"fromFile\"/>");
    fwrite(xml.data(), 1, xml.size(), file);
    fclose(file);
    EXPECT_EQ(m_Factory->LoadSkins(W(path.c_str())), S_OK);
    EXPECT_TRUE(m_Factory->FindControlDescriptor(W(L"fromFile")));
    // Reopening with "wb" empties the file, and an empty document fails the load.
    file = _wfopen(path.c_str(), L"wb");
    fclose(file);
    EXPECT_EQ(m_Factory->LoadSkins(W(path.c_str())), E_FAIL);
    DeleteFileW(path.c_str());
    EXPECT_EQ(m_Factory->LoadSkins(W(path.c_str())), E_FAIL) << "a missing file";
}

// Builds a bare LControl under the given parent, applies the descriptor, marks it initialized, and
// returns the output reference.
RCPtr<LControl>& CreatePlain(RCPtr<LControl>& control, const RCPtr<LControl>& parent,
                             const ConstRCPtr<LControlDescriptor>& descriptor) {
    control = RCPtr<LControl>(new LControl(parent, descriptor->m_Name));
    control->ApplyDescriptor(descriptor);
    control->SetInitialized();
    return control;
}

// Leaves the control untouched; registered second, it shows that a later registration does not
// replace the first.
RCPtr<LControl>& CreateOther(RCPtr<LControl>& control, const RCPtr<LControl>&, const ConstRCPtr<LControlDescriptor>&) {
    return control;
}

TEST_F(Documents, TheFactoryCreatesControlsAndHandsOutTheirTables) {
    ASSERT_EQ(m_Factory->LoadStringTables(W(L"::sample strings.xml"), W(L"::FRAMEWORK_STRINGS"), 0x0409), S_OK);
    ASSERT_EQ(m_Factory->LoadSkins(W(L"::APP_SKINS_XML")), S_OK);
    LControlFactory::SetApplicationFactory(m_Factory.Get());
    // The class has no create function yet, so the lookup throws with its location text.
    try {
        m_Factory->GetControlCreateFunction(W(L"Framework.Label"));
        ADD_FAILURE() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Runtime Error : TS::LControlFactory::GetControlCreateFunction : ControlBase\\ControlFactory : "
                     "Line 50");
    }
    EXPECT_EQ(m_Factory->RegisterControlCreateFunction(W(L"ControlPanel.MainControl"), &CreatePlain), S_OK);
    EXPECT_EQ(m_Factory->RegisterControlCreateFunction(W(L"ControlPanel.MainControl"), &CreateOther), S_OK);
    // A null function is refused with E_INVALIDARG.
    EXPECT_EQ(m_Factory->RegisterControlCreateFunction(W(L"Framework.Label"), nullptr), E_INVALIDARG);
    EXPECT_EQ(m_Factory->GetControlCreateFunction(W(L"ControlPanel.MainControl")), &CreatePlain)
        << "the first registration stays";

    RCPtr<LControl> main;
    // mainControl is created with a null parent, through the function registered for its class.
    m_Factory->CreateControlByName(main, W(L"mainControl"), nullptr);
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->IsVisible());
    EXPECT_EQ(TopLevel(L"mainControl").m_CreateFunction, &CreatePlain) << "cached in the descriptor";
    EXPECT_EQ(Text(main->GetStringTable(), L"LABEL"), W(L"Vantor DJ Selkie")) << "key VantorDJSelkie|mainControl";
    RCPtr<LStringTable> child = m_Factory->GetControlStringTable(main, W(L"second"));
    EXPECT_FALSE(child) << "mainControl's class names no table for it";
    // A control built directly, with no descriptor applied yet.
    RCPtr<LControl> label(new LControl(RCPtr<LControl>(), W(L"label")));
    RCPtr<LControlDescriptor> labelDescriptor(new LControlDescriptor(W(L"Framework.Label"), W(L"label"), nullptr));
    EXPECT_FALSE(m_Factory->GetControlStringTable(label, W(L"second"))) << "a parent without descriptor";
    label->ApplyDescriptor(labelDescriptor);
    // Once it has the Framework.Label descriptor, label gets a table for its child second.
    EXPECT_EQ(Text(m_Factory->GetControlStringTable(label, W(L"second")), L"LABEL"), W(L"Zweite & Gr\u00f6\u00dfe"));
    // Each call returns a new copy, so changes to one never reach another caller.
    RCPtr<LStringTable> one = m_Factory->GetFrameworkStringTable();
    RCPtr<LStringTable> two = m_Factory->GetFrameworkStringTable();
    EXPECT_NE(one.Get(), two.Get());
    one->SetEntry(W(L"GL_ERROR_CAPTION"), W(L"changed"));
    EXPECT_EQ(Text(two, L"GL_ERROR_CAPTION"), W(L"OpenGL Error")) << "private copies";

    RCPtr<LControl> none;
    // An unknown name creates nothing and returns false.
    EXPECT_FALSE(m_Factory->CreateControlByName(none, W(L"nothing"), nullptr));
    // Fails for label, whose descriptor was built by hand, and succeeds for main, created from a
    // loaded descriptor.
    EXPECT_EQ(m_Factory->ApplySkinToControl(label), E_FAIL);
    EXPECT_EQ(m_Factory->ApplySkinToControl(main), S_OK);
    RCPtr<LControlDescriptor> clone;
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    // The clone takes the new name and the given layout object and keeps the three children; the
    // original keeps its name.
    m_Factory->CloneControlDescriptor(clone, m_Factory->FindControlDescriptor(W(L"mainControl")), layout,
                                      W(L"ItemControl1"));
    EXPECT_EQ(clone->m_Name, W(L"ItemControl1"));
    EXPECT_EQ(clone->m_Layout.Get(), layout.Get());
    EXPECT_EQ(clone->m_Children.GetCount(), 3u);
    EXPECT_EQ(TopLevel(L"mainControl").m_Name, W(L"mainControl"));
    // Detaches main before the test ends.
    main->Detach();
}

TEST(Descriptors, AxisRulesClonesAndEquality) {
    LLayoutDescriptor layout;
    layout.m_XPositionAbs = 3;
    layout.m_YIsDocked = true;
    layout.m_YSizeControlName = W(L"s");
    layout.m_LayoutOrder = 5;
    PositionRule position;
    position.m_Abs = 42;
    SizeRule size;
    size.m_Rel = 0.25f;
    // Axis 2 is out of range; on failure the output rules keep their values.
    EXPECT_EQ(layout.GetAxisRules(2, position, size), E_INVALIDARG);
    EXPECT_EQ(position.m_Abs, 42.0) << "nothing copied";
    EXPECT_EQ(size.m_Rel, 0.25f);
    SizeLimitRule minimum, maximum;
    EXPECT_EQ(layout.SetAxisSizeLimits(-1, minimum, maximum), E_INVALIDARG);
    // Axis 1 gives the Y rules, so the docked flag set on Y shows up in position.
    ASSERT_EQ(layout.GetAxisRules(1, position, size), S_OK);
    EXPECT_TRUE(position.m_Docked);

    // Changes to the clone must not reach the original, including its names.
    RCPtr<LLayoutDescriptor> clone = layout.Clone();
    clone->m_YIsDocked = false;
    clone->m_YSizeControlName = W(L"t");
    EXPECT_TRUE(layout.m_YIsDocked) << "clones are independent";
    EXPECT_EQ(layout.m_YSizeControlName, W(L"s"));
    EXPECT_EQ(clone->m_LayoutOrder, 5);

    PositionRule a, b;
    a.m_ControlName = W(L"x");
    // A control name counts in equality only when the reference is PositionControl.
    EXPECT_TRUE(a == b) << "names count only for a named sibling";
    a.m_Reference = b.m_Reference = PositionControl;
    EXPECT_FALSE(a == b);
    SizeRule c, d;
    c.m_ControlName = W(L"x");
    c.m_Reference = d.m_Reference = SizeControl;
    // For SizeControl the names count, and after that m_Abs does too.
    EXPECT_TRUE(c != d);
    d.m_ControlName = W(L"x");
    d.m_Abs = 1;
    EXPECT_TRUE(c != d);
}

TEST(StringTables, EntriesWithAPrefixInIdentifierOrder) {
    RCPtr<LStringTable> held(new LStringTable(LStringTable::Entries{
        {W(L"ITEM.B"), W(L"b")}, {W(L"ITEM.A"), W(L"a")}, {W(L"ITEM"), W(L"short")}, {W(L"LABEL"), W(L"label")}}));
    LStringTable& table = *held;
    Array<LStringTable::Entry> entries;
    // A stale entry shows that the array is emptied before it is filled.
    entries.Append(LStringTable::Entry{W(L"stale"), W()});
    // Only keys that begin with ITEM. are returned, sorted by key: ITEM and LABEL are left out,
    // and ITEM.A comes before ITEM.B.
    ASSERT_EQ(table.GetEntriesWithPrefix(W(L"ITEM."), entries), S_OK);
    ASSERT_EQ(entries.GetCount(), 2u);
    EXPECT_EQ(entries.GetAtConst(0)->m_Key, W(L"ITEM.A"));
    EXPECT_EQ(entries.GetAtConst(1)->m_Value, W(L"b"));
    // S_FALSE for replacing an existing key; an empty key is refused.
    EXPECT_EQ(table.SetEntry(W(L"LABEL"), W(L"new")), S_FALSE);
    EXPECT_EQ(table.SetEntry(W(), W(L"x")), E_INVALIDARG);
    W text;
    EXPECT_TRUE(table.GetString(L"LABEL", text));
    EXPECT_EQ(text, W(L"new"));
}

TEST(StringTables, AnArrayThatCannotTakeTheEntriesIsAFailure) {
    RCPtr<LStringTable> held(new LStringTable(LStringTable::Entries{
        {W(L"ITEM.B"), W(L"b")}, {W(L"ITEM.A"), W(L"a")}, {W(L"ITEM.C"), W(L"c")}, {W(L"LABEL"), W(L"label")}}));
    const W prefix(L"ITEM.");
    const struct {
        const char* name;
        std::function<TSRESULT(IArray<LStringTable::Entry>&)> get;
        uint32_t count;
    } cases[] = {
        {"all", [&](IArray<LStringTable::Entry>& e) { return held->GetAllEntries(e); }, 4},
        {"with a prefix", [&](IArray<LStringTable::Entry>& e) { return held->GetEntriesWithPrefix(prefix, e); }, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A first run with no limit measures how many program-heap blocks the call takes.
        int64_t needed = 0;
        {
            Array<LStringTable::Entry> entries;
            g_NewTaken = 0;
            ASSERT_EQ(c.get(entries), S_OK);
            needed = g_NewTaken;
            ASSERT_EQ(entries.GetCount(), c.count);
        }
        ASSERT_GT(needed, 0);
        // Each block of the program's heap refused in turn, and all after it: never a part
        // taken for all.
        for (int64_t allowed = 0; allowed < needed; ++allowed) {
            SCOPED_TRACE(allowed);
            Array<LStringTable::Entry> entries;
            g_NewAllowance = allowed;
            TSRESULT result = S_OK;
            bool escaped = false;
            try {
                result = c.get(entries);
            } catch (const std::bad_alloc&) {
                escaped = true;
            }
            // The limit is lifted before the expectations, so gtest's own allocations are never
            // refused.
            g_NewAllowance = -1;
            EXPECT_FALSE(escaped) << "std::bad_alloc left the table";
            // A refusal the sort can do without (its scratch buffer) costs nothing.
            EXPECT_TRUE((result == S_OK && entries.GetCount() == c.count) ||
                        (result == E_OUTOFMEMORY && entries.GetCount() == 0))
                << result << " with " << entries.GetCount() << " entries";
        }
    }
}

}  // namespace
}  // namespace TS
