#pragma once
// The skin of the menu tests: rows of 20 pixels whose check box sits at (2, 4) and
// whose key label ends 10 pixels before the row's right edge.
#include <string>

namespace TS {
namespace fake {

inline std::string MenuRow(bool withKeyLabel) {
    return std::string(
               "<SubControl Class=\"Framework.MenuItem\" Name=\"templateItem\" XSizeToControl=\"Client\" "
               "XSizeRel=\"1\" XSizeAbs=\"0\" YSizeAbs=\"20\"><Skin Name=\"row\" LookList=\"Looks\"/>"
               "<SubControl Class=\"Framework.Button\" Name=\"checkBox\" XPositionAbs=\"2\" YPositionAbs=\"4\" "
               "XSizeAbs=\"12\" YSizeAbs=\"12\"><Skin Name=\"box\" LookList=\"Looks\"/></SubControl>") +
           (withKeyLabel ? "<SubControl Class=\"Framework.Label\" Name=\"hotKeyLabel\" XPlacementAnchor=\"1\" "
                           "XPositionRel=\"1\" XPositionAbs=\"-10\" XSizeAbs=\"30\" YSizeAbs=\"20\"/>"
                         : "") +
           "</SubControl>";
}

// A popup of that name, 120 by 100 before its rows size it.
inline std::string PopupControl(const char* name, bool withKeyLabel = true) {
    return std::string("<SubControl Class=\"Framework.PopupMenu\" Name=\"") + name +
           "\" XSizeAbs=\"120\" YSizeAbs=\"100\"><Skin Name=\"popup\" LookList=\"Looks\"/>" + MenuRow(withKeyLabel) +
           "</SubControl>";
}

// Colourizers, parts, looks and look lists, then the skin's controls.
inline std::string MenuSkin(const std::string& controls) {
    return "<Colorizers><Colorizer Name=\"Solid\" ColorType=\"SolidFill\" Color=\"0xFF808080\"/></Colorizers>"
           "<Parts><Part Name=\"Back\" Width=\"16\" Height=\"16\" ResizeType=\"Tile\" ColorizerName=\"Solid\"/>"
           "<Part Name=\"Icon\" Width=\"1\" Height=\"1\" ResizeType=\"Stretch\" ImageFile=\"skin image.png\" "
           "ImageLocX=\"0\" ImageLocY=\"0\"/></Parts>"
           "<Looks><Look Name=\"Plain\"><ClientPart Name=\"Back\" OffsetLeft=\"0\" OffsetTop=\"0\" OffsetRight=\"0\" "
           "OffsetBottom=\"0\"/></Look><Look Name=\"Icons\"><ClientPart Name=\"Back\" OffsetLeft=\"0\" "
           "OffsetTop=\"0\" OffsetRight=\"0\" OffsetBottom=\"0\"/><NonClientParts><NonClientPart Name=\"Icon\" "
           "OffsetLeft=\"0\" Width=\"1\"/></NonClientParts></Look></Looks>"
           "<LookLists><LookList Name=\"Looks\" NumLooks=\"14\"><Look Name=\"Plain\" Index=\"0\"/>"
           "<Look Name=\"Plain\" Index=\"1\"/><Look Name=\"Plain\" Index=\"2\"/><Look Name=\"Icons\" Index=\"3\"/>"
           "<Look Name=\"Plain\" Index=\"7\"/><Look Name=\"Plain\" Index=\"8\"/></LookList></LookLists>"
           "<Skins><Skin Name=\"Default\">" +
           controls + "</Skin></Skins>";
}

}  // namespace fake
}  // namespace TS
