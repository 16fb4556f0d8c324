/*
 * Defines the cursor name objects as wide StringT constants built from their literals at static
 * initialisation, plus IsSame, which matches a name to one of them by where its text lives rather
 * than by its characters.
 */
#include "Application/CursorNames.h"

namespace TS {
namespace UICursor {

const StringT<wchar_t, char> AppStarting(L"UI_CURSOR_APP_STARTING");
const StringT<wchar_t, char> Arrow(L"UI_CURSOR_ARROW");
// Holds the same text as Arrow but is constructed as an object of its own.
const StringT<wchar_t, char> DefaultArrow(L"UI_CURSOR_ARROW");
const StringT<wchar_t, char> Cross(L"UI_CURSOR_CROSS");
const StringT<wchar_t, char> DropCopy(L"UI_CURSOR_DROP_COPY");
const StringT<wchar_t, char> DropMove(L"UI_CURSOR_DROP_MOVE");
const StringT<wchar_t, char> Hand(L"UI_CURSOR_HAND");
const StringT<wchar_t, char> Help(L"UI_CURSOR_HELP");
const StringT<wchar_t, char> IBeam(L"UI_CURSOR_IBEAM");
const StringT<wchar_t, char> Mag(L"UI_CURSOR_MAG");
const StringT<wchar_t, char> MagMinus(L"UI_CURSOR_MAG_MINUS");
const StringT<wchar_t, char> MagPlus(L"UI_CURSOR_MAG_PLUS");
const StringT<wchar_t, char> NoDrop(L"UI_CURSOR_NO_DROP");
const StringT<wchar_t, char> Rotate(L"UI_CURSOR_ROTATE");
const StringT<wchar_t, char> SizeAll(L"UI_CURSOR_SIZE_ALL");
const StringT<wchar_t, char> SizeNESW(L"UI_CURSOR_SIZE_NESW");
const StringT<wchar_t, char> SizeNS(L"UI_CURSOR_SIZE_NS");
const StringT<wchar_t, char> SizeNWSE(L"UI_CURSOR_SIZE_NWSE");
const StringT<wchar_t, char> SizeWE(L"UI_CURSOR_SIZE_WE");
const StringT<wchar_t, char> SplitH(L"UI_CURSOR_SPLIT_H");
const StringT<wchar_t, char> SplitV(L"UI_CURSOR_SPLIT_V");
const StringT<wchar_t, char> UpArrow(L"UI_CURSOR_UP_ARROW");
const StringT<wchar_t, char> Wait(L"UI_CURSOR_WAIT");

bool IsSame(const StringT<wchar_t, char>& name, const StringT<wchar_t, char>& cursor) {
    // Compares the pointers GetData returns, so a copy of the text in another buffer does not
    // match even when every character is equal.
    return name.GetData() == cursor.GetData();
}

}  // namespace UICursor
}  // namespace TS
