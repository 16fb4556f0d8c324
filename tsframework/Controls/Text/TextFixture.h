#pragma once
// Tests of the text controls: the basic controls' fixture with a measurement renderer
// whose characters all advance by the same width (whole or fractional, 16 px lines)
// and that records the lines drawn, the framework's edit-command texts, and the
// application clipboard on a clipboard in memory.
#include <vector>

#include "ControlBase/RecordingRenderer.h"
#include "Controls/Basic/BasicControlFixture.h"
#include "Renderer/RenderingServices.h"
#include "System/Clipboard.h"
#include "System/fake/FakeClipboardSystem.h"

namespace TS {
namespace fake {

class AdvanceRenderer : public RecordingRenderer {
public:
    struct Line {
        PointT<float> m_From;
        PointT<float> m_To;
        uint32_t m_Color;
        float m_Width;
    };

    RectT<float> MeasureText(const StringT<wchar_t, char>& text, const ConstRCPtr<LFont>&) const override {
        return {0, -12, m_Advance * static_cast<float>(text.GetLength()), 16};
    }
    void DrawLine(const PointT<float>& from, const PointT<float>& to, const ColorT<float>& color,
                  float lineWidth) override {
        m_Lines.push_back({from, to, color.GetARGB(), lineWidth});
    }

    float m_Advance = 10;
    std::vector<Line> m_Lines;
};

class TextFixture : public BasicControlFixture, public IRenderingServices {
protected:
    void SetUp() override {
        BasicControlFixture::SetUp();
        m_PreviousRendering = GetRenderingServices();
        SetRenderingServices(this);
        m_Clipboard = LClipboard::Create(std::unique_ptr<IClipboardSystem>(new FakeClipboardSystem(m_System)));
        LClipboard::SetApplicationClipboard(m_Clipboard.Get());
    }
    void TearDown() override {
        LClipboard::SetApplicationClipboard(nullptr);
        m_Clipboard = RCPtr<LClipboard>();
        SetRenderingServices(m_PreviousRendering);
        BasicControlFixture::TearDown();
        EXPECT_EQ(m_System.m_LiveBlocks, 0);
    }

    RCPtr<LRenderer> GetMeasurementRenderer() override { return RCPtr<LRenderer>(m_Renderer.Get()); }
    TSRESULT GetDefaultFont(StringT<wchar_t, char>& faceName, float& size, int32_t& style) override {
        return m_PreviousRendering != nullptr ? m_PreviousRendering->GetDefaultFont(faceName, size, style) : E_NOTIMPL;
    }
    const LStringTable* GetFrameworkStrings() override { return m_FrameworkStrings.Get(); }

    RCPtr<AdvanceRenderer> m_Renderer{new AdvanceRenderer()};
    RCPtr<LStringTable> m_FrameworkStrings{new LStringTable(
        {{L"EDIT_CUT", L"Cut"}, {L"EDIT_COPY", L"Copy"}, {L"EDIT_PASTE", L"Paste"}, {L"EDIT_DELETE", L"Delete"}})};
    IRenderingServices* m_PreviousRendering = nullptr;
    FakeClipboardSystem::State m_System;
    RCPtr<LClipboard> m_Clipboard;
};

}  // namespace fake
}  // namespace TS
