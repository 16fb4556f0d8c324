// The OpenGL renderer through the recording GL fake and the scripted WGL: what it
// issues, caches and presents, and each way its construction can fail.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "ControlBase/ControlFactory.h"
#include "ControlBase/fake/FakeDocuments.h"
#include "ControlBase/StringTable.h"
#include "GLFake.h"
#include "ObjectBase/TestSupport.h"
#include "Renderer/Font.h"
#include "Renderer/FontRenderer/FontTestSupport.h"
#include "Renderer/OpenGL/GLErrorTexts.h"
#include "Renderer/OpenGL/GLRenderer.h"
#include "Renderer/OpenGL/GLTestSupport.h"

namespace TS {
namespace {

// Untitled STATIC windows of this process: other test programs share the
// desktop and may have their own.
int OwnHiddenWindows() {
    // The count travels through the LPARAM because the callback is a lambda without captures,
    // turned into a plain function pointer for EnumWindows.
    struct Search {
        int m_Count = 0;
    } search;
    // EnumWindows visits the top-level windows only; the callback returns TRUE every time, so the
    // whole list is walked and every match is counted.
    EnumWindows(
        [](HWND window, LPARAM context) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            // A class name longer than the buffer is cut short by GetClassNameW, and so it can
            // never compare equal to STATIC.
            wchar_t className[16] = {};
            GetClassNameW(window, className, 16);
            // The class name is compared without regard to case, and only windows without a title
            // count, so a labelled STATIC window of this process is not taken for a hidden one.
            if (process == GetCurrentProcessId() && lstrcmpiW(className, L"STATIC") == 0 &&
                GetWindowTextLengthW(window) == 0) {
                ++reinterpret_cast<Search*>(context)->m_Count;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.m_Count;
}

using test::Color;
using W = StringT<wchar_t, char>;
using glfake::Count;
using glfake::Wgl;

// The client size of the test window; the expected viewport, ortho, copy and scissor values below
// are built from these 100 by 60 pixels.
constexpr long kWidth = 100;
constexpr long kHeight = 60;

// The framework string table, in English, from the framework's string document.
RCPtr<LStringTable> EnglishTexts() {
    // The framework's string document is read from a TSXML resource of the test program; when it
    // is missing, a null table is returned and SetUp stores null in the services.
    HRSRC found = FindResourceW(nullptr, L"FRAMEWORK_STRINGS", L"TSXML");
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    if (loaded == nullptr)
        return RCPtr<LStringTable>();
    // The resource bytes are copied with their length from SizeofResource, so the text does not
    // have to end in a terminator.
    fake::SetDocument(W(L"framework"),
                      std::string(static_cast<const char*>(LockResource(loaded)), SizeofResource(nullptr, found)));
    // LoadStringTables takes an application document as well as the framework one, so an empty
    // application table named Test is supplied.
    fake::SetDocument(W(L"application"), fake::StringTableDocument(L"|Test", {}));
    RCPtr<LControlFactory> factory(new LControlFactory(W(L"Test")));
    EXPECT_EQ(factory->LoadStringTables(W(L"application"), W(L"framework"), 0x0409), S_OK);
    // The fake documents are cleared before returning, so no later test sees them; the factory has
    // loaded both tables by then.
    fake::ClearDocuments();
    return factory->GetFrameworkStringTable();
}

// Points are appended in the order given, which is the order the renderer draws them in.
void SetPoints(PolylineT<float>& shape, std::initializer_list<PointT<float>> points) {
    for (const PointT<float>& p : points)
        shape.Append(p);
}

// UTF-8 text for gtest failure messages, which print narrow strings.
std::string Text(const W& text) {
    return text.ToUtf8().GetData();
}

class GLFakeTest : public ::testing::Test {
protected:
    // Both fakes are reset before each test so that recorded calls, scripted results and boxes
    // from an earlier test cannot leak in.
    void SetUp() override {
        glfake::Reset();
        glfake::ResetWgl();
        m_Strings = EnglishTexts();
        m_Services.m_Strings = m_Strings.Get();
        m_Window = test::CreateOwnDCWindow(kWidth, kHeight, false);
        ASSERT_NE(m_Window, nullptr);
    }
    // The context and then the renderer are released before the window is destroyed; dropping the
    // renderer deletes its WGL context, as the first construction test checks.
    void TearDown() override {
        m_Context = RCPtr<LRenderContextInfo>();
        m_Renderer = RCPtr<LGLRenderer>();
        DestroyWindow(m_Window);
    }
    // Builds a renderer and a context for the whole client rectangle, then clears both logs so a
    // test sees only what happens after setup.
    void Make() {
        m_Renderer = RCPtr<LGLRenderer>(new LGLRenderer(ConstRCPtr<LFontRenderer>(), m_Window));
        ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, m_Window, m_Context), S_OK);
        glfake::Log().clear();
        Wgl().m_Calls.clear();
    }
    // An ASSERT in this helper returns from the helper alone, so the test goes on after a failed
    // BeginPaint or EndPaint.
    void Paint(const std::function<void()>& draw) {
        ASSERT_EQ(m_Renderer->BeginPaint(m_Context), S_OK);
        draw();
        ASSERT_EQ(m_Renderer->EndPaint(m_Context), S_OK);
    }
    // The log of one paint of draw, from after BeginPaint to before EndPaint.
    std::vector<std::string> Issued(const std::function<void()>& draw) {
        std::vector<std::string> issued;
        // The log is cleared inside the paint to drop what BeginPaint issued, and copied before
        // EndPaint so the presenting calls are not included.
        Paint([&] {
            glfake::Log().clear();
            draw();
            issued = glfake::Log();
        });
        return issued;
    }
    // Counts lines that start with prefix: "glNewList" matches "glNewList(2,…)", and a line
    // shorter than the prefix never matches.
    static int CountIn(const std::vector<std::string>& log, const std::string& prefix) {
        int n = 0;
        for (const std::string& line : log)
            n += line.compare(0, prefix.size(), prefix) == 0;
        return n;
    }

    test::Services m_Services;
    RCPtr<LStringTable> m_Strings;
    HWND m_Window = nullptr;
    RCPtr<LGLRenderer> m_Renderer;
    RCPtr<LRenderContextInfo> m_Context;
};

// ------------------------------------------------------------------ construction

TEST_F(GLFakeTest, ASwapCopyFormatIsKeptWithoutAskingTheExtension) {
    // With the default script the first format is kept and the extension is never asked; the
    // context is made current once for its setup and released again.
    m_Renderer = RCPtr<LGLRenderer>(new LGLRenderer(ConstRCPtr<LFontRenderer>(), m_Window));
    EXPECT_EQ(Wgl().m_Calls, (std::vector<std::string>{"ChoosePixelFormat(0x425)", "SetPixelFormat(3)",
                                                       "CreateContext=1", "MakeCurrent(1)", "MakeCurrent(0)"}));
    EXPECT_TRUE(m_Renderer->IsDoubleBuffered());
    EXPECT_TRUE(m_Renderer->SwapCopies());
    EXPECT_EQ(m_Renderer->GetPixelFormat(), 3);
    // Type 0 is the OpenGL back-end's renderer type.
    EXPECT_EQ(m_Renderer->GetRendererType(), 0);
    EXPECT_TRUE(Wgl().m_Boxes.empty());
    // The window gets the renderer's format, and the context its initial state.
    ASSERT_EQ(m_Renderer->InitRenderContextInfo({0, 0, kWidth, kHeight}, m_Window, m_Context), S_OK);
    // The first five calls are the construction's, so these are the first two calls made by
    // InitRenderContextInfo.
    EXPECT_EQ(Wgl().m_Calls[5], "SetPixelFormat(3)");
    EXPECT_EQ(Wgl().m_Calls[6], "MakeCurrent(1)");
    // This state is issued once, when the new context is first made current.
    EXPECT_EQ(Count("glAlphaFunc(0x204,0.00392157)"), 1);
    EXPECT_EQ(Wgl().m_Calls.back(), "MakeCurrent(0)");
    m_Renderer = RCPtr<LGLRenderer>();
    // Releasing the last reference destroys the renderer, and its context 1 is deleted as its last
    // WGL call.
    EXPECT_EQ(Wgl().m_Calls.back(), "DeleteContext(1)");
}

// Every case marks format 3 with the given flags and then scripts one change; a replaced format
// means the renderer took the format chosen through the extension and made a second context for
// it.
TEST_F(GLFakeTest, TheExtensionsChoiceReplacesAFirstFormatWithoutSwapCopy) {
    struct Case {
        const char* m_What;
        std::function<void()> m_Script;
        bool m_Replaced;
        bool m_Box;
    };
    const Case cases[] = {
        {"composition", [] {}, true, false},
        {"no extension string", [] { Wgl().m_HasExtensionsString = false; }, false, true},
        {"extension not offered", [] { Wgl().m_Extensions = "WGL_ARB_pixel_format_float"; }, false, false},
        {"no choice function", [] { Wgl().m_HasChoosePixelFormat = false; }, false, false},
        {"choice fails", [] { Wgl().m_ChooseResult = FALSE; }, false, false},
        {"no format chosen", [] { Wgl().m_ArbFormats.clear(); }, false, false},
        {"a generic format", [] { Wgl().m_FormatFlags[7] = 0x465; }, false, false},
        {"0x8465 at 14 counts as accelerated",
         [] {
             Wgl().m_ArbFormats = {14};
             Wgl().m_FormatFlags[14] = 0x8465;
         },
         true, false},
        {"0x8465 elsewhere is generic",
         [] {
             Wgl().m_ArbFormats = {13};
             Wgl().m_FormatFlags[13] = 0x8465;
         },
         false, false},
        {"no context for it",
         [] {
             Wgl().m_CreateContextResults = {true, false};
         },
         false, false},
    };
    for (const Case& c : cases) {
        glfake::ResetWgl();
        Wgl().m_FormatFlags[3] = 0x8425;  // supports composition: swapping may not copy
        c.m_Script();
        m_Renderer = RCPtr<LGLRenderer>(new LGLRenderer(ConstRCPtr<LFontRenderer>(), m_Window));
        // The expected format is the first one the script offers; when the script offers none, the
        // case is not replaced and 3 is expected instead.
        const int format = Wgl().m_ArbFormats.empty() ? 0 : Wgl().m_ArbFormats[0];
        EXPECT_EQ(m_Renderer->GetPixelFormat(), c.m_Replaced ? format : 3) << c.m_What;
        EXPECT_EQ(m_Renderer->SwapCopies(), c.m_Replaced) << c.m_What;
        // A handle of 2 marks a second context, made for the replacing format; 1 means the first
        // context was kept.
        EXPECT_EQ(intptr_t(m_Renderer->GetRenderingContext()), c.m_Replaced ? 2 : 1) << c.m_What;
        // Only a missing extension string shows a box; every other refusal falls back to format 3
        // without one.
        EXPECT_EQ(Wgl().m_Boxes.size(), c.m_Box ? 1u : 0u) << c.m_What;
        // The renderer is dropped before the next case so each case constructs against a freshly
        // reset script.
        m_Renderer = RCPtr<LGLRenderer>();
    }
}

TEST_F(GLFakeTest, EachConstructionFailureShowsItsBoxAndThrows) {
    // Every construction failure throws a runtime error with this fixed text, followed by a tag
    // that tells each failing step apart.
    const std::string prefix = "Runtime Error : TS::LGLRenderer::LGLRenderer : Renderer\\OpenGL\\GLRenderer : Line ";
    const struct {
        std::function<void()> m_Script;
        const char* m_Line;
        const wchar_t* m_Message;  // null: no box
    } cases[] = {
        {[] { Wgl().m_ChosenFormat = 0; }, "264", L"ChoosePixelFormat failed."},
        {[] { Wgl().m_HiddenWindowResult = FALSE; }, "276", nullptr},
        {[] { Wgl().m_SetPixelFormatResults = {FALSE}; }, "287", L"SetPixelFormat failed."},
        {[] { Wgl().m_CreateContextResults = {false}; }, "297", L"wglCreateContext failed."},
        {[] {
             Wgl().m_FormatFlags[3] = 0x8425;
             Wgl().m_SetPixelFormatResults = {TRUE, FALSE};
         },
         "372", L"SetPixelFormat failed."},
    };
    // The driver-update text is appended to every message shown in a construction box.
    W updateText;
    ASSERT_TRUE(m_Strings->GetString(kGLErrorUpdateDriver, updateText));
    const std::wstring update = updateText.GetData();
    for (const auto& c : cases) {
        glfake::ResetWgl();
        c.m_Script();
        // The renderer lives on the stack inside the lambda; its construction throws in every
        // case, so it is never finished.
        EXPECT_EQ(ThrownText([&] { LGLRenderer renderer(ConstRCPtr<LFontRenderer>(), m_Window); }), prefix + c.m_Line);
        // A failed hidden window throws without a box; nothing else is checked for it.
        if (!c.m_Message) {
            EXPECT_TRUE(Wgl().m_Boxes.empty()) << c.m_Line;
            continue;
        }
        ASSERT_EQ(Wgl().m_Boxes.size(), 1u) << c.m_Line;
        EXPECT_EQ(Wgl().m_Boxes[0].m_Text, c.m_Message + update) << c.m_Line;
        EXPECT_EQ(Wgl().m_Boxes[0].m_Caption, L"OpenGL Error");
        EXPECT_EQ(Wgl().m_Boxes[0].m_Type, UINT(MB_OK | MB_ICONEXCLAMATION));
        // A context made before the failure is not left behind.
        EXPECT_EQ(Wgl().m_Current, nullptr) << c.m_Line;
        // In this case the second SetPixelFormat fails after a context was made, so that context
        // must be deleted as the last call.
        if (std::string(c.m_Line) == "372") {
            EXPECT_EQ(Wgl().m_Calls.back(), "DeleteContext(1)");
        }
    }
    // The hidden window is gone on every way out.
    EXPECT_EQ(OwnHiddenWindows(), 0);
}

// Construction succeeds; the scripted refusal is met only when the window is given the renderer's
// format in InitRenderContextInfo.
TEST_F(GLFakeTest, AWindowThatRefusesThePixelFormat) {
    Make();
    Wgl().m_SetPixelFormatResults = {FALSE};
    RCPtr<LRenderContextInfo> context;
    EXPECT_EQ(ThrownText([&] {
                  m_Renderer->InitRenderContextInfo({0, 0, 10, 10}, m_Window, context);
              }),
              "Runtime Error : TS::LGLRenderer::InitRenderContextInfo : Renderer\\OpenGL\\GLRenderer : Line 461");
    EXPECT_TRUE(context) << "the new context is already handed out";
    EXPECT_EQ(Wgl().m_Boxes.size(), 1u);
    // Without any strings the box's parts are empty.
    m_Services.m_Strings = nullptr;
    // Scripted results are used up as they are returned, so the refusal is scripted again for the
    // second call.
    Wgl().m_SetPixelFormatResults = {FALSE};
    EXPECT_THROW(m_Renderer->InitRenderContextInfo({0, 0, 10, 10}, m_Window, context), std::runtime_error);
    // With no string table in the services the box is still shown, with empty text and caption.
    EXPECT_EQ(Wgl().m_Boxes.back().m_Text, L"");
    EXPECT_EQ(Wgl().m_Boxes.back().m_Caption, L"");
}

// Making the context current fails in BeginPaint; the error is shown in a box, but the paint still
// goes on and the fill still issues its glBegin.
TEST_F(GLFakeTest, AFailedMakeCurrentShowsTheFormattedBoxAndPaintingGoesOn) {
    Make();
    Wgl().m_MakeCurrentResult = FALSE;
    Wgl().m_LastError = ERROR_INVALID_HANDLE;
    Paint([&] { m_Renderer->FillRect({0, 0, 5, 5}, Color(0xFFFF0000)); });
    ASSERT_EQ(Wgl().m_Boxes.size(), 1u);
    const std::wstring& text = Wgl().m_Boxes[0].m_Text;
    // 36 characters is the length of the fixed part of the message with error code 6 filled in.
    EXPECT_EQ(text.compare(0, 36, L"wglMakeCurrent failed with error 6: "), 0) << Text(W(text.c_str()));
    EXPECT_GT(text.size(), 40u) << "the system's text follows";
    // 179 characters is the most FormatGLErrorText returns, as the last check of the next test
    // shows.
    EXPECT_LE(text.size(), 179u);
    EXPECT_NE(text.find(L".Updating your video card"), std::wstring::npos);
    // Unlike the construction boxes, this one has no exclamation icon.
    EXPECT_EQ(Wgl().m_Boxes[0].m_Type, UINT(MB_OK));
    EXPECT_EQ(Count("glBegin"), 1);
}

// Only the first %d and the first %s are filled in; every other percent sequence, a later %d or %s
// included, is copied as it stands.
TEST(GLErrorText, TokensAreFilledInEitherOrderAndNothingElseIsAFormat) {
    const struct {
        const wchar_t* m_Format;
        const wchar_t* m_Text;
    } cases[] = {
        {L"failed with error %d: %s.", L"failed with error 6: bad."},
        {L"%s (%d)", L"bad (6)"},
        {L"no tokens", L"no tokens"},
        {L"%x %n %% %d %d %s %s", L"%x %n %% 6 %d bad %s"},
        {L"%", L"%"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormatGLErrorText(c.m_Format, 6, L"bad"), c.m_Text) << Text(W(c.m_Format));
    // A 300-character format comes back cut to 179 characters.
    EXPECT_EQ(FormatGLErrorText(std::wstring(300, L'x'), 6, L"").size(), 179u);
}

// ---------------------------------------------------------------------- painting

TEST_F(GLFakeTest, PresentingFollowsThePixelFormat) {
    // Each case gives format 3 the listed flags and removes the extension's choice function, so
    // format 3 is kept and its flags alone pick how a paint is presented.
    const struct {
        DWORD m_Flags;
        const char* m_Present;
    } cases[] = {{0x425, "SwapLayerBuffers"}, {0x8425, "glCopyPixels"}, {0x424, "glFlush"}};
    for (const auto& c : cases) {
        glfake::ResetWgl();
        Wgl().m_FormatFlags[3] = c.m_Flags;
        Wgl().m_HasChoosePixelFormat = false;
        Make();
        Paint([] {});
        // The copy covers the whole 100 by 60 viewport from its origin.
        EXPECT_EQ(Count("glCopyPixels(0,0,100,60,0x1800)"), std::string(c.m_Present) == "glCopyPixels") << c.m_Flags;
        EXPECT_EQ(CountIn(Wgl().m_Calls, "SwapLayerBuffers"), std::string(c.m_Present) == "SwapLayerBuffers")
            << c.m_Flags;
        // glFlush ends every paint that is not presented by SwapLayerBuffers.
        EXPECT_EQ(Count("glFlush"), std::string(c.m_Present) != "SwapLayerBuffers") << c.m_Flags;
        // The context is released at the end of each paint, whichever way it was presented.
        EXPECT_EQ(Wgl().m_Calls.back(), "MakeCurrent(0)");
    }
    // The viewport follows the client rectangle: one unit per pixel, y downwards.
    EXPECT_EQ(Count("glViewport(0,0,100,60)"), 1);
    EXPECT_EQ(Count("gluOrtho2D(0,100,60,0)"), 1);
    // The client rectangle is read again at the next BeginPaint, giving the 80 by 50 projection
    // without a new context.
    m_Context->SetClientRect({0, 0, 80, 50});
    Paint([] {});
    EXPECT_EQ(Count("gluOrtho2D(0,80,50,0)"), 1);
    // Another back-end's context is refused.
    RCPtr<LRenderContextInfo> other(new LRenderContextInfo({0, 0, 1, 1}, m_Window));
    EXPECT_EQ(m_Renderer->BeginPaint(other), E_INVALIDARG);
    EXPECT_EQ(m_Renderer->EndPaint(other), E_INVALIDARG);
}

TEST_F(GLFakeTest, ScissorBoxes) {
    // For a 100 by 60 viewport: clip {10,10,20,30} at origin (0,0) gives y = 60 - (10 + 30) = 20;
    // at origin (5,4) x = 15 and y = 60 - (14 + 30) = 16; a clip with width 0, or lying wholly
    // left of the viewport, gives the empty box {100,0,1,1}.
    const struct {
        PointT<double> m_Origin;
        RectT<double> m_Clip;
        GLScissorBox m_Box;
    } cases[] = {
        {{0, 0}, {10, 10, 20, 30}, {10, 20, 20, 30}},  {{5, 4}, {10, 10, 20, 30}, {15, 16, 20, 30}},
        {{0, 0}, {10, 10, 0, 30}, {100, 0, 1, 1}},     // nothing to draw: right of the viewport
        {{0, 0}, {-5, 10, 20, 30}, {0, 20, 15, 30}},   // cut at the left edge
        {{0, 0}, {10, 40, 20, 30}, {10, 0, 20, 20}},   // cut at the lower edge
        {{0, 0}, {90, -10, 50, 80}, {90, 0, 50, 70}},  // not cut at the right or top
        {{0, 0}, {0.5, 0, 19.5, 10}, {1, 50, 20, 10}}, {{0, 0}, {-30, 0, 20, 10}, {100, 0, 1, 1}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ScissorBoxFor(c.m_Origin, c.m_Clip, {0, 0, 100, 60}), c.m_Box) << c.m_Clip.m_X << "," << c.m_Clip.m_Y;
}

TEST_F(GLFakeTest, ExtensionsCountOnlyAsWholeWords) {
    const struct {
        const char* m_List;
        const char* m_Name;
        bool m_Has;
    } cases[] = {
        {"WGL_ARB_pixel_format", "WGL_ARB_pixel_format", true},
        {"A WGL_ARB_pixel_format B", "WGL_ARB_pixel_format", true},
        {"WGL_ARB_pixel_format_float", "WGL_ARB_pixel_format", false},
        {"XWGL_ARB_pixel_format", "WGL_ARB_pixel_format", false},
        {"WGL_ARB_pixel_format_float WGL_ARB_pixel_format", "WGL_ARB_pixel_format", true},
        // The search starts again right behind a rejected occurrence.
        {"WGL_ARB_pixel_formatWGL_ARB_pixel_format", "WGL_ARB_pixel_format", true},
        {"", "WGL_ARB_pixel_format", false},
        {nullptr, "WGL_ARB_pixel_format", false},
    };
    // A null list is treated like an empty one and contains nothing.
    for (const auto& c : cases)
        EXPECT_EQ(ExtensionListHas(c.m_List, c.m_Name), c.m_Has) << (c.m_List ? c.m_List : "(null)");
    // An empty name and a name with a space are refused without showing a box.
    for (const char* bad : {"", "WGL_ARB pixel"})
        EXPECT_FALSE(HasWglExtension(nullptr, bad));
    EXPECT_TRUE(Wgl().m_Boxes.empty());
}

// A cacheable shape compiles into a display list on its first draw, replays it while unchanged,
// and gets a new list after SetChanged.
TEST_F(GLFakeTest, CacheableShapesCompileOnceAndRecompileWhenChanged) {
    Make();
    PolylineT<float> shape;
    SetPoints(shape, {{0, 0}, {10, 0}, {10, 10}});
    std::vector<std::string> first = Issued([&] {
        m_Renderer->DrawPolyline(shape, Color(0xFF000000), {1, 2}, {1, 1}, true);
    });
    // The first paint compiles list 1 and then calls it, so the shape shows in the same paint.
    EXPECT_EQ(CountIn(first, "glNewList"), 1);
    EXPECT_EQ(CountIn(first, "glDrawArrays(3,0,3)"), 1);
    EXPECT_EQ(CountIn(first, "glEndList"), 1);
    EXPECT_EQ(CountIn(first, "glCallList"), 1) << "the new list also shows in this paint";
    EXPECT_EQ(CountIn(first, "glTranslated(1,2,0)"), 1);

    std::vector<std::string> second = Issued([&] {
        m_Renderer->DrawPolyline(shape, Color(0xFF000000), {1, 2}, {1, 1}, true);
    });
    // The unchanged shape replays list 1 and issues no vertex data.
    EXPECT_EQ(CountIn(second, "glNewList"), 0);
    EXPECT_EQ(CountIn(second, "glDrawArrays"), 0);
    EXPECT_EQ(CountIn(second, "glCallList(1)"), 1);

    // SetChanged makes the cached list stale: list 1 is deleted and list 2 compiled in its place.
    shape.SetChanged();
    std::vector<std::string> third = Issued([&] {
        m_Renderer->DrawPolyline(shape, Color(0xFF000000), {1, 2}, {1, 1}, true);
    });
    EXPECT_EQ(CountIn(third, "glDeleteLists(1,1)"), 1);
    EXPECT_EQ(CountIn(third, "glNewList(2"), 1);

    // Drawn without caching, the shape leaves the cache.
    std::vector<std::string> direct = Issued([&] {
        // A draw without caching deletes the shape's list 2 and sends the vertices directly.
        m_Renderer->DrawPolyline(shape, Color(0xFF000000), {1, 2}, {1, 1}, false);
    });
    EXPECT_EQ(CountIn(direct, "glDeleteLists(2,1)"), 1);
    EXPECT_EQ(CountIn(direct, "glDrawArrays"), 1);
    EXPECT_EQ(CountIn(direct, "glNewList"), 0);
}

// DrawPolygon and FillPolygon of one shape are partners: a change seen by either drops both lists.
TEST_F(GLFakeTest, PolygonOutlinesAndFillsDropEachOthersLists) {
    Make();
    PolylineT<float> shape;
    SetPoints(shape, {{0, 0}, {10, 0}, {10, 10}});
    const auto outline = [&] {
        return Issued([&] { m_Renderer->DrawPolygon(shape, Color(0xFF0000FF), {0, 0}, {1, 1}, true); });
    };
    const auto fill = [&] {
        return Issued([&] { m_Renderer->FillPolygon(shape, Color(0xFF0000FF), {0, 0}, {1, 1}, true); });
    };
    // The outline is not closed: two segments from three points.
    std::vector<std::string> drawn = outline();
    // Three points give three vertices; no fourth vertex closes the outline.
    EXPECT_EQ(CountIn(drawn, "glVertex2f"), 3);
    // Fills go through the GLU tessellator, one vertex per point.
    EXPECT_EQ(CountIn(fill(), "gluTessVertex"), 3);
    // Both lists already exist from the two draws above, so nothing is compiled.
    EXPECT_EQ(CountIn(outline(), "glNewList"), 0);
    EXPECT_EQ(CountIn(fill(), "glNewList"), 0);

    // In each order, the first draw after the change deletes its own list and its partner's and
    // compiles anew; the partner then finds no list and compiles too.
    for (bool outlineFirst : {true, false}) {
        shape.SetChanged();
        std::vector<std::string> changed = outlineFirst ? outline() : fill();
        EXPECT_EQ(CountIn(changed, "glNewList"), 1);
        EXPECT_EQ(CountIn(changed, "glDeleteLists"), 2) << "its own list and its partner's";
        EXPECT_EQ(CountIn(outlineFirst ? fill() : outline(), "glNewList"), 1) << "the partner recompiles";
    }
    // A replayed outline sets its colour again before the list.
    drawn = outline();
    ASSERT_GE(drawn.size(), 2u);
    EXPECT_EQ(CountIn(drawn, "glColor4f(0,0,1,1)"), 2);
    // Non-cacheable draws remove the shape from both caches.
    std::vector<std::string> direct = Issued([&] {
        m_Renderer->FillPolygon(shape, Color(0xFF0000FF), {0, 0}, {1, 1}, false);
    });
    EXPECT_EQ(CountIn(direct, "glDeleteLists"), 2);
    EXPECT_EQ(CountIn(direct, "gluTessBeginPolygon"), 1);
}

// Segments and polylines are kept in separate caches that do not drop each other's lists: after
// the change the segments compile a new list, while the polyline replays its list 2, applying the
// scale (2,2).
TEST_F(GLFakeTest, LineSegmentsAndPolylinesOfOneShapeAreNotPartners) {
    Make();
    PolylineT<float> shape;
    SetPoints(shape, {{0, 0}, {10, 0}, {10, 10}, {0, 10}});
    const auto segments = [&] {
        return Issued([&] { m_Renderer->DrawLineSegments(shape, Color(0xFF000000), {0, 0}, {2, 2}, true); });
    };
    const auto polyline = [&] {
        return Issued([&] { m_Renderer->DrawPolyline(shape, Color(0xFF000000), {0, 0}, {2, 2}, true); });
    };
    EXPECT_EQ(CountIn(segments(), "glDrawArrays(1,0,4)"), 1);
    EXPECT_EQ(CountIn(polyline(), "glDrawArrays(3,0,4)"), 1);
    shape.SetChanged();
    EXPECT_EQ(CountIn(segments(), "glNewList"), 1);
    const std::vector<std::string> stale = polyline();
    EXPECT_EQ(CountIn(stale, "glNewList"), 0) << "the polyline replays its earlier list";
    EXPECT_EQ(CountIn(stale, "glCallList(2)"), 1);
    EXPECT_EQ(CountIn(stale, "glScalef(2,2,1)"), 1);
}

// The next list allocation is made to fail; the shape is then drawn directly and no entry is kept,
// so the next paint compiles a list and draws the vertices into it.
TEST_F(GLFakeTest, AListThatCannotBeMadeDrawsDirectlyAndIsMadeAgain) {
    Make();
    PolylineT<float> shape;
    SetPoints(shape, {{0, 0}, {10, 0}});
    glfake::FailNextGenLists();
    std::vector<std::string> first = Issued([&] {
        m_Renderer->DrawLineSegments(shape, Color(0xFF000000), {0, 0}, {1, 1}, true);
    });
    EXPECT_EQ(CountIn(first, "glNewList"), 0);
    EXPECT_EQ(CountIn(first, "glDrawArrays"), 1);
    std::vector<std::string> second = Issued([&] {
        m_Renderer->DrawLineSegments(shape, Color(0xFF000000), {0, 0}, {1, 1}, true);
    });
    EXPECT_EQ(CountIn(second, "glNewList"), 1);
    EXPECT_EQ(CountIn(second, "glDrawArrays"), 1);

    // A block made by Create has no lists until BeginList allocates it, so calling it before then
    // fails; the const_cast is needed because Create hands out a const pointer.
    ConstRCPtr<LGLDisplayList> list = LGLDisplayList::Create(1);
    EXPECT_EQ(list->CallLists(0, 1), E_FAIL);
    ASSERT_EQ(const_cast<LGLDisplayList&>(*list).BeginList(0), S_OK);
    const_cast<LGLDisplayList&>(*list).EndList();
    // Calling two lists from a block with a range of one is refused.
    EXPECT_EQ(list->CallLists(0, 2), E_INVALIDARG);
    EXPECT_EQ(list->CallLists(0, 1), S_OK);
}

TEST_F(GLFakeTest, ColourRectangleListsAreScaledRoundedAndCached) {
    Make();
    ColorRectListT<float> list;
    list.AddRect({1.25f, 0, 2, 3}, 0xFFFF0000);
    list.AddRect({0, 0, 1, 1}, 0x800000FF);
    list.SetScale(2, 0.5f);
    std::vector<std::string> drawn = Issued([&] { m_Renderer->DrawColorRectList(list, {10, 20}, true); });
    // The last rectangle first; 2.5 rounds to 3 and 1.5 to 2.
    const std::vector<std::string> quads{"glColor4fv(0,0,1,0.501961)", "glColor4fv(1,0,0,1)"};
    std::vector<std::string> colours;
    for (const std::string& line : drawn)
        if (line.compare(0, 10, "glColor4fv") == 0)
            colours.push_back(line);
    EXPECT_EQ(colours, quads);
    EXPECT_EQ(CountIn(drawn, "glVertex2d(3,0)"), 1);
    EXPECT_EQ(CountIn(drawn, "glVertex2d(7,2)"), 1);
    // The offset is applied as a translation around the list.
    EXPECT_EQ(CountIn(drawn, "glTranslated(10,20,0)"), 1);
    // The second draw replays the list and sends no vertices.
    EXPECT_EQ(CountIn(Issued([&] { m_Renderer->DrawColorRectList(list, {10, 20}, true); }), "glVertex2d"), 0);
    // The renderer's own origin is back at zero after the offset draw.
    EXPECT_EQ(m_Renderer->GetOrigin(), (PointT<double>{0, 0}));
}

// Purges run at paint 7201 and at paint 14402; an entry is dropped at a purge only when it was not
// looked up since the previous one, and the first purge drops nothing.
TEST_F(GLFakeTest, PurgesRunAtThe7201stAndEvery7201stPaintAfter) {
    Make();
    PolylineT<float> early;
    SetPoints(early, {{0, 0}, {1, 1}});
    PolylineT<float> late;
    SetPoints(late, {{0, 0}, {2, 2}});
    Paint([&] { m_Renderer->DrawLineSegments(early, Color(0xFF000000), {0, 0}, {1, 1}, true); });
    // Paints 2 through 7201; the log is cleared before each, so Count sees the last paint only,
    // the one that purged.
    for (uint32_t paint = 2; paint <= 7201; ++paint) {
        glfake::Log().clear();
        Paint([] {});
    }
    EXPECT_EQ(m_Renderer->GetPaintCount(), 7201u);
    EXPECT_EQ(glfake::Count("glDeleteLists"), 0) << "the first purge empties nothing";
    // Paint 7202 draws the late shape for the first time, so its list is compiled and counted as
    // looked up after the first purge.
    EXPECT_EQ(CountIn(Issued([&] {
                          m_Renderer->DrawLineSegments(late, Color(0xFF000000), {0, 0}, {1, 1}, true);
                      }),
                      "glNewList"),
              1);
    // Paints 7203 through 14401; the next paint, 14402, is the second purge.
    for (uint32_t paint = 7203; paint < 14402; ++paint) {
        glfake::Log().clear();
        Paint([] {});
    }
    glfake::Log().clear();
    Paint([] {});
    EXPECT_EQ(m_Renderer->GetPaintCount(), 14402u);
    // The early shape's list 1 is deleted, and the late shape's list, looked up at paint 7202, is
    // kept and replays without compiling at paint 14403.
    EXPECT_EQ(glfake::Count("glDeleteLists(1,1)"), 1) << "unused since the first purge";
    EXPECT_EQ(glfake::Count("glDeleteLists"), 1);
    EXPECT_EQ(CountIn(Issued([&] {
                          m_Renderer->DrawLineSegments(late, Color(0xFF000000), {0, 0}, {1, 1}, true);
                      }),
                      "glNewList"),
              0);
}

// ----------------------------------------------------------------------- bitmaps

TEST_F(GLFakeTest, BitmapsTileFromTheirSourceAndRefuseBadArguments) {
    // A 30 by 20 bitmap tiled into 70 by 30 gives columns at 0, 30 and 60 and rows at 0 and 20,
    // six whole quads with the last corner at (90,40).
    Make();
    const RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({30, 20}, Color(0xFFFF0000));
    std::vector<std::string> tiled = Issued([&] { m_Renderer->DrawBitmap(bitmap, {0, 0, 70, 30}, BitmapResizeTile); });
    std::vector<std::string> corners;
    for (const std::string& line : tiled) {
        if (line.compare(0, 10, "glVertex2f") == 0)
            corners.push_back(corners.size() % 4 == 0 ? line : "");
    }
    std::vector<std::string> starts;
    for (size_t i = 0; i < corners.size(); i += 4)
        starts.push_back(corners[i]);
    EXPECT_EQ(starts, (std::vector<std::string>{"glVertex2f(0,0)", "glVertex2f(0,20)", "glVertex2f(30,0)",
                                                "glVertex2f(30,20)", "glVertex2f(60,0)", "glVertex2f(60,20)"}));
    EXPECT_EQ(CountIn(tiled, "glVertex2f(90,40)"), 1);
    EXPECT_EQ(CountIn(tiled, "glTexCoord2f(0.9375,0.625)"), 6) << "30 x 20 in a 32 x 32 texture";
    EXPECT_EQ(CountIn(tiled, "glGenTextures"), 1);
    // A destination of exactly the bitmap's size takes a single quad of four vertices.
    EXPECT_EQ(CountIn(Issued([&] {
                          m_Renderer->DrawBitmap(bitmap, {0, 0, 30, 20}, BitmapResizeTile);
                      }),
                      "glVertex2f"),
              4)
        << "tiling into the bitmap's own size is one quad";
    // Centred, unscaled, beyond a smaller destination.
    EXPECT_EQ(CountIn(Issued([&] {
                          // The 30 by 20 bitmap centred on the 10 by 10 destination at (10,10)
                          // starts at x = 10 + (10 - 30) / 2 = 0 and y = 10 + (10 - 20) / 2 = 5.
                          m_Renderer->DrawBitmap(bitmap, {10, 10, 10, 10}, BitmapResizeCenter);
                      }),
                      "glVertex2f(0,5)"),
              1);
    // An image without pixels tiles nothing instead of looping.
    const RCPtr<LBitmap> empty(new LBitmap());
    EXPECT_EQ(CountIn(Issued([&] { m_Renderer->DrawBitmap(empty, {0, 0, 10, 10}, BitmapResizeTile); }), "glBegin"), 0);

    // Paints by hand here, since each draw throws and the paint must still be ended.
    ASSERT_EQ(m_Renderer->BeginPaint(m_Context), S_OK);
    EXPECT_EQ(ThrownText([&] {
                  // A null bitmap is rejected with E_INVALIDARG.
                  m_Renderer->DrawBitmap(ConstRCPtr<LBitmap>(), {0, 0, 1, 1}, 0);
              }),
              "Failed Result : TSRESULT = 80070057 : TS::LGLRenderer::DrawBitmap : Renderer\\OpenGL\\GLRenderer : "
              "Line 1401");
    EXPECT_EQ(ThrownText([&] {
                  // 3 is not one of the resize types the renderer accepts.
                  m_Renderer->DrawBitmap(bitmap, {0, 0, 10, 10}, 3);
              }),
              "Logic Error : Invalid ResizeType passed to DrawBitmap! : TS::LGLRenderer::DrawBitmap : "
              "Renderer\\OpenGL\\GLRenderer : Line 1453");
    ASSERT_EQ(m_Renderer->EndPaint(m_Context), S_OK);
}

// The 1000 by 60 bitmap needs a 1024 by 64 texture; with a limit of 256 the probe halves both
// sides until 256 by 16 fits, and the image is scaled down to that size.
TEST_F(GLFakeTest, ProbeSizeHalvesTexturesBeyondTheDriversLimit) {
    Make();
    glfake::SetMaxTextureSize(256);
    const RCPtr<LBitmap> bitmap = LBitmap::CreateFilledBitmap({1000, 60}, Color(0xFFFF0000));
    std::vector<std::string> drawn = Issued([&] {
        m_Renderer->DrawBitmap(bitmap, {0, 0, 100, 6}, BitmapResizeStretch);
    });
    // A refused proxy raises no error: only its reported size tells.
    EXPECT_EQ(CountIn(drawn, "glTexImage2D(proxy,0x8058,1024,64)"), 1);
    EXPECT_EQ(CountIn(drawn, "glTexImage2D(proxy,0x8058,512,32)"), 1);
    EXPECT_EQ(CountIn(drawn, "glTexImage2D(proxy,0x8058,256,16)"), 1);
    EXPECT_EQ(CountIn(drawn, "glTexImage2D(proxy"), 3) << "every attempt keeps the caller's format";
    EXPECT_EQ(CountIn(drawn, "glTexImage2D(0x8058,256,16,0x80e1)"), 1);
    EXPECT_EQ(CountIn(drawn, "gluScaleImage(1000,60,256,16)"), 1);
    // The bitmap's own rectangle still maps onto the whole reduced image.
    EXPECT_EQ(CountIn(drawn, "glTexCoord2f(1,1)"), 1);
}

TEST_F(GLFakeTest, AnEmptyTextChangesNothing) {
    Make();
    // An empty text issues no GL call at all, even with a null font and no font renderer.
    EXPECT_TRUE(Issued([&] { m_Renderer->DrawText(W(), ConstRCPtr<LFont>(), {1, 1}, Color(0xFF000000)); }).empty());
}

}  // namespace
}  // namespace TS
