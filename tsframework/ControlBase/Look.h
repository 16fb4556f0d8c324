#pragma once
// The appearance of a control in one state: a client part filling the client
// rectangle, frame parts anchored to the control's edges, an optional image set at
// run time, and a label laid out in a text rectangle and painted in the colour of a
// foreground part. The control tells the look its size, text and font, has it draw
// over the dirty area and asks it for the colour under a point. Every state pushed
// on the renderer is popped on every path. User-interface thread only.
#include <cstdint>

#include "ControlBase/LookDescriptor.h"
#include "ControlBase/VisualPart.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Renderer/Font.h"
#include "Renderer/FontText.h"
#include "Renderer/Renderer.h"
#include "Renderer/Stencil.h"
#include "Utilities/Geometry/Rect.h"
#include "Utilities/Geometry/RectRegion.h"
#include "Utilities/Storage/Array.h"
#include "Utilities/Storage/ConstRCPtrArray.h"

namespace TS {

class LLook : public virtual LRefCountedObject {
public:
    // wrap: the label breaks its lines to fit (the control's "Wrap" overflow).
    static RCPtr<LLook> Create(const ConstRCPtr<LLookDescriptor>& descriptor, bool wrap);
    ~LLook() override;

    // Lays the look out for a new size; 1.
    int SetSize(const PointT<long>& size);
    // 1 when the label changed or there is none, else 0.
    int SetText(const StringT<wchar_t, char>& text);
    int SetFont(const ConstRCPtr<LFont>& font);
    // With a bitmap: an image part of it over (or, when replacesClient, in place of)
    // the client part; 0. Null removes the image: 0 when there was one, else 1.
    int SetImage(const ConstRCPtr<LBitmap>& bitmap, int resizeType, bool replacesClient);

    // The dirty region is in window coordinates; each draws only inside it, the
    // look's own region (when not empty) and the renderer's clip. 1 when a part drew.
    virtual int DrawNonClient(const RCPtr<LRenderer>& renderer, const RectRegion& dirty);
    virtual int DrawClient(const RCPtr<LRenderer>& renderer, const RectRegion& dirty);
    // 1 without a label, else 0. The scroll offset moves the lines.
    virtual int DrawLabelText(const RCPtr<LRenderer>& renderer, const RectRegion& dirty,
                              const PointT<double>& scrollOffset);

    // The colour under a point in look coordinates: the first frame part that shows
    // there, then the image, then the client part.
    uint32_t GetColorAtPoint(const PointT<long>& point) const;

    const ConstRCPtr<LLookDescriptor>& GetDescriptor() const { return m_Descriptor; }
    // Null without text properties.
    const RCPtr<LFontText>& GetLabel() const { return m_Text; }
    PointT<long> GetSize() const { return {m_Width, m_Height}; }
    const RectT<long>& GetClientRect() const { return m_ClientRect; }
    // Where the children may draw, and the stencil that shapes it (may be null).
    const RectT<long>& GetClientClipRect() const { return m_ClientClipRect; }
    const ConstRCPtr<LStencil>& GetClientStencil() const { return m_Stencil; }
    // The part whose colour paints the label.
    void SetTextPart(const ConstRCPtr<LVisualPart>& part) { m_TextPart = part; }
    const ConstRCPtr<LVisualPart>& GetTextPart() const { return m_TextPart; }
    // In look coordinates; the control fills and empties it.
    RectRegion& GetRegion() { return m_Region; }
    uint32_t GetNonClientCount() const { return m_NonClientRects.GetCount(); }
    const RectT<long>& GetNonClientRect(uint32_t index) const { return *m_NonClientRects.GetAtConst(index); }
    const ConstRCPtr<LVisualPart>& GetClientPart() const { return m_ClientPart; }
    const ConstRCPtr<LVisualPart>& GetImagePart() const { return m_ImagePart; }
    PointT<long> GetTextOffset() const { return {m_TextOffsetX, m_TextOffsetY}; }
    bool IsChanged() const { return m_Changed; }
    void ClearChanged() { m_Changed = false; }

private:
    LLook() = default;

    void Initialize(const ConstRCPtr<LLookDescriptor>& descriptor, bool wrap);
    void LayOutNonClientPart(uint32_t index, const LDockedPart& docked);

    // Calls draw(R') for every rectangle R' of the area to draw, moved into look
    // coordinates and cut to target, that is not empty and overlaps the clip.
    template <class F>
    void ForEachAreaRect(const LRenderer& renderer, const RectRegion& dirty, const RectT<long>& target, F draw) const;

    ConstRCPtr<LLookDescriptor> m_Descriptor;
    ConstRCPtr<LVisualPart> m_TextPart;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
    RectT<long> m_ClientRect{0, 0, 0, 0};
    Array<RectT<long>> m_NonClientRects;
    ConstRCPtrArray<LVisualPart> m_NonClientParts;
    ConstRCPtr<LVisualPart> m_ClientPart;
    ConstRCPtr<LVisualPart> m_ImagePart;
    bool m_ImageReplacesClient = false;
    bool m_Changed = true;
    RectT<long> m_ClientClipRect{0, 0, 0, 0};
    ConstRCPtr<LStencil> m_Stencil;
    RCPtr<LFontText> m_Text;
    int32_t m_TextOffsetX = 0;
    int32_t m_TextOffsetY = 0;
    RectRegion m_Region;
};

}  // namespace TS
