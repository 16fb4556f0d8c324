/*
 * Tests LRenderer::Create. Unknown type numbers throw the factory's domain error, and types 1 and
 * 2 give a renderer of that type holding one reference. Type 0 gives an OpenGL renderer that
 * paints a real window: the test fills it through the begin, clip, fill and end calls and reads
 * the back buffer. Nothing may be recorded by the box catcher.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <GL/gl.h>

#include "ObjectBase/TestSupport.h"
#include "Renderer/OpenGL/GLTestSupport.h"
#include "Renderer/Renderer.h"
#include "Utilities/Graphics/GdiplusTestEnvironment.h"

namespace TS {
namespace {

TEST(RendererFactory, MakesTheBackEndOfEachType) {
    // 3 and -1 match none of the factory's three types and reach the throw.
    for (int type : {3, -1})
        EXPECT_EQ(ThrownText([type] {
                      LRenderer::Create(type, {0, 0, 10, 10}, nullptr);
                  }),
                  "Domain Error : TS::LRenderer::Create : Renderer\\Renderer : Line 62")
            << type;
    for (int type : {1, 2}) {
        RCPtr<LRenderer> r = LRenderer::Create(type, {0, 0, 10, 10}, nullptr);
        ASSERT_TRUE(r);
        // The returned pointer holds the only reference.
        EXPECT_EQ(r->GetRefCount(), 1);
        EXPECT_EQ(r->GetRendererType(), type);
    }
}

// A window of the native window's kind (its class keeps one device context) painted
// through the OpenGL renderer that the factory makes for type 0.
TEST(RendererFactory, AWindowPaintsThroughTheOpenGLRenderer) {
    test::BoxCatcher boxes;
    HWND window = test::CreateOwnDCWindow(40, 30, true);
    ASSERT_NE(window, nullptr);
    {
        RCPtr<LRenderer> renderer = LRenderer::Create(0, {0, 0, 40, 30}, window);
        ASSERT_TRUE(renderer);
        EXPECT_EQ(renderer->GetRefCount(), 1);
        EXPECT_EQ(renderer->GetRendererType(), 0);
        RCPtr<LRenderContextInfo> context;
        ASSERT_EQ(renderer->InitRenderContextInfo({0, 0, 40, 30}, window, context), S_OK);
        ASSERT_EQ(renderer->BeginPaint(context), S_OK);
        // Clipping to the whole window lets the fill cover the pixel read below.
        renderer->PushStateClip({0, 0, 40, 30}, {0, 0, 40, 30}, ConstRCPtr<LStencil>(), false);
        renderer->FillRect({0, 0, 40, 30}, test::Color(0xFF0000FF));
        renderer->PopState();
        uint32_t pixel = 0;
        glReadBuffer(GL_BACK);
        // The centre pixel of the 40 by 30 window is read from the back buffer before EndPaint.
        glReadPixels(20, 15, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &pixel);
        ASSERT_EQ(renderer->EndPaint(context), S_OK);
        EXPECT_EQ(pixel, 0xFFFF0000u) << "blue, read as bytes red, green, blue, alpha";
    }
    // The scope has already released the renderer, so it is gone before its window is destroyed.
    DestroyWindow(window);
    EXPECT_TRUE(boxes.m_Boxes.empty());
}

}  // namespace
}  // namespace TS
