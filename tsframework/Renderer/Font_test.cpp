/*
 * Checks the shared font list and its metrics. LFont::GetFont gives one object per description,
 * matching face names without regard to letter case, and a released font leaves the list. Metrics
 * are fetched lazily through the measurement renderer that the installed IRenderingServices hands
 * out. The fixture installs a TestApplication whose renderer answers every font with height 20,
 * ascent -15 and descent 5, and counts the calls. The renderer and the application's requests are
 * both counted, so the tests can show when metrics are cached and when they are asked for again.
 */
#include "Renderer/Font.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Renderer/D3D9Renderer.h"
#include "Renderer/RenderingServices.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// A measurement renderer that counts its calls and measures every font alike.
class CountingRenderer : public LD3D9Renderer {
public:
    // Counts each metrics request so the tests can tell a cached answer from a new measurement.
    TSRESULT GetFontMetrics(const ConstRCPtr<LFont>&, int& height, int& ascent, int& descent) const override {
        ++m_Calls;
        height = 20;
        ascent = -15;
        descent = 5;
        return S_OK;
    }
    mutable int m_Calls = 0;
};

// The application's side: hands out the renderer the test chose, and counts.
class TestApplication : public IRenderingServices {
public:
    // Counts every request, including those that return a null renderer, so a test can see that
    // unknown metrics are asked for again on each call.
    RCPtr<LRenderer> GetMeasurementRenderer() override {
        ++m_Requests;
        return m_Renderer;
    }
    RCPtr<LRenderer> m_Renderer;
    int m_Requests = 0;
};

// Fonts built past the list, to compare descriptions the list would merge.
class UnlistedFont : public LFont {
public:
    UnlistedFont(const W& faceName, float size, int style) : LFont(faceName, size, style) {}
};

// The rendering services are process-wide, so SetUp installs them and TearDown clears them;
// otherwise one test's renderer would leak into the next.
class Font : public ::testing::Test {
protected:
    void SetUp() override {
        m_Counting = RCPtr<CountingRenderer>(new CountingRenderer());
        m_Application.m_Renderer = m_Counting;
        SetRenderingServices(&m_Application);
    }
    void TearDown() override { SetRenderingServices(nullptr); }

    RCPtr<CountingRenderer> m_Counting;
    TestApplication m_Application;
};

TEST_F(Font, OneObjectPerDescriptionWhateverTheLetterCase) {
    // "Arial" and "arial" give the same object, so the list matches face names without regard to
    // case. The reference count of 2 is the list's held reference plus this test's.
    RCPtr<LFont> arial = LFont::GetFont(W(L"Arial"), 12, 0);
    const int first = LFont::GetUniqueID(arial);
    EXPECT_EQ(LFont::GetFont(W(L"Arial"), 12, 0).Get(), arial.Get());
    EXPECT_EQ(LFont::GetFont(W(L"arial"), 12, 0).Get(), arial.Get());
    EXPECT_EQ(arial->GetHeldCount(), 1) << "the list's reference is a held one";
    EXPECT_EQ(arial->GetRefCount(), 2);

    RCPtr<LFont> larger = LFont::GetFont(W(L"Arial"), 12.5f, 0);
    RCPtr<LFont> bold = LFont::GetFont(W(L"Arial"), 12, 1);
    EXPECT_NE(larger.Get(), arial.Get());
    EXPECT_NE(bold.Get(), arial.Get());
    // Ids follow creation order: larger is made first (first + 1), then bold (first + 2).
    EXPECT_EQ(LFont::GetUniqueID(larger), first + 1);
    EXPECT_EQ(LFont::GetUniqueID(bold), first + 2);
    EXPECT_EQ(bold->GetStyle(), 1);
    EXPECT_EQ(larger->GetSize(), 12.5f);
    EXPECT_TRUE(bold->GetFaceName().EqualsChars(L"Arial"));
    EXPECT_EQ(LFont::GetUniqueID(ConstRCPtr<LFont>()), 0);
}

TEST_F(Font, ReleasedFontLeavesTheListAndComesBackNew) {
    RCPtr<LFont> font = LFont::GetFont(W(L"Tahoma"), 9, 2);
    const int id = LFont::GetUniqueID(font);
    EXPECT_EQ(font->GetHeight(), 20);
    // Dropping the test's reference leaves only the list's held one, and that is enough for the
    // font to leave the list.
    font = RCPtr<LFont>();

    font = LFont::GetFont(W(L"Tahoma"), 9, 2);
    EXPECT_GT(LFont::GetUniqueID(font), id) << "ids are never reused";
    EXPECT_EQ(font->GetRefCount(), 2) << "only the list and this test hold it";
    // The one call so far is the first object's GetHeight; the new object has not measured yet.
    EXPECT_EQ(m_Counting->m_Calls, 1);
    EXPECT_EQ(font->GetHeight(), 20) << "a new object measures again";
    EXPECT_EQ(m_Counting->m_Calls, 2);

    // A size that never equals itself still leaves the list.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN never equals itself, so a lookup never finds this font and each GetFont makes a new
    // object. The second, temporary one is gone by the next line.
    RCPtr<LFont> odd = LFont::GetFont(W(L"Tahoma"), nan, 0);
    EXPECT_NE(LFont::GetFont(W(L"Tahoma"), nan, 0).Get(), odd.Get());
    EXPECT_EQ(odd->GetRefCount(), 2);
    // Calling the release hook directly takes the font out of the list, dropping the count from 2
    // to 1. A second call finds nothing to remove and gives E_FAIL.
    EXPECT_EQ(odd->OnLastExternalRelease(), S_OK);
    EXPECT_EQ(odd->GetRefCount(), 1);
    EXPECT_EQ(odd->OnLastExternalRelease(), E_FAIL) << "not in the list any more";
}

// A single GetFontMetrics call fills height, ascent and descent together, so three getters cost
// one renderer call and one request.
TEST_F(Font, MetricsAreFetchedOnceForAllThree) {
    RCPtr<LFont> font = LFont::GetFont(W(L"Verdana"), 10, 0);
    EXPECT_EQ(font->GetAscent(), -15);
    EXPECT_EQ(m_Counting->m_Calls, 1);
    EXPECT_EQ(font->GetHeight(), 20);
    EXPECT_EQ(font->GetDescent(), 5);
    EXPECT_EQ(m_Counting->m_Calls, 1);
    EXPECT_EQ(m_Application.m_Requests, 1);
}

// Covers three cases: no services, services without a renderer, and a plain LD3D9Renderer, which
// this test expects to give no metrics. In each case height reads -1 and ascent and descent read
// 0, nothing is cached, and the last check shows a later renderer still measures.
TEST_F(Font, WithoutAMeasuringRendererTheMetricsStayUnknown) {
    RCPtr<LFont> font = LFont::GetFont(W(L"Courier New"), 11, 3);
    const struct {
        const char* m_Name;
        IRenderingServices* m_Services;
        RCPtr<LRenderer> m_Renderer;
    } cases[] = {
        {"no application yet", nullptr, RCPtr<LRenderer>()},
        {"no root window yet", &m_Application, RCPtr<LRenderer>()},
        {"the null renderer", &m_Application, RCPtr<LRenderer>(new LD3D9Renderer())},
    };
    for (const auto& c : cases) {
        SetRenderingServices(c.m_Services);
        m_Application.m_Renderer = c.m_Renderer;
        const int requests = m_Application.m_Requests;
        EXPECT_EQ(font->GetHeight(), -1) << c.m_Name;
        EXPECT_EQ(font->GetAscent(), 0) << c.m_Name;
        EXPECT_EQ(font->GetDescent(), 0) << c.m_Name;
        if (c.m_Services) {
            EXPECT_EQ(m_Application.m_Requests, requests + 3) << c.m_Name << ": every call asks again";
        }
    }
    SetRenderingServices(&m_Application);
    m_Application.m_Renderer = m_Counting;
    EXPECT_EQ(font->GetHeight(), 20) << "measured once a renderer is there";
}

// Builds fonts directly with UnlistedFont, outside the list, so no rendering services are needed.
// Here != compares the face name case-sensitively, unlike the list lookup.
TEST(FontCompare, DifferenceIsCaseSensitive) {
    const W arial(L"Arial");
    RCPtr<LFont> a(new UnlistedFont(arial, 12, 0));
    const struct {
        const char* m_Name;
        RCPtr<LFont> m_Other;
        bool m_Differs;
    } cases[] = {
        {"the same text buffer", RCPtr<LFont>(new UnlistedFont(arial, 12, 0)), false},
        {"equal text", RCPtr<LFont>(new UnlistedFont(W(L"Arial"), 12, 0)), false},
        {"letter case", RCPtr<LFont>(new UnlistedFont(W(L"arial"), 12, 0)), true},
        {"size", RCPtr<LFont>(new UnlistedFont(arial, 12.5f, 0)), true},
        {"style", RCPtr<LFont>(new UnlistedFont(arial, 12, 2)), true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(*a != *c.m_Other, c.m_Differs) << c.m_Name;
    RCPtr<LFont> nan(new UnlistedFont(arial, std::numeric_limits<float>::quiet_NaN(), 0));
    EXPECT_TRUE(*nan != *nan) << "a NaN size differs even from itself";
}

}  // namespace
}  // namespace TS
