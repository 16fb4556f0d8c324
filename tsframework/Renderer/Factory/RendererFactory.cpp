// The renderer factory lives above the back-ends, which build on the renderer layer.
#include <stdexcept>

#include "Exceptions/Exception.h"
#include "Renderer/D3D9Renderer.h"
#include "Renderer/FontRenderer/FontRenderer.h"
#include "Renderer/Gdi/GDIRenderer.h"
#include "Renderer/OpenGL/GLGlyphRenderer.h"
#include "Renderer/OpenGL/GLRenderer.h"
#include "Renderer/Renderer.h"

namespace TS {

RCPtr<LRenderer> LRenderer::Create(int type, const RectT<long>&, HWND window) {
    if (type == RendererTypeOpenGL) {
        // One glyph renderer serves as both of the font renderer's processors.
        const ConstRCPtr<LGlyphProcessor> glyphs(new LGLGlyphRenderer());
        const ConstRCPtr<LFontRenderer> fonts(new LFreetypeFontRenderer(glyphs, glyphs));
        return RCPtr<LRenderer>(new LGLRenderer(fonts, window));
    }
    if (type == RendererTypeGdiPlus)
        return RCPtr<LRenderer>(new LGDIRenderer());
    if (type == RendererTypeNull)
        return RCPtr<LRenderer>(new LD3D9Renderer());
    throw Exception<std::domain_error>(
        TS_EXCEPTION_TEXT("Domain Error", "TS::LRenderer::Create", "Renderer\\Renderer", 62));
}

}  // namespace TS
