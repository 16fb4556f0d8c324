/*
 * LLook turns one look descriptor into laid-out drawing state. Initialize caches the client part,
 * label text and non-client slots, then makes SetSize run again at the current size; SetSize
 * computes the client rect, one rect per non-client part and the label box. The draw methods share
 * ForEachAreaRect, which clips each part to the dirty region, or the look's own region where set,
 * and to the renderer clip. GetColorAtPoint samples non-client parts, then the image, then the
 * client.
 */
#include "ControlBase/Look.h"

#include <algorithm>
#include <stdexcept>

#include "Exceptions/Exception.h"

namespace TS {

using W = StringT<wchar_t, char>;

namespace {

RectT<double> ToDouble(const RectT<long>& r) {
    return {static_cast<double>(r.m_X), static_cast<double>(r.m_Y), static_cast<double>(r.m_Width),
            static_cast<double>(r.m_Height)};
}

// Strictly overlapping on all four sides.
bool Overlaps(const RectT<double>& a, const RectT<double>& b) {
    // Strict comparisons: rects that only share an edge, such as one ending at x 10 and one
    // starting there, do not overlap.
    return a.m_X < b.Right() && a.Right() > b.m_X && a.m_Y < b.Bottom() && a.Bottom() > b.m_Y;
}

[[noreturn]] void ThrowLabelError(const char* what, int line) {
    throw Exception<std::domain_error>(
        ExceptionText("Domain Error", {what}, "TS::LLook::DrawLabelText", "ControlBase\\Look", line));
}

}  // namespace

RCPtr<LLook> LLook::Create(const ConstRCPtr<LLookDescriptor>& descriptor, bool wrap) {
    RCPtr<LLook> look(new LLook());
    look->Initialize(descriptor, wrap);
    return look;
}

LLook::~LLook() {
    m_Region.Clear();
}

void LLook::Initialize(const ConstRCPtr<LLookDescriptor>& descriptor, bool wrap) {
    m_Descriptor = descriptor;
    const bool hasText = descriptor && descriptor->HasTextProperties();
    const TextProperties* text = hasText ? &descriptor->GetTextProperties() : nullptr;
    m_TextPart = (text && text->m_ForegroundPart) ? ConstRCPtr<LVisualPart>(text->m_ForegroundPart->GetVisualPart())
                                                  : ConstRCPtr<LVisualPart>();
    if (text) {
        // An existing text object is kept on re-initialisation, so its string and font carry over
        // while wrap and alignment are reset.
        if (!m_Text)
            m_Text = LFontText::Create(W(), ConstRCPtr<LFont>());
        m_Text->SetWrap(wrap);
        m_Text->SetAlignment(text->m_HAlign, text->m_VAlign);
    } else {
        m_Text = RCPtr<LFontText>();
    }
    const RCPtr<LDockedPart> client = descriptor ? descriptor->GetClientPart() : RCPtr<LDockedPart>();
    m_ClientPart = client ? ConstRCPtr<LVisualPart>(client->GetVisualPart()) : ConstRCPtr<LVisualPart>();
    const uint32_t count = descriptor ? descriptor->GetNonClientParts().GetCount() : 0;
    m_NonClientRects.SetCount(count);
    m_NonClientParts.SetCount(count);
    m_Changed = true;
    const PointT<long> size{m_Width, m_Height};
    // Zeroing the stored size keeps SetSize from returning early, so the new parts are laid out at
    // the unchanged size; a look still at 0 by 0 stays unlaid until it gets a real size.
    m_Width = 0;
    m_Height = 0;
    SetSize(size);
}

int LLook::SetSize(const PointT<long>& size) {
    // Returns 1 in every case; an unchanged size skips all layout.
    if (size.m_X == m_Width && size.m_Y == m_Height)
        return 1;
    const int32_t w = size.m_X;
    const int32_t h = size.m_Y;
    m_Width = w;
    m_Height = h;

    const RCPtr<LDockedPart> client = m_Descriptor ? m_Descriptor->GetClientPart() : RCPtr<LDockedPart>();
    int32_t x = client ? client->GetOffsetLeft() : 0;
    int32_t y = client ? client->GetOffsetTop() : 0;
    x = x < 0 ? 0 : std::min(x, w);
    y = y < 0 ? 0 : std::min(y, h);
    // Right and bottom offsets add to the far edge, so they are negative for an inset: inset 2 on
    // 100 by 50 gives {2, 2, 96, 46}.
    int32_t width = w + (client ? client->GetOffsetRight() : 0) - x;
    int32_t height = h + (client ? client->GetOffsetBottom() : 0) - y;
    // The client rect is kept inside the look: with a 2 inset on a 3 wide look x is 2 and the
    // width 3 - 2 - 2 = -1 becomes 0.
    width = width < 0 ? 0 : std::min(width, w - x);
    height = height < 0 ? 0 : std::min(height, h - y);
    m_ClientRect = {x, y, width, height};

    for (uint32_t i = 0; i < m_NonClientRects.GetCount(); ++i) {
        const RCPtr<LDockedPart>& docked = *m_Descriptor->GetNonClientParts().GetAtConst(i);
        if (docked)
            LayOutNonClientPart(i, *docked);
    }

    if (m_Text) {
        const TextProperties& text = m_Descriptor->GetTextProperties();
        const float fw = static_cast<float>(w);
        const float fh = static_cast<float>(h);
        // Each label edge is an absolute offset plus a fraction of the look size: left 4 and right
        // 1 x w - 4 on a 256 wide look give a box 248 wide at x 4.
        const float left = static_cast<float>(text.m_LeftAbs) + text.m_LeftRel * fw;
        const float right = static_cast<float>(text.m_RightAbs) + text.m_RightRel * fw;
        const float top = static_cast<float>(text.m_TopAbs) + text.m_TopRel * fh;
        const float bottom = static_cast<float>(text.m_BottomAbs) + text.m_BottomRel * fh;
        m_Text->SetBoxSize(ClampedRound(right - left), ClampedRound(bottom - top));
        m_TextOffsetX = SaturatedTruncate(left);
        m_TextOffsetY = SaturatedTruncate(top);
    }

    // The client clip starts as the whole client rect, and any stencil is dropped on each resize,
    // so client and label draw unstencilled until one is set again.
    m_ClientClipRect = m_ClientRect;
    m_Changed = true;
    m_Stencil = ConstRCPtr<LStencil>();
    return 1;
}

// An edge given alone anchors the part there at its size, two opposite edges stretch
// it between them, no edge on an axis centres it.
void LLook::LayOutNonClientPart(uint32_t index, const LDockedPart& docked) {
    const RCPtr<LVisualPartDescriptor>& part = docked.GetPart();
    // The size comes from the docked part when it gives one, else from the part descriptor, else
    // 0.
    const int32_t pw = docked.HasWidth() ? docked.GetWidth() : (part ? part->GetWidth() : 0);
    const int32_t ph = docked.HasHeight() ? docked.GetHeight() : (part ? part->GetHeight() : 0);
    const bool hasLeft = docked.HasOffset(PartPlacement::Left);
    const bool hasTop = docked.HasOffset(PartPlacement::Top);
    const bool hasRight = docked.HasOffset(PartPlacement::Right);
    const bool hasBottom = docked.HasOffset(PartPlacement::Bottom);

    int32_t left = hasLeft ? docked.GetOffsetLeft() : 0;
    int32_t top = hasTop ? docked.GetOffsetTop() : 0;
    int32_t right = hasRight ? m_Width + docked.GetOffsetRight() : m_Width;
    int32_t bottom = hasBottom ? m_Height + docked.GetOffsetBottom() : m_Height;
    // A missing edge is derived from the opposite one and the size: Left|Top|Right with a 2 high
    // part on a 100 by 50 look gives {0, 0, 100, 2}.
    if (!hasLeft)
        left = right - pw;
    if (!hasTop)
        top = bottom - ph;
    if (!hasRight)
        right = left + pw;
    if (!hasBottom)
        bottom = top + ph;
    if (!hasLeft && !hasRight) {
        // Centring uses integer division: a 10 wide part on a 101 wide look starts at 45.
        left = (m_Width - pw) / 2;
        right = left + pw;
    }
    if (!hasTop && !hasBottom) {
        top = (m_Height - ph) / 2;
        bottom = top + ph;
    }
    *m_NonClientRects.GetAt(index) = {left, top, right - left, bottom - top};
    *m_NonClientParts.GetAt(index) = docked.GetVisualPart();
}

// Without text properties the text is ignored and 1 returned; otherwise the result mirrors the
// text object's SetText.
int LLook::SetText(const W& text) {
    if (!m_Text)
        return 1;
    return m_Text->SetText(text) ? 1 : 0;
}

int LLook::SetFont(const ConstRCPtr<LFont>& font) {
    if (!m_Text)
        return 1;
    return m_Text->SetFont(font) ? 1 : 0;
}

int LLook::SetImage(const ConstRCPtr<LBitmap>& bitmap, int resizeType, bool replacesClient) {
    // A null bitmap removes the image, returning 0 if one was there and 1 if not; replacesClient
    // keeps its last value.
    if (!bitmap) {
        const bool had = static_cast<bool>(m_ImagePart);
        m_ImagePart = ConstRCPtr<LVisualPart>();
        return had ? 0 : 1;
    }
    m_ImagePart =
        LVisualPart::CreateFromBitmap(W(), bitmap, resizeType, ConstRCPtr<LColorizer>(), 1.0f, ConstRCPtr<LBitmap>());
    m_ImageReplacesClient = replacesClient;
    return 0;
}

// Region nodes are in renderer coordinates and the look draws in its own, so each node is shifted
// back by the origin: origin (100, 40) turns a node from (110, 50) to (130, 60) into {10, 10, 20,
// 10}.
template <class F>
void LLook::ForEachAreaRect(const LRenderer& renderer, const RectRegion& dirty, const RectT<long>& target,
                            F draw) const {
    const PointT<double> origin = renderer.GetOrigin();
    const RectRegion* area = &dirty;
    RectRegion own;
    if (m_Region.GetFirst()) {
        own.CopyRects(m_Region);
        own.Offset(SaturatedTruncate(origin.m_X), SaturatedTruncate(origin.m_Y));
        own.Intersect(dirty);
        own.Normalize();
        area = &own;
    }
    const RectT<double> targetRect = ToDouble(target);
    for (const RectRegion::Node* node = area->GetFirst(); node; node = node->m_Next) {
        RectT<double> rect{node->m_Left - origin.m_X, node->m_Top - origin.m_Y,
                           static_cast<double>(node->m_Right - node->m_Left),
                           static_cast<double>(node->m_Bottom - node->m_Top)};
        // Nodes outside the target or not strictly overlapping the renderer clip are skipped, so
        // draw sees only the visible part of the target.
        if (!RectT<double>::Intersect(rect, rect, targetRect))
            continue;
        if (!Overlaps(rect, renderer.GetClip()))
            continue;
        draw(rect);
    }
}

int LLook::DrawNonClient(const RCPtr<LRenderer>& renderer, const RectRegion& dirty) {
    int result = 0;
    // Returns 1 if any part draw reports non-zero; each draw runs under a state guard set to the
    // part's rect and the visible area.
    for (uint32_t i = 0; i < m_NonClientParts.GetCount(); ++i) {
        const ConstRCPtr<LVisualPart>& part = *m_NonClientParts.GetAtConst(i);
        if (!part)
            continue;
        const RectT<long>& target = *m_NonClientRects.GetAtConst(i);
        ForEachAreaRect(*renderer, dirty, target, [&](const RectT<double>& clip) {
            const RenderStateGuard state(renderer, ToDouble(target), clip, ConstRCPtr<LStencil>(), true);
            if (part->Draw(renderer, {static_cast<float>(target.m_Width), static_cast<float>(target.m_Height)}) != 0)
                result = 1;
        });
    }
    return result;
}

int LLook::DrawClient(const RCPtr<LRenderer>& renderer, const RectRegion& dirty) {
    int result = 0;
    const RectT<long> target = m_ClientRect;
    const PointT<float> size{static_cast<float>(target.m_Width), static_cast<float>(target.m_Height)};
    ForEachAreaRect(*renderer, dirty, target, [&](const RectT<double>& clip) {
        const RenderStateGuard state(renderer, ToDouble(target), clip, m_Stencil, true);
        // With an image that replaces the client, only the image is drawn; otherwise the image is
        // drawn over the client part at the client's size.
        if (m_ClientPart && !(m_ImagePart && m_ImageReplacesClient) && m_ClientPart->Draw(renderer, size) != 0)
            result = 1;
        if (m_ImagePart && m_ImagePart->Draw(renderer, size) != 0)
            result = 1;
    });
    return result;
}

int LLook::DrawLabelText(const RCPtr<LRenderer>& renderer, const RectRegion& dirty,
                         const PointT<double>& scrollOffset) {
    if (!m_Text)
        return 1;
    const RectT<long> target{m_TextOffsetX, m_TextOffsetY, m_Text->GetBoxWidth(), m_Text->GetBoxHeight()};
    const RectT<double> targetRect = ToDouble(target);
    ForEachAreaRect(*renderer, dirty, target, [&](const RectT<double>& clip) {
        // The outer guard places drawing at the look's origin, stencilled like the client; the
        // inner one below clips to the label box.
        const RenderStateGuard state(renderer, {0, 0, static_cast<double>(m_Width), static_cast<double>(m_Height)},
                                     clip, m_Stencil, true);
        if (!m_TextPart)
            return;
        if (m_TextPart->GetBitmap())
            ThrowLabelError("Bitmap fill for text foreground part not yet implemented.", 286);
        const ConstRCPtr<LColorizer>& colorizer = m_TextPart->GetColorizer();
        if (colorizer && colorizer->GetColorType() != ColorTypeSolidFill)
            ThrowLabelError("Gradient fill for text foreground part not yet implemented.", 295);
        if (!colorizer)
            return;
        const RenderStateGuard text(renderer, targetRect, targetRect, ConstRCPtr<LStencil>(), true);
        ColorT<float> color;
        // A solid fill has one colour, so the sample at (0, 0) is the text colour.
        color.SetARGB(m_TextPart->GetColorAtPoint(PointT<long>{0, 0}));
        const uint32_t count = m_Text->GetLineCount();
        for (uint32_t i = 0; i < count; ++i) {
            const RectT<float>& line = m_Text->GetLineRect(i);
            const PointT<long> position =
                PointT<double>{line.m_X - scrollOffset.m_X, line.m_Y - scrollOffset.m_Y}.Round();
            renderer->DrawText(m_Text->GetLine(i), m_Text->GetFont(), position, color);
        }
    });
    return 0;
}

uint32_t LLook::GetColorAtPoint(const PointT<long>& point) const {
    // The first non-client part with a non-zero alpha at the point wins, in array order, with the
    // point made relative to its rect.
    for (uint32_t i = 0; i < m_NonClientParts.GetCount(); ++i) {
        const ConstRCPtr<LVisualPart>& part = *m_NonClientParts.GetAtConst(i);
        if (!part)
            continue;
        const RectT<long>& rect = *m_NonClientRects.GetAtConst(i);
        const uint32_t color = part->GetColorAtPoint(
            PointT<float>{static_cast<float>(point.m_X - rect.m_X), static_cast<float>(point.m_Y - rect.m_Y)},
            PointT<float>{static_cast<float>(rect.m_Width), static_cast<float>(rect.m_Height)});
        if ((color >> 24) != 0)
            return color;
    }
    const PointT<float> inClient{static_cast<float>(point.m_X - m_ClientRect.m_X),
                                 static_cast<float>(point.m_Y - m_ClientRect.m_Y)};
    const PointT<float> clientSize{static_cast<float>(m_ClientRect.m_Width), static_cast<float>(m_ClientRect.m_Height)};
    // Below the frame the image answers where its alpha is non-zero, then the client part, or
    // kNoColor without one.
    if (m_ImagePart) {
        const uint32_t color = m_ImagePart->GetColorAtPoint(inClient, clientSize);
        if ((color >> 24) != 0)
            return color;
    }
    if (!m_ClientPart)
        return kNoColor;
    return m_ClientPart->GetColorAtPoint(inClient, clientSize);
}

}  // namespace TS
