#include "Renderer/Renderer.h"

#include <algorithm>
#include <stdexcept>

#include "Exceptions/Exception.h"

namespace TS {

namespace {

// The unbounded clip reaches from -1e15 to 1e15 (as single-precision values) on both
// axes. A width of 1e15 would end it at 0 and clip away everything a relative push
// draws at positive coordinates.
constexpr double kClipLimit = static_cast<double>(1e15f);
constexpr RectT<double> kUnboundedClip{-kClipLimit, -kClipLimit, 2 * kClipLimit, 2 * kClipLimit};

}  // namespace

LRenderer::LRenderer()
    : LRefCountedObject(),
      m_Origin{0, 0},
      m_Clip(kUnboundedClip),
      m_Viewport{0, 0, 0, 0},
      m_Opacity(1.0f),
      m_StencilSet(false) {}

// The saved states release their stencils with the stack.
LRenderer::~LRenderer() = default;

TSRESULT LRenderer::SetViewport(const RectT<long>& viewport) {
    m_Viewport = viewport;
    return S_OK;
}

TSRESULT LRenderer::SetStencil(const ConstRCPtr<LStencil>& stencil) {
    m_Stencil = stencil;
    return S_OK;
}

TSRESULT LRenderer::BeginPaint(const ConstRCPtr<LRenderContextInfo>&) {
    return S_OK;
}

TSRESULT LRenderer::EndPaint(const ConstRCPtr<LRenderContextInfo>&) {
    return S_OK;
}

void LRenderer::SaveState() {
    m_States.emplace_back(m_Origin, m_Clip, m_Opacity, m_StencilSet, m_Stencil);
}

void LRenderer::PushState() {
    SaveState();
}

void LRenderer::PushStateTranslate(const PointT<double>& offset) {
    if (m_States.empty())
        return;
    SaveState();
    PointT<double> rounded = offset;
    rounded.RoundInPlace();
    Translate(rounded);
    // The clip stays where it was on the window, in the new local coordinates.
    m_Clip.m_X -= rounded.m_X;
    m_Clip.m_Y -= rounded.m_Y;
}

void LRenderer::PushStateClip(const RectT<double>& frame, const RectT<double>& clip,
                              const ConstRCPtr<LStencil>& stencil, bool relative) {
    PointT<double> offset = relative ? PointT<double>{frame.m_X, frame.m_Y}
                                     : PointT<double>{frame.m_X - m_Origin.m_X, frame.m_Y - m_Origin.m_Y};
    offset.RoundInPlace();
    SaveState();

    RectT<double> newClip = clip;
    if (relative) {
        RectT<double>::Intersect(newClip, newClip, frame);
        RectT<double>::Intersect(newClip, newClip, m_Clip);
    }
    newClip.SnapToPixels();
    // The device clip is set while the old transform is still in force.
    SetClipRect(newClip);
    Translate(offset);
    // Without relative the stored clip stays as set: it is then read in the new
    // coordinates, and the next relative push sets the device clip from it again.
    if (relative) {
        m_Clip.m_X -= offset.m_X;
        m_Clip.m_Y -= offset.m_Y;
    }

    if (!stencil)
        return;
    if (!m_StencilSet) {
        SetStencil(stencil);
        m_StencilSet = true;
    } else {
        SetStencil(stencil->Clone());
    }
}

void LRenderer::PopState() {
    if (m_States.empty())
        return;
    const RenderState saved = m_States.back();
    m_States.pop_back();
    Translate({saved.m_Origin.m_X - m_Origin.m_X, saved.m_Origin.m_Y - m_Origin.m_Y});
    m_Opacity = saved.m_Opacity;
    SetClipRect(saved.m_Clip);
    SetStencil(saved.m_Stencil);
    m_StencilSet = saved.m_StencilSet;
}

void LRenderer::SetClipRect(const RectT<double>& clip) {
    m_Clip = clip;
}

void LRenderer::Translate(const PointT<double>& offset) {
    m_Origin.m_X += offset.m_X;
    m_Origin.m_Y += offset.m_Y;
}

void LRenderer::FillColorRectList(const ColorRectListT<float>& list, const PointT<double>& offset, bool moveDevice) {
    // The origin moves back on every way out.
    struct OriginShift {
        LRenderer& m_Renderer;
        const PointT<double>& m_Offset;
        bool m_MoveDevice;
        OriginShift(LRenderer& renderer, const PointT<double>& offset, bool moveDevice)
            : m_Renderer(renderer), m_Offset(offset), m_MoveDevice(moveDevice) {
            Move(1);
        }
        ~OriginShift() { Move(-1); }
        void Move(double sign) {
            const PointT<double> by{sign * m_Offset.m_X, sign * m_Offset.m_Y};
            if (m_MoveDevice) {
                m_Renderer.Translate(by);
            } else {
                m_Renderer.m_Origin.m_X += by.m_X;
                m_Renderer.m_Origin.m_Y += by.m_Y;
            }
        }
    } shift(*this, offset, moveDevice);

    const float scaleX = list.GetScaleX();
    const float scaleY = list.GetScaleY();
    // A rectangle without a colour is not drawn.
    const uint32_t count = std::min(list.GetCount(), list.GetColors().GetCount());
    for (uint32_t i = count; i-- > 0;) {
        const RectT<float>& rect = *list.GetAtConst(i);
        const RectT<float> scaled{rect.m_X * scaleX, rect.m_Y * scaleY, rect.m_Width * scaleX, rect.m_Height * scaleY};
        ColorT<float> color;
        color.SetARGB(*list.GetColors().GetAtConst(i));
        FillRect(scaled.Round(), color);
    }
}

RenderStateGuard::RenderStateGuard(const RCPtr<LRenderer>& renderer, const RectT<double>& frame,
                                   const RectT<double>& clip, const ConstRCPtr<LStencil>& stencil, bool relative)
    : m_Renderer(renderer) {
    m_Renderer->PushStateClip(frame, clip, stencil, relative);
}

RenderStateGuard::~RenderStateGuard() {
    m_Renderer->PopState();
}

}  // namespace TS
