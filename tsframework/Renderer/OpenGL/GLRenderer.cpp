/*
 * The OpenGL back end of LRenderer. Construction builds one rendering context on a hidden window
 * and may switch to a double-buffered, copy-swapping format through WGL_ARB_pixel_format. Each
 * window then gets its pixel format in InitRenderContextInfo, and the context is made current only
 * from BeginPaint to EndPaint; drawing calls go between those two. Shapes and colour-rect lists
 * are compiled into display lists kept in per-kind caches keyed by the drawn object, bitmaps into
 * a texture cache, and EndPaint purges all caches every few paints. Text goes through the font
 * renderer, and clipping becomes a GL scissor box.
 */
#include "Renderer/OpenGL/GLRenderer.h"

#include <afxwin.h>

#include <cstring>
#include <stdexcept>

#include "Exceptions/Exception.h"
#include "Renderer/OpenGL/GLErrorTexts.h"
#include "Renderer/OpenGL/GLPlatform.h"
#include "Renderer/OpenGL/GLPolygon.h"

namespace TS {

using W = StringT<wchar_t, char>;

// nSize is filled from sizeof and WGL writes this many bytes back, so the layout must match.
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "the descriptor WGL reads and writes");

namespace {

// Entry counts handed to each cache's constructor: shared by the five shape caches, and separate
// for textures.
constexpr int kShapeCacheCapacity = 256;
constexpr int kTextureCacheCapacity = 64;
constexpr DWORD kGenericAcceleratedFlags = 0x8465;
constexpr DWORD kAcceleratedFlags = 0x8425;

#define GL_RENDERER_ERROR(kind, function, line) \
    TS_EXCEPTION_TEXT(kind, "TS::LGLRenderer::" function, "Renderer\\OpenGL\\GLRenderer", line)

// An extension function from its address.
template <class Function>
Function ProcAs(PROC proc) {
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(proc));
}

// Standard alpha blending: result = source * alpha + destination * (1 - alpha).
void SetBlend() {
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// Integer rectangles as doubles within +-2^52, a negative size flipped.
RectT<double> Snapped(const RectT<long>& rect) {
    const PointT<double> at = PointT<long>{rect.m_X, rect.m_Y}.ToDouble();
    const PointT<double> size = PointT<long>{rect.m_Width, rect.m_Height}.ToDouble();
    RectT<double> snapped{at.m_X, at.m_Y, size.m_X, size.m_Y};
    snapped.SnapToPixels();
    return snapped;
}

}  // namespace

// ------------------------------------------------------------------- LGLDisplayList

LGLDisplayList::LGLDisplayList(int32_t range) : LRefCountedObject(), m_Base(-1), m_Range(range) {}

// Only allocates the object; the GL names come from the first BeginList, so creating one needs no
// current context.
ConstRCPtr<LGLDisplayList> LGLDisplayList::Create(int32_t range) {
    return ConstRCPtr<LGLDisplayList>(new LGLDisplayList(range));
}

LGLDisplayList::~LGLDisplayList() {
    // Names that were never generated keep m_Base at -1 and are not deleted here.
    if (glIsList(static_cast<GLuint>(m_Base))) {
        glDeleteLists(static_cast<GLuint>(m_Base), m_Range);
        DrainGLErrors();
    }
    m_Base = -1;
}

TSRESULT LGLDisplayList::BeginList(int32_t index) {
    if (m_Base == -1) {
        // Generates m_Range consecutive names on first use; glGenLists gives 0 on failure, stored
        // as -1, which every method reads as no names.
        m_Base = static_cast<int32_t>(glGenLists(m_Range));
        if (m_Base == 0)
            m_Base = -1;
    }
    if (m_Base == -1 || !glIsList(static_cast<GLuint>(m_Base)))
        return E_FAIL;
    // GL_COMPILE records without drawing, which is why EndCached calls the list right after ending
    // it.
    glNewList(static_cast<GLuint>(m_Base + index), GL_COMPILE);
    DrainGLErrors();
    return S_OK;
}

void LGLDisplayList::EndList() {
    if (m_Base != -1 && glIsList(static_cast<GLuint>(m_Base))) {
        glEndList();
        DrainGLErrors();
    }
}

// E_FAIL with no names, E_INVALIDARG past the range (with m_Range 1, start 1 count 1 gives 2 > 1).
// The loop stops at the first undefined list, after having called the earlier ones.
TSRESULT LGLDisplayList::CallLists(uint32_t start, uint32_t count) const {
    if (m_Base == -1)
        return E_FAIL;
    if (start + count > static_cast<uint32_t>(m_Range))
        return E_INVALIDARG;
    for (uint32_t i = start; i < start + count; ++i) {
        const GLuint list = static_cast<GLuint>(m_Base) + i;
        if (!glIsList(list))
            return E_FAIL;
        glCallList(list);
        DrainGLErrors();
    }
    return S_OK;
}

// ----------------------------------------------------------------- free functions

GLScissorBox ScissorBoxFor(const PointT<double>& origin, const RectT<double>& clip, const RectT<long>& viewport) {
    // GL scissor y runs up from the bottom, so the box's bottom edge is flipped: with viewport
    // height 100, origin (0, 0) and clip y 10, height 20, y = 100 - 30 = 70. Parts left of or
    // below the window are cut off: x -5, width 20 becomes x 0, width 15.
    GLScissorBox box{ClampedRound(origin.m_X + clip.m_X),
                     ClampedRound(static_cast<double>(viewport.m_Height) - (origin.m_Y + clip.m_Y + clip.m_Height)),
                     ClampedRound(clip.m_Width), ClampedRound(clip.m_Height)};
    if (box.m_X < 0) {
        box.m_Width += box.m_X;
        box.m_X = 0;
    }
    if (box.m_Y < 0) {
        box.m_Height += box.m_Y;
        box.m_Y = 0;
    }
    // Nothing visible: a 1 x 1 box at the viewport's width, just right of a viewport that starts
    // at x 0, so nothing passes the scissor test.
    if (box.m_Width < 1 || box.m_Height < 1)
        return {static_cast<int>(viewport.m_Width), 0, 1, 1};
    return box;
}

// Finds name as a whole space-separated entry: in "GL_EXT_a GL_EXT_ab" the name GL_EXT_a matches
// at the start, while EXT_a is rejected because the character before it is '_', and the search
// then runs on from the end of that hit.
bool ExtensionListHas(const char* extensions, const char* name) {
    if (!extensions || !name || !*name)
        return false;
    const size_t length = std::strlen(name);
    const char* start = extensions;
    for (;;) {
        const char* found = std::strstr(start, name);
        if (!found)
            return false;
        const char* end = found + length;
        if ((found == start || found[-1] == ' ') && (*end == ' ' || *end == 0))
            return true;
        start = end;
    }
}

bool HasWglExtension(HDC dc, const char* name) {
    // A name containing a space could match across two entries, so it is refused outright.
    if (!name || !*name || std::strchr(name, ' '))
        return false;
    // wglGetProcAddress works only with a context current, so callers must make one current first,
    // as Construct does.
    const auto getExtensions =
        ProcAs<PFNWGLGETEXTENSIONSSTRINGARB>(GetGLPlatform().GetProcAddress("wglGetExtensionsStringARB"));
    if (!getExtensions) {
        ShowFormattedGLErrorBox(kGLErrorGetProcAddress);
        return false;
    }
    return ExtensionListHas(getExtensions(dc), name);
}

void MakeContextCurrent(HDC dc, HGLRC context) {
    // Failure shows an error box but does not throw; the caller goes on drawing.
    if (!GetGLPlatform().MakeCurrent(dc, context))
        ShowFormattedGLErrorBox(kGLErrorMakeContextCurrent);
}

// Copies the whole viewport from readBuffer to drawBuffer with glCopyPixels, which writes at the
// current raster position. For this, it sets an identity model-view, a projection mapping one unit
// to one pixel, raster position (0, 0) and logic op GL_COPY. It then restores both matrices, the
// logic op, the raster position and the buffers, in reverse order.
void CopyBackToFront(GLenum readBuffer, GLenum drawBuffer, GLenum type) {
    GLint savedRead = 0, savedDraw = 0;
    glGetIntegerv(GL_READ_BUFFER, &savedRead);
    glGetIntegerv(GL_DRAW_BUFFER, &savedDraw);
    glReadBuffer(readBuffer);
    glDrawBuffer(drawBuffer);
    GLint viewport[4] = {};
    glGetIntegerv(GL_VIEWPORT, viewport);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    gluOrtho2D(0, viewport[2], 0, viewport[3]);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    GLdouble raster[4] = {};
    glGetDoublev(GL_CURRENT_RASTER_POSITION, raster);
    glRasterPos4d(0, 0, 0, 1);
    GLint logicOp = GL_COPY;
    glGetIntegerv(GL_LOGIC_OP_MODE, &logicOp);
    glLogicOp(GL_COPY);
    glCopyPixels(0, 0, viewport[2], viewport[3], type);
    DrainGLErrors();
    glLogicOp(static_cast<GLenum>(logicOp));
    glRasterPos4dv(raster);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glReadBuffer(static_cast<GLenum>(savedRead));
    glDrawBuffer(static_cast<GLenum>(savedDraw));
}

// ---------------------------------------------------------------------- LGLRenderer

LGLRenderer::LGLRenderer(const ConstRCPtr<LFontRenderer>& fontRenderer, HWND window)
    : LRenderer(),
      m_FontRenderer(fontRenderer),
      m_DoubleBuffered(true),
      m_SwapCopies(true),
      m_TextTextureMode(GL_MODULATE),
      m_PaintCount(0),
      m_PaintCountAtPurge(0),
      m_FillPolygonCache(kShapeCacheCapacity),
      m_PolygonOutlineCache(kShapeCacheCapacity),
      m_LineSegmentCache(kShapeCacheCapacity),
      m_PolylineCache(kShapeCacheCapacity),
      m_ColorRectCache(kShapeCacheCapacity),
      m_TextureCache(kTextureCacheCapacity),
      m_RenderingContext(nullptr),
      m_PixelFormatDescriptor{},
      m_PixelFormat(0) {
    // The request in Construct reads m_DoubleBuffered, which is set true just above, so a
    // double-buffered format is always asked for first.
    Construct(window);
}

void LGLRenderer::Construct(HWND window) {
    IGLPlatform& platform = GetGLPlatform();
    PIXELFORMATDESCRIPTOR request{};
    request.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    request.nVersion = 1;
    request.dwFlags =
        PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_SWAP_COPY | (m_DoubleBuffered ? PFD_DOUBLEBUFFER : 0);
    request.iPixelType = PFD_TYPE_RGBA;
    request.cColorBits = 32;
    request.iLayerType = PFD_MAIN_PLANE;

    // The window's class keeps its own device context: it is not released.
    const HDC windowDC = GetDC(window);
    // Chosen against the real window's device context, but set only on the hidden window below, so
    // the real window's own format, which Windows lets a window set only once, is still open for
    // the ARB choice.
    m_PixelFormat = platform.ChoosePixelFormat(windowDC, &request);
    if (m_PixelFormat == 0) {
        ShowGLErrorBox(kGLErrorChoosePixelFormat);
        throw Exception<std::runtime_error>(GL_RENDERER_ERROR("Runtime Error", "LGLRenderer", 264));
    }

    // hiddenDC, declared after this, is destroyed first, so the device context is released before
    // the window goes.
    CWnd hidden;  // destroys the window on every way out
    if (!platform.CreateHiddenWindow(hidden))
        throw Exception<std::runtime_error>(GL_RENDERER_ERROR("Runtime Error", "LGLRenderer", 276));
    struct HiddenDC {
        HWND m_Window;
        HDC m_DC;
        ~HiddenDC() { ReleaseDC(m_Window, m_DC); }
    } hiddenDC{hidden.m_hWnd, GetDC(hidden.m_hWnd)};
    const HDC dc = hiddenDC.m_DC;

    if (!platform.SetPixelFormat(dc, m_PixelFormat, &request)) {
        ShowGLErrorBox(kGLErrorSetPixelFormat);
        throw Exception<std::runtime_error>(GL_RENDERER_ERROR("Runtime Error", "LGLRenderer", 287));
    }
    m_RenderingContext = platform.CreateContext(dc);
    if (!m_RenderingContext) {
        ShowGLErrorBox(kGLErrorCreateContext);
        throw Exception<std::runtime_error>(GL_RENDERER_ERROR("Runtime Error", "LGLRenderer", 297));
    }

    try {
        // Records what the system actually granted, which may differ from the request; the return
        // value is not checked.
        platform.DescribePixelFormat(dc, m_PixelFormat, sizeof(PIXELFORMATDESCRIPTOR), &m_PixelFormatDescriptor);
        DWORD flags = m_PixelFormatDescriptor.dwFlags;
        m_DoubleBuffered = (flags & PFD_DOUBLEBUFFER) != 0;
        // A format that supports composition is treated as not swapping by copy, which sends it
        // down the ARB path. For example, a format with both PFD_SWAP_COPY and
        // PFD_SUPPORT_COMPOSITION gives false here.
        m_SwapCopies = (flags & PFD_SWAP_COPY) && !(flags & PFD_SUPPORT_COMPOSITION);
        // Current so that the extension string and wglGetProcAddress in choose() can work.
        platform.MakeCurrent(dc, m_RenderingContext);

        const auto choose = [&]() -> PFNWGLCHOOSEPIXELFORMATARB {
            if (!HasWglExtension(dc, "WGL_ARB_pixel_format"))
                return nullptr;
            return ProcAs<PFNWGLCHOOSEPIXELFORMATARB>(platform.GetProcAddress("wglChoosePixelFormatARB"));
        };
        PFNWGLCHOOSEPIXELFORMATARB choosePixelFormat = nullptr;
        // Only when the first format lacks double buffering or copying swaps is a better one
        // searched for.
        if (!m_DoubleBuffered || !m_SwapCopies)
            choosePixelFormat = choose();
        if (choosePixelFormat) {
            // Pairs of attribute and value, ended by 0: a window format, RGBA, double-buffered,
            // swapping by copy.
            const int attributes[] = {WGL_DRAW_TO_WINDOW_ARB,
                                      1,
                                      WGL_PIXEL_TYPE_ARB,
                                      WGL_TYPE_RGBA_ARB,
                                      WGL_DOUBLE_BUFFER_ARB,
                                      1,
                                      WGL_SWAP_METHOD_ARB,
                                      WGL_SWAP_COPY_ARB,
                                      0};
            int formats[64] = {};
            UINT count = 0;
            // Room for 64 matches, but only the first is used.
            if (choosePixelFormat(windowDC, attributes, nullptr, 64, formats, &count) && count > 0) {
                const int format = formats[0];
                PIXELFORMATDESCRIPTOR local{};
                platform.DescribePixelFormat(windowDC, format, sizeof(PIXELFORMATDESCRIPTOR), &local);
                if (local.dwFlags == kGenericAcceleratedFlags && format == 14)
                    local.dwFlags = kAcceleratedFlags;
                // A format with PFD_GENERIC_FORMAT set is not taken; the first context and format
                // then stay.
                if (!(local.dwFlags & PFD_GENERIC_FORMAT)) {
                    if (!platform.SetPixelFormat(windowDC, format, &local)) {
                        ShowGLErrorBox(kGLErrorSetPixelFormat);
                        throw Exception<std::runtime_error>(GL_RENDERER_ERROR("Runtime Error", "LGLRenderer", 372));
                    }
                    // If this context cannot be made, the first context is kept without an error.
                    const HGLRC second = platform.CreateContext(windowDC);
                    if (second) {
                        platform.DeleteContext(m_RenderingContext);
                        m_RenderingContext = second;
                        m_PixelFormatDescriptor = local;
                        m_PixelFormat = format;
                        flags = local.dwFlags;
                        m_DoubleBuffered = (flags & PFD_DOUBLEBUFFER) != 0;
                        // Unlike the first format, composition support is not consulted here.
                        m_SwapCopies = (flags & PFD_SWAP_COPY) != 0;
                    }
                }
            }
        }
    } catch (...) {
        // The renderer is not built, so its destructor will not delete the context.
        platform.MakeCurrent(nullptr, nullptr);
        platform.DeleteContext(m_RenderingContext);
        m_RenderingContext = nullptr;
        throw;
    }
    // Construction leaves no context current; every later user makes it current itself.
    platform.MakeCurrent(nullptr, nullptr);
    m_TextTextureMode = GL_MODULATE;
}

LGLRenderer::~LGLRenderer() {
    IGLPlatform& platform = GetGLPlatform();
    platform.MakeCurrent(nullptr, nullptr);
    if (m_RenderingContext)
        platform.DeleteContext(m_RenderingContext);
    m_CurrentContext = ConstRCPtr<LGLRenderContextInfo>();
}

void LGLRenderer::Purge() {
    // The stored count is the last use of the last look-up before the previous purge:
    // an entry used then, and not since, goes too.
    const auto purge = [](auto& cache) {
        // Each cache has its own type, hence the generic lambda applied to all six in turn.
        cache.Purge(cache.GetLastPurgeCounter() + 1);
        cache.SetLastPurgeCounter(cache.GetUseCounter());
    };
    purge(m_TextureCache);
    purge(m_FillPolygonCache);
    purge(m_PolygonOutlineCache);
    purge(m_LineSegmentCache);
    purge(m_PolylineCache);
    purge(m_ColorRectCache);
}

TSRESULT LGLRenderer::GetFontMetrics(const ConstRCPtr<LFont>& font, int& height, int& ascent, int& descent) const {
    // With no font renderer, metrics fail and measuring gives an empty rectangle.
    return m_FontRenderer ? m_FontRenderer->GetFontMetrics(font, height, ascent, descent) : E_FAIL;
}

RectT<float> LGLRenderer::MeasureText(const W& text, const ConstRCPtr<LFont>& font) const {
    return m_FontRenderer ? m_FontRenderer->MeasureText(text, font) : RectT<float>{0, 0, 0, 0};
}

TSRESULT LGLRenderer::InitRenderContextInfo(const RectT<long>& clientRect, HWND window,
                                            RCPtr<LRenderContextInfo>& context) {
    RCPtr<LGLRenderContextInfo> info(new LGLRenderContextInfo(clientRect, window));
    // The caller gets the new info before the format is set, so it holds it even when the throw
    // below happens.
    context = info;
    PIXELFORMATDESCRIPTOR descriptor{};
    // Only size and version are filled: the format number chosen in Construct is what selects the
    // format.
    descriptor.nSize = sizeof(PIXELFORMATDESCRIPTOR);
    descriptor.nVersion = 1;
    if (!GetGLPlatform().SetPixelFormat(info->GetDC(), m_PixelFormat, &descriptor)) {
        ShowGLErrorBox(kGLErrorSetPixelFormat);
        throw Exception<std::runtime_error>(TS_EXCEPTION_TEXT("Runtime Error", "TS::LGLRenderer::InitRenderContextInfo",
                                                              "Renderer\\OpenGL\\GLRenderer", 461));
    }
    // The context is current only inside paints, so it is made current here for the
    // initial state to reach it.
    MakeContextCurrent(info->GetDC(), m_RenderingContext);
    glClearColor(0, 0, 0, 0);
    glColor4f(1, 1, 1, 1);
    glDisable(GL_LIGHTING);
    glDisable(GL_DITHER);
    glDisable(GL_DEPTH_TEST);
    glShadeModel(GL_SMOOTH);
    glDisable(GL_CULL_FACE);
    glEnable(GL_TEXTURE_2D);
    SetBlend();
    glHint(GL_LINE_SMOOTH_HINT, GL_NICEST);
    glHint(GL_POLYGON_SMOOTH_HINT, GL_NICEST);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    // Rows of one-byte pixels of any width are read without padding to four bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glEnable(GL_ALPHA_TEST);
    // Fragments whose alpha is not above this threshold are discarded, including fully transparent
    // ones.
    glAlphaFunc(GL_GREATER, 0.003921569f);
    glDisable(GL_POLYGON_SMOOTH);
    glEnable(GL_POINT_SMOOTH);
    glEnable(GL_LINE_SMOOTH);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    // The initial state stays in the context after it is released, since the context is shared by
    // every window's device context.
    GetGLPlatform().MakeCurrent(nullptr, nullptr);
    return S_OK;
}

TSRESULT LGLRenderer::SetViewport(const RectT<long>& viewport) {
    LRenderer::SetViewport(viewport);
    // Reads back the viewport actually set, since GL may clamp it, and bases the projection on
    // that.
    glViewport(viewport.m_X, viewport.m_Y, viewport.m_Width, viewport.m_Height);
    GLint actual[4] = {};
    glGetIntegerv(GL_VIEWPORT, actual);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Top 0 and bottom at the height: y grows downward, matching window coordinates.
    gluOrtho2D(0, actual[2], actual[3], 0);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    return S_OK;
}

TSRESULT LGLRenderer::BeginPaint(const ConstRCPtr<LRenderContextInfo>& context) {
    const ConstRCPtr<LGLRenderContextInfo> gl(context);
    // Another back-end's context has no pixel format of this renderer.
    if (!gl)
        return E_INVALIDARG;
    // A new window resets the stored viewport to zero size, so the comparison below forces
    // SetViewport even when the new window has the same size as the old one.
    if (gl.Get() != m_CurrentContext.Get()) {
        m_CurrentContext = gl;
        LRenderer::SetViewport({0, 0, 0, 0});
    }
    MakeContextCurrent(gl->GetDC(), m_RenderingContext);
    if (gl->GetClientRect() != GetViewport())
        SetViewport(gl->GetClientRect());
    glEnable(GL_SCISSOR_TEST);
    // Paired with EndPaint's pop, so translations made during the paint do not carry over into the
    // next.
    glPushMatrix();
    return S_OK;
}

TSRESULT LGLRenderer::EndPaint(const ConstRCPtr<LRenderContextInfo>& context) {
    const ConstRCPtr<LGLRenderContextInfo> gl(context);
    if (!gl)
        return E_INVALIDARG;
    DrainGLErrors();
    glPopMatrix();
    glDisable(GL_SCISSOR_TEST);
    // Single-buffered formats need only a flush. Copy-swapping formats present by swapping. Other
    // double-buffered formats, whose back buffer may not survive a swap, copy back to front
    // themselves.
    if (!m_DoubleBuffered) {
        glFlush();
    } else if (m_SwapCopies) {
        GetGLPlatform().SwapLayerBuffers(gl->GetDC(), WGL_SWAP_MAIN_PLANE);
    } else {
        glFlush();
        CopyBackToFront(GL_BACK, GL_FRONT, GL_COLOR);
    }
    DrainGLErrors();
    ++m_PaintCount;
    // Purges once more than kPurgeInterval paints have passed since the last purge.
    if (m_PaintCount - m_PaintCountAtPurge > kPurgeInterval) {
        m_PaintCountAtPurge = m_PaintCount;
        Purge();
    }
    GetGLPlatform().MakeCurrent(nullptr, nullptr);
    return S_OK;
}

void LGLRenderer::SetClipRect(const RectT<double>& clip) {
    LRenderer::SetClipRect(clip);
    // The origin is the sum of translations kept by the base class, which Translate keeps in step
    // with the GL matrix.
    const GLScissorBox box = ScissorBoxFor(GetOrigin(), clip, GetViewport());
    glScissor(box.m_X, box.m_Y, box.m_Width, box.m_Height);
}

void LGLRenderer::Translate(const PointT<double>& offset) {
    // Moves both the base class's origin, which the scissor box reads, and the GL model-view, so
    // the two must always change together.
    LRenderer::Translate(offset);
    glTranslated(offset.m_X, offset.m_Y, 0);
}

void LGLRenderer::DrawText(const W& text, const ConstRCPtr<LFont>& font, const PointT<long>& position,
                           const ColorT<float>& color) {
    if (!m_FontRenderer || text.IsEmpty())
        return;
    glEnable(GL_TEXTURE_2D);
    // Texture 0 is bound before the font renderer draws; the colour is multiplied into the glyph
    // texels by the texture environment mode.
    glBindTexture(GL_TEXTURE_2D, 0);
    glColor4fv(&color.m_Red);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, static_cast<GLint>(m_TextTextureMode));
    SetBlend();
    const PointT<double> at = position.ToDouble();
    // The origin moves back also when no installed font matches and the look-up throws.
    struct Moved {
        LGLRenderer& m_Renderer;
        PointT<double> m_At;
        ~Moved() { m_Renderer.Translate({-m_At.m_X, -m_At.m_Y}); }
    };
    Translate(at);
    // Built only after Translate, so the undo runs exactly once, even when RenderText throws.
    const Moved moved{*this, at};
    // One pass that measures, tracks bounds, uploads the atlas and draws.
    m_FontRenderer->RenderText(text, font, m_FontRenderer->GetMeasuringProcessor(), 0, 0.0f,
                               GlyphFlagMeasure | GlyphFlagBounds | GlyphFlagUpdateTexture | GlyphFlagDraw);
}

void LGLRenderer::DrawRect(const RectT<long>& rect, const ColorT<float>& color, float lineWidth) {
    SetBlend();
    glDisable(GL_TEXTURE_2D);
    glLineWidth(lineWidth);
    glColor4f(color.m_Red, color.m_Green, color.m_Blue, color.m_Alpha);
    const RectT<double> r = Snapped(rect);
    // Five vertices: the strip returns to the first corner to close the frame.
    glBegin(GL_LINE_STRIP);
    glVertex2d(r.m_X, r.m_Y);
    glVertex2d(r.m_X + r.m_Width, r.m_Y);
    glVertex2d(r.m_X + r.m_Width, r.m_Y + r.m_Height);
    glVertex2d(r.m_X, r.m_Y + r.m_Height);
    glVertex2d(r.m_X, r.m_Y);
    glEnd();
}

void LGLRenderer::FillRect(const RectT<long>& rect, const ColorT<float>& color) {
    glColor4fv(&color.m_Red);
    glDisable(GL_TEXTURE_2D);
    SetBlend();
    const RectT<double> r = Snapped(rect);
    glBegin(GL_QUADS);
    glVertex2d(r.m_X, r.m_Y);
    glVertex2d(r.m_X + r.m_Width, r.m_Y);
    glVertex2d(r.m_X + r.m_Width, r.m_Y + r.m_Height);
    glVertex2d(r.m_X, r.m_Y + r.m_Height);
    glEnd();
}

void LGLRenderer::FillAndOutlineRect(const RectT<long>& rect, const ColorT<float>& fill, const ColorT<float>& outline,
                                     float lineWidth) {
    // Fully transparent parts issue no GL calls at all.
    if (fill.m_Alpha > 0)
        FillRect(rect, fill);
    if (outline.m_Alpha > 0)
        DrawRect(rect, outline, lineWidth);
}

void LGLRenderer::DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                           float lineWidth) {
    SetBlend();
    glDisable(GL_TEXTURE_2D);
    glLineWidth(lineWidth);
    glColor4f(color.m_Red, color.m_Green, color.m_Blue, color.m_Alpha);
    glBegin(GL_LINES);
    glVertex2d(from.m_X, from.m_Y);
    glVertex2d(to.m_X, to.m_Y);
    glEnd();
}

// Returns true when a cached list was replayed, and false when the caller must draw. A non-null
// list after false means the drawing is being compiled into it; a null one means the object is not
// cacheable.
template <class Cache, class Object>
bool LGLRenderer::BeginCached(Cache& cache, Cache* partner, const Object& object, bool cacheable,
                              ConstRCPtr<LGLDisplayList>& list, const ColorT<float>* replayColor) {
    if (!cacheable) {
        // An object drawn uncached drops any entry it had, so a later cached draw cannot replay
        // old geometry.
        cache.Remove(object);
        if (partner)
            partner->Remove(object);
        return false;
    }
    const bool changed = object.TakeChanged();
    // TakeChanged clears the flag, so the outline and fill of one shape cannot both see it; the
    // call that sees it drops the partner's list too.
    if (changed && partner)
        partner->Remove(object);
    ConstRCPtr<LGLDisplayList>* slot = cache.Lookup(object, changed);
    if (*slot) {
        if (replayColor)
            glColor4f(replayColor->m_Red, replayColor->m_Green, replayColor->m_Blue, replayColor->m_Alpha);
        // A list that could not be compiled is built again rather than replaying nothing.
        if (SUCCEEDED((*slot)->CallLists(0, 1)))
            return true;
    }
    // Replaces the entry in the slot, so a failed list is not tried again.
    list = LGLDisplayList::Create(1);
    *slot = list;
    const_cast<LGLDisplayList&>(*list).BeginList(0);
    return false;
}

// A list compiled with GL_COMPILE has drawn nothing yet, so it is called once right after it ends.
void LGLRenderer::EndCached(const ConstRCPtr<LGLDisplayList>& list) {
    if (!list)
        return;
    const_cast<LGLDisplayList&>(*list).EndList();
    list->CallLists(0, 1);
}

// Any other value falls back to the fill cache.
LGLRenderer::ShapeCache& LGLRenderer::CacheOf(Shape kind) {
    switch (kind) {
        case Shape::Segments:
            return m_LineSegmentCache;
        case Shape::Polyline:
            return m_PolylineCache;
        case Shape::Outline:
            return m_PolygonOutlineCache;
        case Shape::Fill:
        default:
            return m_FillPolygonCache;
    }
}

// Outlines and fills of the same polyline are partners; segments and polylines have none.
LGLRenderer::ShapeCache* LGLRenderer::PartnerOf(Shape kind) {
    if (kind == Shape::Outline)
        return &m_FillPolygonCache;
    if (kind == Shape::Fill)
        return &m_PolygonOutlineCache;
    return nullptr;
}

void LGLRenderer::DrawShape(Shape kind, const PolylineT<float>& shape, const ColorT<float>& color,
                            const PointT<float>& offset, const PointT<float>& scale, bool cacheable) {
    // The offset and scale are applied outside the list, so one compiled list serves every offset
    // and scale of the same shape.
    glPushMatrix();
    glTranslated(offset.m_X, offset.m_Y, 0);
    glScalef(scale.m_X, scale.m_Y, 1);
    // The colour is set before the list begins, so a replayed list draws in the colour of the
    // current call.
    switch (kind) {
        case Shape::Segments:
        case Shape::Polyline:
            glDisable(GL_TEXTURE_2D);
            glColor4f(color.m_Red, color.m_Green, color.m_Blue, color.m_Alpha);
            break;
        case Shape::Outline:
            glColor4f(color.m_Red, color.m_Green, color.m_Blue, color.m_Alpha);
            break;
        case Shape::Fill:
            glColor4fv(&color.m_Red);
            glDisable(GL_TEXTURE_2D);
            SetBlend();
            break;
    }
    ConstRCPtr<LGLDisplayList> list;
    if (!BeginCached(CacheOf(kind), PartnerOf(kind), shape, cacheable, list,
                     kind == Shape::Outline ? &color : nullptr)) {
        const PointT<float>* points = shape.GetDataConst();
        const GLsizei count = static_cast<GLsizei>(shape.GetCount());
        switch (kind) {
            case Shape::Segments:
            case Shape::Polyline:
                glLineWidth(shape.GetLineWidth());
                // glDrawArrays compiled into a list takes the array data in at compile time, so
                // the list does not depend on the shape's storage later.
                glEnableClientState(GL_VERTEX_ARRAY);
                glVertexPointer(2, GL_FLOAT, kind == Shape::Segments ? 0 : sizeof(PointT<float>), points);
                glDrawArrays(kind == Shape::Segments ? GL_LINES : GL_LINE_STRIP, 0, count);
                glDisableClientState(GL_VERTEX_ARRAY);
                break;
            case Shape::Outline:
                SetBlend();
                glDisable(GL_TEXTURE_2D);
                glLineWidth(shape.GetLineWidth());
                glBegin(GL_LINE_STRIP);
                for (GLsizei i = 0; i < count; ++i)
                    glVertex2f(points[i].m_X, points[i].m_Y);
                glEnd();
                break;
            case Shape::Fill: {
                // A fresh CGLPolygon for each fill; the tessellator behind it is shared.
                CGLPolygon polygon;
                polygon.Tessellate(shape);
                break;
            }
        }
        EndCached(list);
    }
    glPopMatrix();
}

void LGLRenderer::DrawLineSegments(const PolylineT<float>& shape, const ColorT<float>& color,
                                   const PointT<float>& offset, const PointT<float>& scale, bool cacheable) {
    DrawShape(Shape::Segments, shape, color, offset, scale, cacheable);
}

void LGLRenderer::DrawPolyline(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                               const PointT<float>& scale, bool cacheable) {
    DrawShape(Shape::Polyline, shape, color, offset, scale, cacheable);
}

void LGLRenderer::DrawPolygon(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                              const PointT<float>& scale, bool cacheable) {
    DrawShape(Shape::Outline, shape, color, offset, scale, cacheable);
}

void LGLRenderer::FillPolygon(const PolylineT<float>& shape, const ColorT<float>& color, const PointT<float>& offset,
                              const PointT<float>& scale, bool cacheable) {
    DrawShape(Shape::Fill, shape, color, offset, scale, cacheable);
}

void LGLRenderer::DrawColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset, bool cacheable) {
    glPushMatrix();
    glTranslated(offset.m_X, offset.m_Y, 0);
    ConstRCPtr<LGLDisplayList> displayList;
    if (!BeginCached(m_ColorRectCache, static_cast<ColorRectCache*>(nullptr), list, cacheable, displayList, nullptr)) {
        const ArrayBuffer<uint32_t>& colors = list.GetColors();
        // From last to first, so the first rect is drawn last, on top.
        for (uint32_t i = list.GetCount(); i-- > 0;) {
            const RectT<float>& r = *list.GetAtConst(i);
            // Scaling is done in double before rounding: x 2.5 with scale 2 gives 5.
            const RectT<long> rect{ClampedRound(double(r.m_X) * list.GetScaleX()),
                                   ClampedRound(double(r.m_Y) * list.GetScaleY()),
                                   ClampedRound(double(r.m_Width) * list.GetScaleX()),
                                   ClampedRound(double(r.m_Height) * list.GetScaleY())};
            ColorT<float> color;
            // A rect past the end of the colour list gets colour 0.
            color.SetARGB(i < colors.GetCount() ? *colors.GetAtConst(i) : 0);
            // While a list is compiling, these fills are recorded into it.
            FillRect(rect, color);
        }
        EndCached(displayList);
    }
    glPopMatrix();
}

void LGLRenderer::DrawBitmap(const ConstRCPtr<LBitmap>& bitmap, const RectT<long>& destination, int resizeType) {
    if (!bitmap)
        throw FailedResultException(
            "Failed Result : TSRESULT = 80070057 : TS::LGLRenderer::DrawBitmap : Renderer\\OpenGL\\GLRenderer : "
            "Line 1401");
    const RectT<long> source = bitmap->GetView();
    ConstRCPtr<LGLTexture>* slot = m_TextureCache.Lookup(bitmap, false);
    // A new texture is made when the slot is empty, holds the name -1, or holds a name GL no
    // longer knows as a texture.
    if (!*slot || (*slot)->GetName() == static_cast<GLuint>(-1) || !glIsTexture((*slot)->GetName())) {
        RCPtr<LGLTexture> texture(new LGLTexture());
        texture->SetBitmap(bitmap);
        *slot = texture;
    }
    const LGLTexture& texture = **slot;
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, 0);
    const GLfloat white[4] = {1, 1, 1, 1};
    glColor4fv(white);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_MODULATE);
    SetBlend();

    // A destination the same size as the source is always drawn stretched, which is then 1:1,
    // whatever resize type was asked.
    if (destination.m_Width == source.m_Width && destination.m_Height == source.m_Height)
        resizeType = BitmapResizeStretch;
    const float from[4] = {float(source.m_X), float(source.m_Y), float(source.m_X + source.m_Width),
                           float(source.m_Y + source.m_Height)};
    const long dx = destination.m_X, dy = destination.m_Y, dw = destination.m_Width, dh = destination.m_Height;
    const long sw = source.m_Width, sh = source.m_Height;
    switch (resizeType) {
        case BitmapResizeStretch: {
            const float to[4] = {float(dx), float(dy), float(dx + dw), float(dy + dh)};
            texture.Draw(from, to);
            break;
        }
        case BitmapResizeTile:
            // A source side of 0 would never advance.
            if (sw <= 0 || sh <= 0)
                break;
            // 64-bit counters, so dx + dw and the steps cannot overflow long. The last tile may
            // run past the destination: with dw 100 and sw 30, tiles start at 0, 30, 60 and 90,
            // and the last reaches 120.
            for (int64_t x = dx; x < int64_t(dx) + dw; x += sw) {
                for (int64_t y = dy; y < int64_t(dy) + dh; y += sh) {
                    const float to[4] = {float(x), float(y), float(x + sw), float(y + sh)};
                    texture.Draw(from, to);
                }
            }
            break;
        case BitmapResizeCenter: {
            // Centred by halving the size difference: dw 100 and sw 60 give left = dx + 20; a
            // larger source gives a negative offset, so it overhangs on both sides.
            const long left = dx + (dw - sw) / 2, top = dy + (dh - sh) / 2;
            const float to[4] = {float(left), float(top), float(left + sw), float(top + sh)};
            texture.Draw(from, to);
            break;
        }
        default:
            // Any other resize type is a logic error and throws.
            throw Exception<std::logic_error>(
                TS_EXCEPTION_TEXT("Logic Error : Invalid ResizeType passed to DrawBitmap!",
                                  "TS::LGLRenderer::DrawBitmap", "Renderer\\OpenGL\\GLRenderer", 1453));
    }
}

}  // namespace TS
