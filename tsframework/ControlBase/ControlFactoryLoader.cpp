// The loader of skin and string-table documents: Expat's three handlers turn the
// elements into descriptors, registries and stored string tables. Elements are
// recognised by name wherever they occur; unknown ones are skipped with their
// attributes and text. No exception leaves a handler: the first one ends the parse
// with its text as the document's error, or, when memory runs out, with E_OUTOFMEMORY.
#include <expat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <vector>

#include "ControlBase/Colorizer.h"
#include "ControlBase/ControlFactory.h"
#include "Exceptions/Exception.h"
#include "Utilities/Color/Color.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;
using Attributes = std::map<W, W>;

// Deeper documents would make every later walk over the descriptor tree (copies,
// releases, control creation) recurse as deep.
constexpr int32_t kMaxDepth = 256;
// A look list has at most as many slots as a hexint can name.
constexpr int32_t kMaxLooks = 0x10000;

// Expat hands text over in pieces that are not null-terminated, so the length bounds the
// conversion; it fits uint32 because ParseDocument refuses any document longer than INT32_MAX
// bytes.
W FromUtf8(const char* text, size_t length) {
    W out;
    out.AssignUtf8(text, static_cast<uint32_t>(length));
    return out;
}

// Returns a pointer into the map, valid only while that map lives, or null when the attribute is
// absent; an attribute given as an empty value is still found.
const W* Find(const Attributes& attributes, const wchar_t* name) {
    const auto found = attributes.find(W(name));
    return found != attributes.end() ? &found->second : nullptr;
}

// True only when every listed name is present, so callers may dereference Find for those names
// without a null check; an empty list gives true.
bool Has(const Attributes& attributes, std::initializer_list<const wchar_t*> names) {
    for (const wchar_t* name : names)
        if (Find(attributes, name) == nullptr)
            return false;
    return true;
}

// "True" exactly.
bool ToBool(const W& text) {
    // The match is case-sensitive, so "true" or "1" give false.
    return text.EqualsChars(L"True");
}

// A decimal integer as wtoi reads it (leading blanks, a sign, digits), held to the
// int32 range.
int32_t ToInt(const W& text) {
    // A string with no data reads as 0, as does text with no digits after the blanks and sign.
    const wchar_t* p = text.GetData();
    if (p == nullptr)
        return 0;
    while (*p == L' ' || *p == L'\t' || *p == L'\r' || *p == L'\n' || *p == L'\v' || *p == L'\f')
        ++p;
    bool negative = false;
    if (*p == L'+' || *p == L'-')
        negative = *p++ == L'-';
    int64_t value = 0;
    for (; *p >= L'0' && *p <= L'9'; ++p)
        value = std::min<int64_t>(value * 10 + (*p - L'0'), int64_t(INT32_MAX) + 1);
    value = negative ? -value : value;
    return static_cast<int32_t>(std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, value)));
}

// "0x" and up to four hexadecimal digits; anything else as ToInt.
int32_t ToHexInt(const W& text) {
    const wchar_t* p = text.GetData();
    // Only a lowercase "x" counts: "0X10" goes to ToInt, which stops at the X and gives 0.
    if (p == nullptr || p[0] != L'0' || p[1] != L'x')
        return ToInt(text);
    int32_t value = 0;
    p += 2;
    // At most four digits are read, so the result stays within 0..0xFFFF. For example, "0x1F"
    // gives 31, "0x12345" gives 0x1234 = 4660, and a bare "0x" gives 0.
    for (int digits = 0; digits < 4; ++digits, ++p) {
        int digit;
        if (*p >= L'0' && *p <= L'9')
            digit = *p - L'0';
        else if (*p >= L'a' && *p <= L'f')
            digit = *p - L'a' + 10;
        else if (*p >= L'A' && *p <= L'F')
            digit = *p - L'A' + 10;
        else
            break;
        value = value * 16 + digit;
    }
    return value;
}

// A decimal number as wtof reads it, in single precision (held to its range).
float ToFloat(const W& text) {
    const wchar_t* p = text.GetData();
    if (p == nullptr)
        return 0;
    // Parsing stops at the first character wcstod cannot use, and text that is not a number gives
    // 0.
    const double value = std::wcstod(p, nullptr);
    if (std::isnan(value))
        return 0;
    // Infinities and values beyond single precision are clamped, so "1e40" becomes FLT_MAX instead
    // of overflowing the cast.
    return static_cast<float>(std::max<double>(-FLT_MAX, std::min<double>(FLT_MAX, value)));
}

ColorT<float> ToColor(const W& text) {
    ColorT<float> color;
    // The color is zeroed before SetHexString reads the UTF-8 form of the text, so it never starts
    // from an unset value.
    color.SetARGB(0);
    color.SetHexString(text.ToUtf8().GetData());
    return color;
}

// "Parent"/"Screen", "Client"/"Active Window", or a sibling's name.
void ToPositionReference(const W& text, int32_t& reference, W& name) {
    // Matching is case-sensitive. The name is written only for a sibling reference, so "Parent" or
    // "Client" leave any earlier name in place.
    if (text.EqualsChars(L"Parent") || text.EqualsChars(L"Screen")) {
        reference = PositionParent;
    } else if (text.EqualsChars(L"Client") || text.EqualsChars(L"Active Window")) {
        reference = PositionClient;
    } else {
        reference = PositionControl;
        name = text;
    }
}

// The same as ToPositionReference, plus "Self", which only sizes accept.
void ToSizeReference(const W& text, int32_t& reference, W& name) {
    if (text.EqualsChars(L"Parent") || text.EqualsChars(L"Screen")) {
        reference = SizeParent;
    } else if (text.EqualsChars(L"Client") || text.EqualsChars(L"Active Window")) {
        reference = SizeClient;
    } else if (text.EqualsChars(L"Self")) {
        reference = SizeSelf;
    } else {
        reference = SizeControl;
        name = text;
    }
}

// Any text other than "Self", "Parent" included, is taken as a control's name.
void ToLimitReference(const W& text, SizeLimitRule& rule) {
    if (text.EqualsChars(L"Self")) {
        rule.m_Reference = SizeLimitSelf;
    } else {
        rule.m_Reference = SizeLimitControl;
        rule.m_ControlName = text;
    }
}

// Unrecognised or misspelled values fall back to stretching.
int32_t ToResizeType(const W& text) {
    if (text.EqualsChars(L"Tile"))
        return ResizeTile;
    if (text.EqualsChars(L"Center"))
        return ResizeCenter;
    return ResizeStretch;
}

// One allocator is shared by every factory; while it is null, the system allocator serves the
// parser.
IAllocator* g_ParserAllocator = nullptr;

IAllocator& ParserAllocator() {
    return g_ParserAllocator != nullptr ? *g_ParserAllocator : *GetSystemAllocator();
}

void* ParserMalloc(size_t size) {
    return ParserAllocator().Allocate(size);
}

void* ParserRealloc(void* block, size_t size) {
    return ParserAllocator().Reallocate(block, size);
}

void ParserFree(void* block) {
    ParserAllocator().Free(block);
}

// Routes every allocation Expat makes for a parser through ParserAllocator. The allocator
// therefore must not change between XML_ParserCreate_MM and XML_ParserFree, or a block would be
// freed by a different allocator than the one that gave it.
const XML_Memory_Handling_Suite kParserMemory = {&ParserMalloc, &ParserRealloc, &ParserFree};

// The text as a load's error; false when even that cannot be had.
template <class C>
bool AssignError(W& error, const C* text) noexcept {
    try {
        error = W(text);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

LControlFactory* FactoryOf(void* userData) {
    // userData is the factory that ParseDocument registers with XML_SetUserData.
    return static_cast<LControlFactory*>(userData);
}

void XMLCALL OnStart(void* userData, const XML_Char* name, const XML_Char** attributes) {
    FactoryOf(userData)->XMLStartElement(name, attributes);
}

void XMLCALL OnEnd(void* userData, const XML_Char* name) {
    FactoryOf(userData)->XMLEndElement(name);
}

void XMLCALL OnText(void* userData, const XML_Char* text, int length) {
    FactoryOf(userData)->XMLCharacterData(text, length);
}

}  // namespace

// Takes effect for parsers created afterwards, through kParserMemory; it must not be called while
// a parse is running.
void LControlFactory::SetParserAllocator(IAllocator* allocator) {
    g_ParserAllocator = allocator;
}

TSRESULT LControlFactory::ParseDocument(const char* bytes, size_t length) {
    // XML_Parse takes the length as an int, hence the upper bound. A line of 0 marks errors that
    // have no position in the document.
    if (bytes == nullptr || length == 0 || length > static_cast<size_t>(INT32_MAX)) {
        m_LastParseErrorLine = 0;
        const bool empty = bytes == nullptr || length == 0;
        if (AssignError(m_LastParseError, empty ? L"The document is empty" : L"The document is too large"))
            return E_FAIL;
        SetOutOfMemoryError();
        return E_OUTOFMEMORY;
    }
    XML_Parser parser = XML_ParserCreate_MM(nullptr, &kParserMemory, nullptr);
    if (parser == nullptr) {
        SetOutOfMemoryError();
        return E_OUTOFMEMORY;
    }
    // The root element's start tag is skipped along with its attributes, though it still counts
    // toward the depth, and its end tag still passes through XMLEndElement.
    m_SkipFirstElement = true;
    m_Depth = 0;
    m_HandlerFailed = false;
    m_OutOfMemory = false;
    m_Parser = parser;
    XML_SetUserData(parser, this);
    XML_SetElementHandler(parser, &OnStart, &OnEnd);
    XML_SetCharacterDataHandler(parser, &OnText);
    // The whole buffer goes in one call marked final, so a truncated document fails here, not in a
    // later call.
    const XML_Status status = XML_Parse(parser, bytes, static_cast<int>(length), XML_TRUE);
    TSRESULT result = S_OK;
    // Memory failure is reported whether a handler ran out (m_OutOfMemory) or Expat itself did.
    if (m_OutOfMemory || (status != XML_STATUS_OK && XML_GetErrorCode(parser) == XML_ERROR_NO_MEMORY)) {
        result = E_OUTOFMEMORY;  // no fault of the document
    } else if (status != XML_STATUS_OK) {
        const XML_LChar* text = XML_ErrorString(XML_GetErrorCode(parser));
        // After a handler stop, m_LastParseError already holds the handler's text, and Expat's own
        // message for the abort is not used. Otherwise, Expat's message becomes the error, and if
        // storing it fails, the result turns into E_OUTOFMEMORY.
        result = m_HandlerFailed || AssignError(m_LastParseError, text != nullptr ? text : "") ? E_FAIL : E_OUTOFMEMORY;
        // Both handler and syntax errors record the line where Expat stopped. A successful parse
        // leaves the previous error and line untouched.
        m_LastParseErrorLine = static_cast<int32_t>(XML_GetCurrentLineNumber(parser));
    }
    // Cleared before the free, so a StopParser reached after this point cannot touch a freed
    // parser.
    m_Parser = nullptr;
    XML_ParserFree(parser);
    if (result == E_OUTOFMEMORY)
        SetOutOfMemoryError();
    // A parse stopped mid-element can leave these set; they are cleared so that stray text in the
    // next parse is not attached to this one's entries.
    m_InsideMatchingLocale = false;
    m_CurrentText = nullptr;
    m_InsideCreateParam = false;
    return result;
}

void LControlFactory::StopWithError(const char* text) {
    // The first error wins: once a handler has failed, later errors are ignored.
    if (m_HandlerFailed)
        return;
    // Nothing may leave a handler, not even the text's own allocation failing.
    if (!AssignError(m_LastParseError, text))
        m_OutOfMemory = true;
    StopParser();
}

void LControlFactory::StopOutOfMemory() {
    m_OutOfMemory = true;
    StopParser();
}

void LControlFactory::StopParser() {
    // Every handler checks this flag first, so any event Expat still delivers after the stop is
    // ignored.
    m_HandlerFailed = true;
    if (m_Parser != nullptr)
        XML_StopParser(static_cast<XML_Parser>(m_Parser), XML_FALSE);
}

void LControlFactory::SetOutOfMemoryError() {
    m_LastParseErrorLine = 0;
    if (!AssignError(m_LastParseError, L"Out of memory"))
        m_LastParseError = W();
}

void LControlFactory::XMLStartElement(const char* name, const char** attributes) {
    if (m_HandlerFailed)
        return;
    try {
        // The depth rises before the root is skipped, so the root counts toward kMaxDepth. After a
        // stop, end handlers return early and the depth is not decremented; ParseDocument resets
        // it.
        if (++m_Depth > kMaxDepth)
            throw Exception<std::runtime_error>(ExceptionText("Runtime Error", {"Elements nested too deeply"},
                                                              "TS::LControlFactory::XMLStartElement",
                                                              "ControlBase\\ControlFactory", __LINE__));
        if (m_SkipFirstElement) {
            m_SkipFirstElement = false;
            return;
        }
        const W element(name);
        Attributes values;
        // Expat passes attributes as name/value pairs ending in a null name; they go into a map so
        // each can be looked up by name.
        for (const char** a = attributes; a != nullptr && a[0] != nullptr && a[1] != nullptr; a += 2)
            values[W(a[0])] = W(a[1]);
        // m_StringMode decides whether the document is read as a string table or as a skin.
        if (m_StringMode)
            StringElement(element, values);
        else
            SkinElement(element, values);
    } catch (const std::bad_alloc&) {
        StopOutOfMemory();
    } catch (const std::exception& e) {
        StopWithError(e.what());
    } catch (...) {
        StopWithError("Unknown error");
    }
}

void LControlFactory::XMLEndElement(const char* name) {
    if (m_HandlerFailed)
        return;
    // The depth falls for every end tag, the root's included, and before the mode is checked.
    --m_Depth;
    try {
        if (m_StringMode) {
            // Any end tag closes the locale text, so <Locale LCID="0x409">a<b/>c</Locale> keeps
            // only "a": the end of <b/> ends the collection before "c" arrives.
            m_InsideMatchingLocale = false;
            m_CurrentText = nullptr;
            return;
        }
        const W element(name);
        if (element.EqualsChars(L"SubControl")) {
            // A SubControl skipped outside any skin never became current, so there is nothing to
            // close.
            if (!m_CurrentControl)
                return;
            // Children by ascending LayoutOrder; equal orders keep document order.
            RCPtrArray<LControlDescriptor>& children = m_CurrentControl->m_Children;
            // The children are copied out, stable-sorted, and written back slot by slot, so the
            // count never changes. Every child made by SubControlElement has a layout before
            // AddChild, which the comparison relies on. Orders 2, 1, 2 for A, B, C become B, A, C.
            std::vector<RCPtr<LControlDescriptor>> sorted;
            for (uint32_t i = 0; i < children.GetCount(); ++i)
                sorted.push_back(*children.GetAt(i));
            std::stable_sort(sorted.begin(), sorted.end(),
                             [](const RCPtr<LControlDescriptor>& a, const RCPtr<LControlDescriptor>& b) {
                                 return a->m_Layout->m_LayoutOrder < b->m_Layout->m_LayoutOrder;
                             });
            for (uint32_t i = 0; i < children.GetCount(); ++i)
                *children.GetAt(i) = sorted[i];
            // Climbs back to the parent, which for a top-level control is the skin root.
            m_CurrentControl = RCPtr<LControlDescriptor>(m_CurrentControl->m_Parent);
        } else if (element.EqualsChars(L"Skin")) {
            // Only the end of a root skin clears the current control; a Skin nested in a
            // SubControl leaves it in place.
            if (m_CurrentControl && m_CurrentControl.Get() == CurrentSkin())
                m_CurrentControl = RCPtr<LControlDescriptor>();
        } else if (element.EqualsChars(L"Looks")) {
            m_InsideLooks = false;
        } else if (element.EqualsChars(L"CreateParamList")) {
            // The list built since CreateParamList opened, filled by the CreateParam text, is
            // handed to the control on close.
            if (m_CurrentControl)
                m_CurrentControl->m_CreateParams = m_CurrentCreateParams;
        } else if (element.EqualsChars(L"CreateParam")) {
            m_InsideCreateParam = false;
        }
    } catch (const std::bad_alloc&) {
        StopOutOfMemory();
    } catch (const std::exception& e) {
        StopWithError(e.what());
    } catch (...) {
        StopWithError("Unknown error");
    }
}

void LControlFactory::XMLCharacterData(const char* text, int length) {
    if (m_HandlerFailed || length <= 0)
        return;
    try {
        if (m_StringMode) {
            // Text is appended to whatever the entry already holds, because Expat may split one
            // element's text across several calls.
            if (m_InsideMatchingLocale && m_CurrentText != nullptr)
                m_CurrentText->Append(FromUtf8(text, static_cast<size_t>(length)));
        } else if (m_InsideCreateParam && m_CurrentCreateParams) {
            // The pieces of one element are joined; a later element of the same ID
            // starts over.
            StringT<wchar_t, char> value;
            // The entry was emptied when CreateParam opened, so reading and re-storing it joins
            // the pieces of this element only.
            m_CurrentCreateParams->GetString(m_CurrentIdentifier.GetData(), value);
            value.Append(FromUtf8(text, static_cast<size_t>(length)));
            m_CurrentCreateParams->SetEntry(m_CurrentIdentifier, value);
        }
    } catch (const std::bad_alloc&) {
        StopOutOfMemory();
    } catch (const std::exception& e) {
        StopWithError(e.what());
    } catch (...) {
        StopWithError("Unknown error");
    }
}

void LControlFactory::StringElement(const W& name, const Attributes& attributes) {
    if (name.EqualsChars(L"Application")) {
        if (const W* value = Find(attributes, L"Name"))
            m_Name = *value;
    } else if (name.EqualsChars(L"StringTable")) {
        const W* id = Find(attributes, L"ID");
        // A StringTable with no ID is filed under a default-constructed key.
        m_CurrentStringTable = &m_StringTables[id != nullptr ? *id : W()];
    } else if (name.EqualsChars(L"String")) {
        // A String with no ID leaves the previous identifier in place.
        if (const W* id = Find(attributes, L"ID"))
            m_CurrentIdentifier = *id;
    } else if (name.EqualsChars(L"Locale")) {
        const W* lcid = Find(attributes, L"LCID");
        // The LCID is read by ToHexInt, so "0x0409" gives 1033, and is compared with m_Locale
        // after widening both to int64.
        if (lcid == nullptr || static_cast<int64_t>(ToHexInt(*lcid)) != static_cast<int64_t>(m_Locale))
            return;
        // A locale match is counted even when there is nowhere to put its text.
        ++m_MatchCount;
        // Without a table or an identifier the text has no place.
        if (m_CurrentStringTable == nullptr || m_CurrentIdentifier.IsEmpty())
            return;
        m_CurrentText = &(*m_CurrentStringTable)[m_CurrentIdentifier];
        m_InsideMatchingLocale = true;
    }
}

void LControlFactory::SkinElement(const W& name, const Attributes& a) {
    if (name.EqualsChars(L"Application")) {
        if (const W* value = Find(a, L"Name"))
            m_Name = *value;
    } else if (name.EqualsChars(L"Colorizer")) {
        // Name, ColorType and Color are required; without them the element is dropped.
        if (!Has(a, {L"Name", L"ColorType", L"Color"}))
            return;
        const W& type = *Find(a, L"ColorType");
        ColorType colorType = type.EqualsChars(L"LinearGradient")   ? ColorTypeLinearGradient
                              : type.EqualsChars(L"RadialGradient") ? ColorTypeRadialGradient
                                                                    : ColorTypeSolidFill;
        ColorT<float> end;
        end.SetARGB(0);
        float sx = 0, sy = 0, ex = 0, ey = 0;
        // A gradient needs all five gradient attributes; if any is missing it falls back to a
        // solid fill, with a zeroed end color and zero coordinates.
        if (colorType != ColorTypeSolidFill &&
            Has(a, {L"GradientEndColor", L"GradientStartX", L"GradientStartY", L"GradientEndX", L"GradientEndY"})) {
            end = ToColor(*Find(a, L"GradientEndColor"));
            sx = ToFloat(*Find(a, L"GradientStartX"));
            sy = ToFloat(*Find(a, L"GradientStartY"));
            ex = ToFloat(*Find(a, L"GradientEndX"));
            ey = ToFloat(*Find(a, L"GradientEndY"));
        } else {
            colorType = ColorTypeSolidFill;
        }
        const W& colorizerName = *Find(a, L"Name");
        RCPtr<LColorizer> colorizer(
            new LColorizer(colorizerName, colorType, ToColor(*Find(a, L"Color")), end, sx, sy, ex, ey));
        m_Colorizers.emplace(colorizerName, colorizer);
    } else if (name.EqualsChars(L"Part")) {
        if (!Has(a, {L"Name", L"Width", L"Height", L"ResizeType"}))
            return;
        // Width and Height are read by ToHexInt and size the image region, the mask region and the
        // part itself; "0x10" gives 16.
        const int32_t width = ToHexInt(*Find(a, L"Width"));
        const int32_t height = ToHexInt(*Find(a, L"Height"));
        ImageRegion image;
        const W* file = Find(a, L"ImageFile");
        // An image region is formed only from a non-empty file with both locations; the path is
        // prefixed with m_ImagePathPrefix.
        if (file != nullptr && !file->IsEmpty() && Has(a, {L"ImageLocX", L"ImageLocY"}))
            image = {m_ImagePathPrefix + *file, ToHexInt(*Find(a, L"ImageLocX")), ToHexInt(*Find(a, L"ImageLocY")),
                     width, height};
        RCPtr<LColorizer> colorizer;
        // The colorizer must be defined earlier in the document; FindColorizer sees only what has
        // been read so far.
        if (const W* colorizerName = Find(a, L"ColorizerName"))
            colorizer = FindColorizer(*colorizerName);
        // A part with neither an image nor a colorizer is dropped.
        if (image.m_Path.IsEmpty() && !colorizer)
            return;
        const W* alpha = Find(a, L"ColorizerAlphaMod");
        ImageRegion mask;
        if (Has(a, {L"ColorizerMaskFile", L"MaskLocX", L"MaskLocY"}))
            mask = {m_ImagePathPrefix + *Find(a, L"ColorizerMaskFile"), ToHexInt(*Find(a, L"MaskLocX")),
                    ToHexInt(*Find(a, L"MaskLocY")), width, height};
        const W& partName = *Find(a, L"Name");
        RCPtr<LVisualPartDescriptor> part(
            new LVisualPartDescriptor(partName, image, ToResizeType(*Find(a, L"ResizeType")), colorizer,
                                      PointT<long>{width, height}, alpha != nullptr ? ToFloat(*alpha) : 1.0f, mask));
        m_Parts.emplace(partName, part);
    } else if (name.EqualsChars(L"Looks")) {
        // m_InsideLooks separates look definitions from the Look entries of a look list, handled
        // further down.
        m_InsideLooks = true;
    } else if (name.EqualsChars(L"Look") && m_InsideLooks) {
        const W* lookName = Find(a, L"Name");
        if (lookName == nullptr)
            return;
        // A duplicate still collects the parts that follow it.
        m_CurrentLook = RCPtr<LLookDescriptor>(new LLookDescriptor(*lookName));
        m_Looks.emplace(*lookName, m_CurrentLook);
    } else if (name.EqualsChars(L"ClientPart")) {
        // All five attributes are required, the part must already be defined, and a Look must be
        // open.
        if (!m_CurrentLook || !Has(a, {L"Name", L"OffsetLeft", L"OffsetTop", L"OffsetRight", L"OffsetBottom"}))
            return;
        RCPtr<LVisualPartDescriptor> part = FindPart(*Find(a, L"Name"));
        if (!part)
            return;
        m_CurrentLook->SetClientPart(RCPtr<LDockedPart>(new LDockedPart(
            part, PartPlacement(PartPlacement::All, ToHexInt(*Find(a, L"OffsetLeft")), ToHexInt(*Find(a, L"OffsetTop")),
                                ToHexInt(*Find(a, L"OffsetRight")), ToHexInt(*Find(a, L"OffsetBottom"))))));
    } else if (name.EqualsChars(L"TextProperties")) {
        // All eleven attributes are required; the Rel and Align values are floats, while the Abs
        // values are read by ToHexInt.
        if (!m_CurrentLook ||
            !Has(a, {L"TextLeftRel", L"TextLeftAbs", L"TextRightRel", L"TextRightAbs", L"TextHAlign", L"TextTopRel",
                     L"TextTopAbs", L"TextBottomRel", L"TextBottomAbs", L"TextVAlign", L"TextForegroundPart"}))
            return;
        TextProperties text;
        text.m_ForegroundPart = FindPart(*Find(a, L"TextForegroundPart"));
        if (!text.m_ForegroundPart)
            return;
        text.m_LeftRel = ToFloat(*Find(a, L"TextLeftRel"));
        text.m_LeftAbs = ToHexInt(*Find(a, L"TextLeftAbs"));
        text.m_RightRel = ToFloat(*Find(a, L"TextRightRel"));
        text.m_RightAbs = ToHexInt(*Find(a, L"TextRightAbs"));
        text.m_HAlign = ToFloat(*Find(a, L"TextHAlign"));
        text.m_TopRel = ToFloat(*Find(a, L"TextTopRel"));
        text.m_TopAbs = ToHexInt(*Find(a, L"TextTopAbs"));
        text.m_BottomRel = ToFloat(*Find(a, L"TextBottomRel"));
        text.m_BottomAbs = ToHexInt(*Find(a, L"TextBottomAbs"));
        text.m_VAlign = ToFloat(*Find(a, L"TextVAlign"));
        m_CurrentLook->SetTextProperties(text);
    } else if (name.EqualsChars(L"NonClientPart")) {
        const W* partName = Find(a, L"Name");
        RCPtr<LVisualPartDescriptor> part = partName != nullptr ? FindPart(*partName) : RCPtr<LVisualPartDescriptor>();
        if (!m_CurrentLook || !part)
            return;
        // Bit i marks offset i as given: Left 1, Top 2, Right 4, Bottom 8. OffsetLeft with
        // OffsetBottom gives 9.
        int32_t flags = 0;
        int32_t offsets[4] = {0, 0, 0, 0};
        const wchar_t* const names[4] = {L"OffsetLeft", L"OffsetTop", L"OffsetRight", L"OffsetBottom"};
        for (int i = 0; i < 4; ++i)
            if (const W* value = Find(a, names[i])) {
                flags |= 1 << i;
                offsets[i] = ToHexInt(*value);
            }
        const W* width = Find(a, L"Width");
        const W* height = Find(a, L"Height");
        m_CurrentLook->GetNonClientParts().Append(RCPtr<LDockedPart>(new LDockedPart(
            part, PartPlacement(flags, offsets[0], offsets[1], offsets[2], offsets[3],
                                width != nullptr ? ToHexInt(*width) : 0, height != nullptr ? ToHexInt(*height) : 0))));
    } else if (name.EqualsChars(L"LookLists")) {
        // Clearing the current control keeps the LookList elements in this block from attaching to
        // a skin.
        m_CurrentControl = RCPtr<LControlDescriptor>();
    } else if (name.EqualsChars(L"LookList")) {
        if (!Has(a, {L"Name", L"NumLooks"}))
            return;
        const W& listName = *Find(a, L"Name");
        RCPtr<LRCPtrArray<LLookDescriptor>> list = FindLookList(listName);
        if (!list) {
            const int32_t count = ToHexInt(*Find(a, L"NumLooks"));
            // A count outside 0..kMaxLooks, possible only in decimal, drops the list.
            if (count < 0 || count > kMaxLooks)
                return;
            list = RCPtr<LRCPtrArray<LLookDescriptor>>(new LRCPtrArray<LLookDescriptor>(static_cast<uint32_t>(count)));
            // A list that could not get all its slots is treated as an allocation failure.
            if (list->GetCount() != static_cast<uint32_t>(count))
                throw std::bad_alloc();
            m_LookLists.emplace(listName, list);
            m_CurrentLookList = list;
        } else {
            // A list already defined is not refilled: its Look entries are ignored, but a skin
            // below still receives the existing list.
            m_CurrentLookList = RCPtr<LRCPtrArray<LLookDescriptor>>();
        }
        if (m_CurrentControl && m_CurrentControl->m_Skin)
            m_CurrentControl->m_Skin->m_LookList = list;
    } else if (name.EqualsChars(L"Look")) {
        if (!m_CurrentLookList || !Has(a, {L"Name", L"Index"}))
            return;
        RCPtr<LLookDescriptor> look = FindLook(*Find(a, L"Name"));
        // The Index is read as decimal, unlike most numbers here. An unknown look or an index
        // outside the list is ignored.
        const int32_t index = ToInt(*Find(a, L"Index"));
        if (look && index >= 0 && static_cast<uint32_t>(index) < m_CurrentLookList->GetCount())
            *m_CurrentLookList->GetAt(static_cast<uint32_t>(index)) = look;
    } else if (name.EqualsChars(L"Skin")) {
        SkinOfControl(a);
    } else if (name.EqualsChars(L"FontLocale")) {
        if (const W* lcid = Find(a, L"LCID"))
            m_FontLocale = ToHexInt(*lcid);
    } else if (name.EqualsChars(L"FontXLat")) {
        // Translations count only when their FontLocale matches the factory's locale.
        if (!Has(a, {L"Name", L"XLat"}) || m_FontLocale != static_cast<int64_t>(m_Locale))
            return;
        const W& from = *Find(a, L"Name");
        const W& to = *Find(a, L"XLat");
        m_FontTranslations.emplace(from, to);
        // The translation also applies at once to the current skin's font when that font is the
        // one being translated.
        if (m_CurrentControl && m_CurrentControl->m_Skin && m_CurrentControl->m_Skin->m_FontName == from)
            m_CurrentControl->m_Skin->m_FontName = to;
    } else if (name.EqualsChars(L"SubControl")) {
        SubControlElement(a);
    } else if (name.EqualsChars(L"CreateParamList")) {
        // Each list starts as a fresh table and is attached to the control when the list closes.
        m_CurrentCreateParams = RCPtr<LStringTable>(new LStringTable());
    } else if (name.EqualsChars(L"CreateParam")) {
        const W* id = Find(a, L"ID");
        // A CreateParam needs a non-empty ID and an open list; otherwise its text is not
        // collected.
        if (id == nullptr || id->IsEmpty() || !m_CurrentCreateParams)
            return;
        m_CurrentIdentifier = *id;
        m_InsideCreateParam = true;
        // A later element with the same ID replaces the text.
        m_CurrentCreateParams->SetEntry(*id, W());
    }
}

void LControlFactory::SkinOfControl(const Attributes& a) {
    if (!m_CurrentControl) {
        // A skin of its own: a root descriptor under the application's name.
        RCPtr<LControlDescriptor> root(new LControlDescriptor(W(L"Application"), m_Name, nullptr));
        const W* skinName = Find(a, L"Name");
        RCPtr<LSkinDescriptor> skin(new LSkinDescriptor(skinName != nullptr ? *skinName : W()));
        if (const W* value = Find(a, L"FontName"))
            skin->m_FontName = *value;
        if (const W* value = Find(a, L"FontSize"))
            skin->m_FontSize = ToFloat(*value);
        if (const W* value = Find(a, L"FontStyle"))
            skin->m_FontStyle = ToHexInt(*value);
        root->m_Skin = skin;
        const int32_t index = m_Skins.Append(root);
        // A negative index from Append is treated as an allocation failure.
        if (index < 0)
            throw std::bad_alloc();
        m_CurrentControl = root;
        m_CurrentSkinIndex = index;
        // Each root skin starts with no font translations, so one skin's FontXLat elements do not
        // carry over to the next.
        m_FontTranslations.clear();
        return;
    }
    const W* skinName = Find(a, L"Name");
    RCPtr<LSkinDescriptor> skin(new LSkinDescriptor(skinName != nullptr ? *skinName : W()));
    // The font comes from the pending values of the latest SubControl start, translated through
    // the translations seen so far. A control's Skin must therefore come before its first child
    // SubControl to get the control's own font.
    const auto translated = m_FontTranslations.find(m_PendingFontName);
    skin->m_FontName = translated != m_FontTranslations.end() ? translated->second : m_PendingFontName;
    skin->m_FontSize = m_PendingFontSize;
    skin->m_FontStyle = m_PendingFontStyle;
    skin->m_FontInheritsFromParent = m_PendingFontInherits;
    skin->m_FontSizeIsRelative = m_PendingFontSizeRelative;
    if (const W* listName = Find(a, L"LookList"))
        skin->m_LookList = FindLookList(*listName);
    // Replaces any skin the control already had.
    m_CurrentControl->m_Skin = skin;
}

void LControlFactory::SubControlElement(const Attributes& a) {
    const W* className = Find(a, L"Class");
    const W* controlName = Find(a, L"Name");
    // A missing Class or Name stops the whole parse, even outside a skin, because this check comes
    // before the one for a current control.
    if (className == nullptr || controlName == nullptr)
        throw Exception<std::runtime_error>(TS_EXCEPTION_TEXT("Runtime Error : Bad Subcontrol Element",
                                                              "TS::LControlFactory::XMLStartElement",
                                                              "ControlBase\\ControlFactory", 1084));
    if (!m_CurrentControl)
        return;  // outside any skin: no place in the tree
    // A control whose parent is a skin root is top-level and ignores IsVisible and TabStop.
    const bool topLevel = m_CurrentControl->m_Class.EqualsChars(L"Application");
    RCPtr<LControlDescriptor> control(new LControlDescriptor(*className, *controlName, m_CurrentControl.Get()));
    RCPtr<LLayoutDescriptor> layout(new LLayoutDescriptor());
    LLayoutDescriptor& l = *layout;
    // These helpers write only when the attribute is present, leaving the layout's defaults
    // otherwise. Pixel values are read as decimal and then widened to double.
    auto boolean = [&](const wchar_t* key, bool& target) {
        if (const W* v = Find(a, key))
            target = ToBool(*v);
    };
    auto real = [&](const wchar_t* key, float& target) {
        if (const W* v = Find(a, key))
            target = ToFloat(*v);
    };
    auto pixel = [&](const wchar_t* key, double& target) {
        if (const W* v = Find(a, key))
            target = static_cast<double>(ToInt(*v));
    };
    boolean(L"ClipToParent", l.m_ClipToParent);
    boolean(L"XIsDocked", l.m_XIsDocked);
    boolean(L"YIsDocked", l.m_YIsDocked);
    if (!topLevel)
        boolean(L"IsVisible", l.m_IsVisible);
    if (const W* v = Find(a, L"Z_Order"))
        l.m_ZOrder = ToInt(*v);
    if (const W* v = Find(a, L"TabStop"); v != nullptr && !topLevel)
        l.m_TabStop = ToInt(*v);
    if (const W* v = Find(a, L"LayoutOrder"))
        l.m_LayoutOrder = ToHexInt(*v);
    real(L"XPlacementAnchor", l.m_XPlacementAnchor);
    real(L"YPlacementAnchor", l.m_YPlacementAnchor);
    if (const W* v = Find(a, L"XPositionToControl"))
        ToPositionReference(*v, l.m_XPositionToControl, l.m_XPositionControlName);
    if (const W* v = Find(a, L"YPositionToControl"))
        ToPositionReference(*v, l.m_YPositionToControl, l.m_YPositionControlName);
    real(L"XPositionRel", l.m_XPositionRel);
    real(L"YPositionRel", l.m_YPositionRel);
    real(L"XSizeRel", l.m_XSizeRel);
    real(L"YSizeRel", l.m_YSizeRel);
    pixel(L"XPositionAbs", l.m_XPositionAbs);
    pixel(L"YPositionAbs", l.m_YPositionAbs);
    pixel(L"XSizeAbs", l.m_XSizeAbs);
    pixel(L"YSizeAbs", l.m_YSizeAbs);
    if (const W* v = Find(a, L"XSizeToControl"))
        ToSizeReference(*v, l.m_XSizeToControl, l.m_XSizeControlName);
    if (const W* v = Find(a, L"YSizeToControl"))
        ToSizeReference(*v, l.m_YSizeToControl, l.m_YSizeControlName);
    const struct {
        const wchar_t* prefix;
        SizeLimitRule& rule;
    } limits[] = {{L"XMinSize", l.m_XMinSize},
                  {L"YMinSize", l.m_YMinSize},
                  {L"XMaxSize", l.m_XMaxSize},
                  {L"YMaxSize", l.m_YMaxSize}};
    // Attribute names are built from each prefix, e.g. "XMinSize" with "ToControl" gives
    // "XMinSizeToControl".
    for (const auto& limit : limits) {
        const W prefix(limit.prefix);
        if (const W* v = Find(a, (prefix + W(L"ToControl")).GetData()))
            ToLimitReference(*v, limit.rule);
        real((prefix + W(L"Rel")).GetData(), limit.rule.m_Rel);
        pixel((prefix + W(L"Abs")).GetData(), limit.rule.m_Abs);
    }
    if (const W* v = Find(a, L"TextDecoration"))
        l.m_TextDecoration = *v;
    // Wrap is never read for Y.
    const W* overflow[2] = {Find(a, L"TextOverflowXType"), Find(a, L"TextOverflowYType")};
    int32_t* overflowTarget[2] = {&l.m_TextOverflowXType, &l.m_TextOverflowYType};
    for (int axis = 0; axis < 2; ++axis) {
        if (overflow[axis] == nullptr)
            continue;
        // Unknown overflow values leave the layout's default in place.
        if (overflow[axis]->EqualsChars(L"Clip"))
            *overflowTarget[axis] = TextOverflowClip;
        else if (overflow[axis]->EqualsChars(L"Expand"))
            *overflowTarget[axis] = TextOverflowExpand;
        else if (axis == 0 && overflow[axis]->EqualsChars(L"Wrap"))
            *overflowTarget[axis] = TextOverflowWrap;
    }
    // The font of the control's own Skin element.
    const W* fontInherits = Find(a, L"FontInheritsFromParent");
    const W* fontRelative = Find(a, L"FontSizeIsRelative");
    const W* fontName = Find(a, L"FontName");
    const W* fontSize = Find(a, L"FontSize");
    const W* fontStyle = Find(a, L"FontStyle");
    // These are kept for the Skin element inside this control; SkinOfControl reads them. The style
    // is -1 when absent, and the size is relative only when FontSize is also given.
    m_PendingFontInherits = fontInherits != nullptr && ToBool(*fontInherits);
    m_PendingFontName = fontName != nullptr ? *fontName : W();
    m_PendingFontSize = fontSize != nullptr ? ToFloat(*fontSize) : 0.0f;
    m_PendingFontSizeRelative = fontSize != nullptr && fontRelative != nullptr && ToBool(*fontRelative);
    m_PendingFontStyle = fontStyle != nullptr ? ToHexInt(*fontStyle) : -1;
    control->m_Layout = layout;
    // A negative result from AddChild is treated as an allocation failure.
    if (m_CurrentControl->AddChild(control) < 0)
        throw std::bad_alloc();
    // The new control becomes current, so SubControl elements nested in it become its children
    // until its end tag.
    m_CurrentControl = control;
}

}  // namespace TS
