#include "ControlBase/ControlFactory.h"

namespace TS {

TSRESULT LControlFactory::LoadResources(const StringT<wchar_t, char>& folder, LCID language) {
    using W = StringT<wchar_t, char>;
    if (folder.EqualsChars(L"::")) {
        m_ImagePathPrefix = folder;
        const TSRESULT result = LoadStringTables(W(L"::APP_STRINGS"), W(L"::FRAMEWORK_STRINGS"), language);
        if (result < 0)
            return result;
        return LoadSkins(W(L"::APP_SKINS"));
    }
    const W prefix = folder + W(L"\\");
    m_ImagePathPrefix = prefix;
    const TSRESULT result =
        LoadStringTables(prefix + W(L"StringTables.xml"), prefix + W(L"FrameworkStrings.xml"), language);
    if (result < 0)
        return result;
    return LoadSkins(prefix + W(L"Skins.xml"));
}

}  // namespace TS
