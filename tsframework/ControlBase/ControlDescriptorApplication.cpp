// A control takes its layout rules, looks, font, text and create parameters from a
// skin descriptor, creates its children and initialises. A skin applied again to a
// live tree keeps the live state: visibility changes go through SetVisible, the
// enabled state, text, value, look weights and the children still named survive.
#include <cmath>
#include <cwctype>
#include <locale>
#include <sstream>
#include <string>

#include "ControlBase/Control.h"
#include "ControlBase/ControlFactory.h"
#include "Renderer/RenderingServices.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Builds and rebuilds a control from a skin descriptor. ApplyDescriptor replaces the layout
// record, looks, font and text. A first pass is followed by CreateChildren, Initialize and
// PostInitialize. A later pass on an initialised control (m_Initialized) restores the old
// visibility, enabled state and text, detaches children the descriptor no longer names and re-adds
// the rest itself. Fonts flow downward: SetFont resolves face, size and style against GetBaseFont,
// SetFontText pushes the result to looks and children, and each child's UpdateFontText re-resolves
// the parts it inherits; kTwoPow52 bounds screen coordinates before they become doubles.
constexpr double kTwoPow52 = 4503599627370496.0;

// Limits v to plus or minus 2^52; a NaN passes through unchanged because both comparisons are
// false.
double Clamp52(double v) {
    return v < -kTwoPow52 ? -kTwoPow52 : (v > kTwoPow52 ? kTwoPow52 : v);
}

// C's wide-string-to-double conversion with the "C" decimal point, whatever the
// user's locale: leading white space, then the longest decimal prefix; 0 without one.
double ParseDecimal(const W& text) {
    // A null buffer counts as no number and yields 0, like an input with no digits.
    const wchar_t* p = text.GetData();
    if (p == nullptr)
        return 0;
    while (*p != 0 && std::iswspace(static_cast<wint_t>(*p)))
        ++p;
    std::string number;
    const wchar_t* q = p;
    // The sign is copied first, so a lone sign with no digits still ends in the digits == 0 return
    // below.
    if (*q == L'+' || *q == L'-')
        number += static_cast<char>(*q++);
    // Case-insensitive prefix test at q; it stops at the first mismatch, so the terminator of a
    // short input ends the loop before anything past it is read.
    auto startsWith = [&](const wchar_t* word) {
        for (size_t i = 0; word[i] != 0; ++i)
            if (std::towlower(static_cast<wint_t>(q[i])) != static_cast<wint_t>(word[i]))
                return false;
        return true;
    };
    // Only the first three letters are checked, so "-inf" and "-Infinity" both give -HUGE_VAL and
    // the rest of the word is ignored.
    if (startsWith(L"inf"))
        return number == "-" ? -HUGE_VAL : HUGE_VAL;
    if (startsWith(L"nan"))
        return std::nan("");
    // digits counts both sides of the point, so ".5" and "5." are accepted but "." alone is not.
    size_t digits = 0;
    for (; *q >= L'0' && *q <= L'9'; ++q, ++digits)
        number += static_cast<char>(*q);
    if (*q == L'.') {
        number += '.';
        for (++q; *q >= L'0' && *q <= L'9'; ++q, ++digits)
            number += static_cast<char>(*q);
    }
    // Example: "abc" and " -" return 0 here.
    if (digits == 0)
        return 0;
    // The exponent is kept only with at least one digit: "1e" and "1e+" parse as 1 and the
    // dangling letters are ignored.
    if (*q == L'e' || *q == L'E') {
        const wchar_t* e = q + 1;
        std::string exponent = "e";
        if (*e == L'+' || *e == L'-')
            exponent += static_cast<char>(*e++);
        if (*e >= L'0' && *e <= L'9') {
            for (; *e >= L'0' && *e <= L'9'; ++e)
                exponent += static_cast<char>(*e);
            number += exponent;
        }
    }
    // The assembled text holds only sign, digits, '.' and an exponent, and it is read under the
    // classic locale, so a locale whose separator is ',' cannot change the result.
    std::istringstream stream(number);
    stream.imbue(std::locale::classic());
    double value = 0;
    stream >> value;
    // Example: "1e999" fails and gives HUGE_VAL, "-1e999" gives -HUGE_VAL and "1e-999" gives 0.
    if (stream.fail()) {
        // Out of range: C gives HUGE_VAL with the sign, or 0 for an underflow.
        const bool negative = number[0] == '-';
        const size_t e = number.find('e');
        const bool tiny = e != std::string::npos && number[e + 1] == '-';
        return tiny ? 0.0 : (negative ? -HUGE_VAL : HUGE_VAL);
    }
    return value;
}

// Two font texts match when both are null, when both carry a null font, or when their fonts do not
// compare unequal under LFont's operator!=.
bool SameFont(const RCPtr<LFontText>& a, const RCPtr<LFontText>& b) {
    if (!a || !b)
        return !a && !b;
    const ConstRCPtr<LFont>& fa = a->GetFont();
    const ConstRCPtr<LFont>& fb = b->GetFont();
    if (!fa || !fb)
        return !fa && !fb;
    return !(*fa != *fb);
}

}  // namespace

// Only the word true counts, in any case and with surrounding white space: " TRUE\t" is true,
// while "yes" and "1" are not.
bool IsTrueText(const StringT<wchar_t, char>& text) {
    return text.ToLower().Trim() == W(L"true");
}

// A null descriptor returns S_OK and leaves the control untouched. The visibility and enabled
// flags are read from the old layout record before it is replaced below.
TSRESULT LControl::ApplyDescriptor(const ConstRCPtr<LControlDescriptor>& descriptor) {
    if (!descriptor)
        return S_OK;
    // Keeps this control referenced while SetVisible, the font update and the child detaching
    // below run.
    const RCPtr<LControl> self = Hold();
    const bool reapplied = m_Initialized;
    const bool wasVisible = Layout().m_IsVisible;
    const bool wasEnabled = Layout().m_IsEnabled;
    // The control's own unclipped contribution leaves its ancestors' counts while the
    // record is replaced; it comes back below.
    if (m_Layout)
        SetClipToParent(true);

    m_Descriptor = descriptor;
    // The layout record is a clone, so later layout edits on this control never write into the
    // descriptor; without a record in the descriptor a default one is made.
    m_Layout = descriptor->m_Layout ? descriptor->m_Layout->Clone() : RCPtr<LLayoutDescriptor>(new LLayoutDescriptor());
    // The parent's child list is marked changed because this child's layout record was swapped.
    if (m_Parent)
        m_Parent->m_ChildList.Changed();
    if (m_RootWindow) {
        // A top-level control is always visible in its own record, whatever the skin says.
        m_Layout->m_IsVisible = true;
        if (reapplied) {
            // The window keeps its place and size instead of the skin's.
            RectT<long> screen{0, 0, 0, 0};
            m_RootWindow->GetScreenRect(screen);
            const double x = Clamp52(screen.m_X);
            const double y = Clamp52(screen.m_Y);
            // Example: a window at (100, 50) with a 400 by 300 control keeps (100, 50, 400, 300);
            // only an AdjustWindowRect result of exactly 1 applies the adjusted rectangle to the
            // window.
            RectT<long> window = RectT<double>{x, y, m_Rect.m_Width, m_Rect.m_Height}.Round();
            if (AdjustWindowRect(window) == 1)
                m_RootWindow->SetScreenRect(window);
            const RectT<double> kept = window.AsDoubleRect();
            PositionRule position[2];
            SizeRule size[2];
            // Both axes become purely absolute at the kept place and size; the other rule fields
            // stay as the skin gave them.
            for (int axis = 0; axis < 2; ++axis) {
                m_Layout->GetAxisRules(axis, position[axis], size[axis]);
                position[axis].m_Rel = 0;
                position[axis].m_Abs = axis == 0 ? kept.m_X : kept.m_Y;
                size[axis].m_Rel = 0;
                size[axis].m_Abs = axis == 0 ? kept.m_Width : kept.m_Height;
            }
            SetLayoutRules(position[0], size[0], position[1], size[1]);
        }
    }

    if (reapplied) {
        // The old flag is put back first so that SetVisible sees a real change and sends its
        // notification; writing the new flag directly would change visibility silently.
        if (wasVisible != m_Layout->m_IsVisible) {
            const bool visible = m_Layout->m_IsVisible;
            m_Layout->m_IsVisible = wasVisible;
            SetVisible(visible);
        }
        // The enabled state survives reapplication whatever the new skin says.
        m_Layout->m_IsEnabled = wasEnabled;
        W notFocusable;
        // An explicit NOT_FOCUSABLE wins; otherwise a negative tab stop makes the control not
        // focusable.
        if (descriptor->m_CreateParams && descriptor->m_CreateParams->GetString(L"NOT_FOCUSABLE", notFocusable))
            SetNotFocusable(IsTrueText(notFocusable));
        else
            SetNotFocusable(m_Layout->m_TabStop < 0);
    }

    // Looks by look-list index; a gap keeps its index with a null look. The weights stay.
    m_Looks.SetCount(0);
    const LSkinDescriptor* skin = descriptor->m_Skin.Get();
    if (skin != nullptr && skin->m_LookList) {
        const LRCPtrArray<LLookDescriptor>& list = *skin->m_LookList;
        for (uint32_t i = 0; i < list.GetCount(); ++i) {
            const RCPtr<LLookDescriptor>& lookDescriptor = *list.GetAtConst(i);
            RCPtr<LLook> look;
            // A null entry still calls AddLook, so look i stays at look-list index i; wrapping is
            // requested when horizontal overflow is TextOverflowWrap.
            if (lookDescriptor)
                look = LLook::Create(ConstRCPtr<LLookDescriptor>(lookDescriptor.Get()),
                                     m_Layout->m_TextOverflowXType == TextOverflowWrap);
            AddLook(look);
        }
    }

    // These are set before SetFont because SetFont reads m_FontSizeRelative and GetBaseFont reads
    // m_FontInheritsFromParent.
    m_FontInheritsFromParent = skin != nullptr && skin->m_FontInheritsFromParent;
    m_FontSizeRelative = skin != nullptr && skin->m_FontSizeIsRelative;
    // Without a skin, an empty face, size 0 and style -1 inherit every part from the base font.
    if (skin != nullptr)
        SetFont(skin->m_FontName, skin->m_FontSize, skin->m_FontStyle, skin->m_FontSizeIsRelative);
    else
        SetFont(W(), 0, -1, false);

    if (reapplied) {
        // The stored text is marked changed, so that the new looks are given it.
        const W text = m_Text;
        // Example: text "Hi" is stored as "Hi~", so UpdateText("Hi") sees a difference, stores
        // "Hi" again and gives it to every new look.
        W marked = m_Text;
        marked.Append(W(L"~"));
        m_Text = marked;
        UpdateText(text, false);
    } else if (m_StringTable) {
        W label;
        // The first application takes its text from the string table's LABEL entry, when there is
        // a string table.
        m_StringTable->GetString(L"LABEL", label);
        UpdateText(label, false);
    }

    // Restores the parent's unclipped count removed at the start, now according to the new
    // record's clip setting.
    if (!m_Layout->m_ClipToParent && m_Parent)
        m_Parent->AddUnclippedCount(1);

    // Children the new descriptor no longer names leave the tree detached, so that no
    // focus, capture or idle request stays behind with them.
    if (reapplied) {
        // Walks from the end; a child stays when any child descriptor has the same m_Name.
        for (uint32_t i = m_ChildList.GetCount(); i-- > 0;) {
            RCPtr<LControl> child = m_ChildList.GetAt(i, OrderRaw);
            bool named = false;
            for (uint32_t d = 0; d < descriptor->m_Children.GetCount() && !named; ++d)
                named = (*descriptor->m_Children.GetAtConst(d))->m_Name == child->m_Name;
            if (!named)
                child->Detach();
        }
    }
    // Every remaining child is collected, the list emptied and the rect zeroed, so UpdateLayout
    // computes from nothing before children are added back.
    RCPtrArray<LControl> kept;
    for (uint32_t i = 0; i < m_ChildList.GetCount(); ++i)
        kept.Append(m_ChildList.GetAt(i, OrderRaw));
    m_ChildList.RemoveAll();
    m_Rect = {0, 0, 0, 0};
    UpdateLayout();

    if (reapplied) {
        // m_InLayout is held across the re-adds and cleared before one UpdateLayout pass covers
        // them all.
        m_InLayout = true;
        for (uint32_t d = 0; d < descriptor->m_Children.GetCount(); ++d) {
            const ConstRCPtr<LControlDescriptor> child(descriptor->m_Children.GetAtConst(d)->Get());
            RCPtr<LControl> match;
            // The first kept child with the same name is taken and removed from kept, so each live
            // control is reused at most once; a descriptor without a match is passed a null
            // control.
            for (uint32_t i = 0; i < kept.GetCount() && !match; ++i) {
                if ((*kept.GetAt(i))->m_Name == child->m_Name) {
                    match = *kept.GetAt(i);
                    kept.RemoveItem(i, match);
                }
            }
            AddChild(match, child);
        }
        // Kept children no descriptor took, such as a second live child sharing a name listed
        // once, are re-added without a descriptor.
        for (uint32_t i = 0; i < kept.GetCount(); ++i)
            AddChild(*kept.GetAt(i), ConstRCPtr<LControlDescriptor>());
        m_InLayout = false;
        if (m_ChildList.GetCount() > 0)
            UpdateLayout();
        UpdateConditions();

        // Only reapplication calls PostInitialize here; on the first pass the caller does it after
        // Initialize.
        PostInitialize();
        m_ChildList.Changed();
        if (m_RootWindow) {
            // The top-level control fills the window's client area.
            PositionRule position[2];
            SizeRule size[2];
            // Both axes anchor at 0 in client coordinates with a size of 1.0 times the client,
            // replacing the absolute rules set earlier, so the control fills the window.
            for (int axis = 0; axis < 2; ++axis) {
                m_Layout->GetAxisRules(axis, position[axis], size[axis]);
                position[axis].m_Anchor = 0;
                position[axis].m_Reference = PositionClient;
                position[axis].m_Rel = 0;
                position[axis].m_Abs = 0;
                size[axis].m_Reference = SizeClient;
                size[axis].m_Rel = 1.0f;
                size[axis].m_Abs = 0;
            }
            SetLayoutRules(position[0], size[0], position[1], size[1]);
            UpdateLayout();
            InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
        }
    } else {
        SelectLook(0);
        // Brought up to date without notification.
        m_ConditionsParam->m_PreviousConditions = m_ConditionsParam->m_NewConditions;
        // Only the stored parameter is updated, with the press point as the pointer position.
        m_ConditionsParam->m_NewConditions = static_cast<int32_t>(GetConditions());
        m_ConditionsParam->m_PointerX = m_PressPoint.m_X;
        m_ConditionsParam->m_PointerY = m_PressPoint.m_Y;
    }
    return S_OK;
}

// Rebuilds the children from scratch: the list is emptied first, then each child descriptor goes
// to the application factory with this control as parent. Nothing is created without a descriptor
// or a factory.
TSRESULT LControl::CreateChildren(const ConstRCPtr<LControlDescriptor>& descriptor) {
    m_ChildList.RemoveAll();
    LControlFactory* factory = LControlFactory::GetApplicationFactory();
    for (uint32_t i = 0; descriptor && factory != nullptr && i < descriptor->m_Children.GetCount(); ++i) {
        const ConstRCPtr<LControlDescriptor> child(descriptor->m_Children.GetAtConst(i)->Get());
        W deferred;
        // A child whose DEFER_CREATE passes IsTrueText is skipped entirely.
        if (child->m_CreateParams && child->m_CreateParams->GetString(L"DEFER_CREATE", deferred) &&
            IsTrueText(deferred))
            continue;
        try {
            RCPtr<LControl> control;
            factory->CreateControl(control, child, RCPtr<LControl>(this));
        } catch (...) {
            // One child that cannot be made (an unknown class) leaves the others be.
        }
    }
    // Runs once after all children, even when none were made.
    UpdateLayout();
    return S_OK;
}

// The notification center and handler table are set up before the create parameters are read; the
// tooltip and local hot keys come only with a string table.
TSRESULT LControl::Initialize() {
    m_ApplicationNotificationCenter = LNotificationCenterManager::GetInstance()->GetCenter(L"application");
    HandlerTable();
    ReadCreateParams();
    if (!m_StringTable)
        return S_OK;
    m_StringTable->GetString(L"TOOLTIP", m_ToolTipText);
    InitializeLocalHotKeys();
    return S_OK;
}

TSRESULT LControl::PostInitialize() {
    return S_OK;
}

// Values come from the descriptor's create parameters; with none, focusability follows the tab
// stop alone. An absent key leaves m_UseParentToolTip or m_WantsTab as it was.
TSRESULT LControl::ReadCreateParams() {
    const RCPtr<LStringTable> parameters = m_Descriptor ? m_Descriptor->m_CreateParams : RCPtr<LStringTable>();
    const bool noTabStop = Layout().m_TabStop < 0;
    if (!parameters) {
        SetNotFocusable(noTabStop);
        return S_OK;
    }
    W text;
    // INITIAL_VALUE goes through ParseDecimal: " 0.25xyz" reads 0.25 and "abc" reads 0.
    if (parameters->GetString(L"INITIAL_VALUE", text))
        SetValue(ParseDecimal(text));
    if (parameters->GetString(L"NOT_FOCUSABLE", text))
        SetNotFocusable(IsTrueText(text));
    else
        SetNotFocusable(noTabStop);
    if (parameters->GetString(L"USE_PARENT_TOOLTIP", text))
        m_UseParentToolTip = IsTrueText(text);
    if (parameters->GetString(L"WANTS_TAB", text))
        m_WantsTab = IsTrueText(text);
    return S_OK;
}

// The base changes nothing and returns S_OK, so ApplyDescriptor leaves the window where it is.
TSRESULT LControl::AdjustWindowRect(RectT<long>&) {
    return S_OK;
}

// S_OK when the text changed, 1 when it was already the same.
TSRESULT LControl::SetText(const StringT<wchar_t, char>& text) {
    return UpdateText(text, true) ? S_OK : 1;
}

// Returns false with no side effects when the text is unchanged. Otherwise it retitles the window
// of a top-level control, gives the text to every look and repaints.
bool LControl::UpdateText(const StringT<wchar_t, char>& text, bool relayout) {
    if (text == m_Text)
        return false;
    if (m_RootWindow)
        m_RootWindow->SetTitle(text);
    m_Text = text;
    for (uint32_t i = m_Looks.GetCount(); i-- > 0;)
        if (const RCPtr<LLook>& look = *m_Looks.GetAt(i))
            look->SetText(text);
    const LLayoutDescriptor& layout = Layout();
    // Relayout happens only when asked and an axis both takes its minimum size from itself
    // (SizeLimitSelf) and does not clip overflowing text.
    if (relayout &&
        ((layout.m_XMinSize.m_Reference == SizeLimitSelf && layout.m_TextOverflowXType != TextOverflowClip) ||
         (layout.m_YMinSize.m_Reference == SizeLimitSelf && layout.m_TextOverflowYType != TextOverflowClip)))
        UpdateLayout();  // the text may change the control's size
    InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    return true;
}

// Uses the parent's font text when inheriting and a parent exists; otherwise the rendering
// services' default font, or null when there are no services or the query fails.
RCPtr<LFontText> LControl::GetBaseFont() const {
    if (m_FontInheritsFromParent && m_Parent)
        return m_Parent->m_FontText;
    IRenderingServices* services = GetRenderingServices();
    W face;
    float size = 0;
    int32_t style = 0;
    if (services == nullptr || services->GetDefaultFont(face, size, style) < 0)
        return RCPtr<LFontText>();
    return LFontText::Create(W(), ConstRCPtr<LFont>(LFont::GetFont(face, size, style).Get()));
}

// Each part is resolved against the base font: an empty face, size 0 or less, and style -1
// inherit. Example: base Arial 10 with relative size 1.5 gives 15, while an absolute size 12 gives
// 12. Without a base font it returns E_FAIL.
TSRESULT LControl::SetFont(const StringT<wchar_t, char>& faceName, float size, int32_t style, bool relative) {
    const RCPtr<LFontText> base = GetBaseFont();
    const ConstRCPtr<LFont> baseFont = base ? base->GetFont() : ConstRCPtr<LFont>();
    if (!baseFont)
        return E_FAIL;
    const bool faceInherited = faceName.IsEmpty();
    // While m_FontSizeRelative is set, a size is taken as a factor of the base size rather than as
    // an absolute size.
    const bool sizeFromBase = size <= 0 || m_FontSizeRelative;
    const bool styleInherited = style == -1;
    const W face = faceInherited ? baseFont->GetFaceName() : faceName;
    const float factor = relative && size > 0 ? size : 1.0f;
    const float fontSize = sizeFromBase ? baseFont->GetSize() * factor : size;
    const int32_t fontStyle = styleInherited ? baseFont->GetStyle() : style;
    RCPtr<LFontText> font = base;
    // When every part matches the base, the base font text object itself is reused.
    if (!(face == baseFont->GetFaceName() && fontSize == baseFont->GetSize() && fontStyle == baseFont->GetStyle()))
        font = LFontText::Create(W(), ConstRCPtr<LFont>(LFont::GetFont(face, fontSize, fontStyle).Get()));
    const TSRESULT result = SetFontText(font);
    // The inheritance flags are written after SetFontText, which clears them; the order keeps
    // them. A result of 1 (same font) still counts as success.
    if (result >= 0) {
        m_FontFaceInherited = faceInherited;
        m_FontSizeInherited = sizeFromBase;
        m_FontStyleInherited = styleInherited;
        m_FontSizeRelative = relative;
        m_RelativeFontSize = relative && size > 0 ? size : 0.0f;
    }
    return result;
}

// Every look gets the font even when it equals the current one, so freshly made looks pick it up;
// only a real change is stored, announced and passed to the children. Returns 1 for no change and
// E_INVALIDARG for null.
TSRESULT LControl::SetFontText(const RCPtr<LFontText>& font) {
    if (!font)
        return E_INVALIDARG;
    for (uint32_t i = m_Looks.GetCount(); i-- > 0;)
        if (const RCPtr<LLook>& look = *m_Looks.GetAt(i))
            look->SetFont(font->GetFont());
    if (SameFont(font, m_FontText))
        return 1;
    const RCPtr<LControl> self = Hold();
    m_FontText = font;
    // A font set directly no longer follows the base.
    m_FontFaceInherited = false;
    m_FontSizeInherited = false;
    m_FontStyleInherited = false;
    OnFontChanged();
    for (uint32_t i = 0; i < m_ChildList.GetCount(); ++i)
        RCPtr<LControl>(m_ChildList.GetAt(i, OrderRaw))->UpdateFontText();
    UpdateLayout();
    InvalidateRect({0, 0, m_Rect.m_Width, m_Rect.m_Height}, GetClipToParent());
    return S_OK;
}

TSRESULT LControl::OnFontChanged() {
    return S_OK;
}

// Re-resolves only for a control that inherits from its parent with some part inherited. Inherited
// parts go in as an empty face, the stored factor or 0, and style -1; its own parts come from the
// current font. Example: factor 1.5 under a parent now at 12 gives 18.
TSRESULT LControl::UpdateFontText() {
    if (!m_FontInheritsFromParent || !(m_FontFaceInherited || m_FontSizeInherited || m_FontStyleInherited))
        return S_OK;
    const ConstRCPtr<LFont> current = m_FontText ? m_FontText->GetFont() : ConstRCPtr<LFont>();
    const W face = m_FontFaceInherited || !current ? W() : current->GetFaceName();
    float size = 0;
    if (m_FontSizeInherited && m_FontSizeRelative)
        size = m_RelativeFontSize;
    else if (!m_FontSizeInherited && current)
        size = current->GetSize();
    const int32_t style = m_FontStyleInherited || !current ? -1 : current->GetStyle();
    SetFont(face, size, style, m_FontSizeInherited && m_FontSizeRelative);
    return S_OK;
}

}  // namespace TS
