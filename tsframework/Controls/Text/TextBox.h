#pragma once
// The single-line editable text field: caret, selection, keyboard and mouse editing,
// word moves, a character filter, a hint shown while empty and unfocused, the edit
// commands through the application's clipboard and a validation that lets its owner
// check, correct or refuse the text before the focus leaves. Every change of the text
// goes through CommitText.
#include <cstdint>

#include "ControlBase/ScrollView.h"
#include "Controls/Text/TextValidationParams.h"
#include "Utilities/Geometry/Rect.h"

namespace TS {

// Edit command codes of the clipboard and the edit targets.
enum EditCommand : int32_t {
    EditDelete = 0,
    EditCut = 1,
    EditCopy = 2,
    EditPaste = 3,
};

class LTextBox : public LScrollView {
public:
    LTextBox(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name);

    TSRESULT SetText(const StringT<wchar_t, char>& text) override;
    TSRESULT SetScrollOffset(const PointT<double>& offset) override;
    bool IsEditTarget() const override { return true; }
    bool CanPerformEdit(int32_t command) override;
    TSRESULT PerformEdit(int32_t command) override;
    TSRESULT SetFocus(bool forward) override;
    TSRESULT OnConditionsChanged(const RCPtr<LConditionsParam>& conditions) override;
    TSRESULT OnAttached() override;
    TSRESULT QueryCommandState(const RCPtr<LMenuDescriptor>& menu, int32_t index, const wchar_t* command,
                               LMenuItemState& state) override;
    TSRESULT ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) override;
    TSRESULT OnLeftMouseDown(const ConstRCPtr<LMouseButtonParam>& event) override;
    TSRESULT OnMouseMoveHook(const ConstRCPtr<LPointWithModifiersParam>& event) override;
    TSRESULT LeftClickAction(const ConstRCPtr<LMouseButtonParam>& event) override;
    TSRESULT HandleKey(const RCPtr<LKeyParam>& event) override;
    TSRESULT OnIdle() override;
    TSRESULT DrawBeforeChildren(const RCPtr<LRenderer>& renderer) override;
    TSRESULT Initialize() override;
    StringT<wchar_t, char> GetToolTipText() const override;
    bool CanLoseFocus() override;

    // 0 when the text changed, 1 when it was equal.
    TSRESULT CommitText(const StringT<wchar_t, char>& text, bool resetCaret);
    // 0 moved, 1 unchanged, E_INVALIDARG outside 0..length.
    TSRESULT SetCaretPosition(int32_t position, bool force);
    void ClearSelection();
    void SetSelection(int32_t start, int32_t count, int32_t anchor);
    // -1 clears; (0, -1) selects everything.
    void SelectRange(int32_t first, int32_t last);
    TSRESULT ExtendSelectionTo(int32_t position);
    // true when the text stayed the same.
    bool DeleteRange(int32_t start, int32_t count);
    void DeleteSelection();
    // The commit's result, or E_FAIL without a selection.
    TSRESULT ReplaceSelection(const StringT<wchar_t, char>& text);
    // true when the text stayed the same.
    bool InsertCharacter(wchar_t character);
    ConstRCPtr<LTextValidationParams> Validate();
    void UpdateLookState();
    void UpdateCaretRect();

    RectT<float> GetTextArea() const;
    RectT<float> GetCharacterRect(int32_t index) const;
    RectT<float> GetRangeRect(int32_t first, int32_t last) const;
    int32_t CharacterIndexAtPoint(const PointT<long>& point) const;
    int32_t NextWordPosition() const;
    int32_t WordStartBefore() const;

    void SetCharacterFilter(const StringT<wchar_t, char>& filter, bool allows) {
        m_CharacterFilter = filter;
        m_FilterAllows = allows;
    }
    const StringT<wchar_t, char>& GetCharacterFilter() const { return m_CharacterFilter; }
    bool GetFilterAllows() const { return m_FilterAllows; }
    const StringT<wchar_t, char>& GetHintText() const { return m_HintText; }
    int32_t GetCaretPosition() const { return m_CaretPosition; }
    int32_t GetSelectionStart() const { return m_SelectionStart; }
    int32_t GetSelectionLength() const { return m_SelectionLength; }
    int32_t GetSelectionAnchor() const { return m_SelectionAnchor; }
    const RectT<float>& GetCaretRect() const { return m_CaretRect; }
    bool IsCaretVisible() const { return m_CaretVisible; }

protected:
    ~LTextBox() override;

private:
    int32_t Length() const { return static_cast<int32_t>(GetText().GetLength()); }
    float MeasureWidth(const StringT<wchar_t, char>& text) const;
    PointT<float> TextOrigin() const;
    RectT<long> TextAreaWhole() const;
    void InvalidateAll();

    StringT<wchar_t, char> m_CharacterFilter;
    bool m_FilterAllows;
    StringT<wchar_t, char> m_HintText;
    int32_t m_CaretPosition;
    int32_t m_SelectionStart;
    int32_t m_SelectionLength;
    int32_t m_SelectionAnchor;
    RectT<float> m_CaretRect;
    bool m_InScrollOffsetChange;
    bool m_CaretVisible;
    double m_NextBlinkTime;
};

}  // namespace TS
