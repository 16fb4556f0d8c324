#pragma once
// The names of the cursors that controls ask the application for (LoadUICursor).
// Controls pass these objects themselves, so that a name can be recognised by its
// shared text buffer; "UI_CURSOR_ARROW" exists twice, as the arrow and as a second
// arrow name. Built by static initialisation.
#include "Utilities/Storage/StringT.h"

namespace TS {
namespace UICursor {

extern const StringT<wchar_t, char> AppStarting;
extern const StringT<wchar_t, char> Arrow;
extern const StringT<wchar_t, char> DefaultArrow;  // the second "UI_CURSOR_ARROW"
extern const StringT<wchar_t, char> Cross;
extern const StringT<wchar_t, char> DropCopy;
extern const StringT<wchar_t, char> DropMove;
extern const StringT<wchar_t, char> Hand;
extern const StringT<wchar_t, char> Help;
extern const StringT<wchar_t, char> IBeam;
extern const StringT<wchar_t, char> Mag;
extern const StringT<wchar_t, char> MagMinus;
extern const StringT<wchar_t, char> MagPlus;
extern const StringT<wchar_t, char> NoDrop;
extern const StringT<wchar_t, char> Rotate;
extern const StringT<wchar_t, char> SizeAll;
extern const StringT<wchar_t, char> SizeNESW;
extern const StringT<wchar_t, char> SizeNS;
extern const StringT<wchar_t, char> SizeNWSE;
extern const StringT<wchar_t, char> SizeWE;
extern const StringT<wchar_t, char> SplitH;
extern const StringT<wchar_t, char> SplitV;
extern const StringT<wchar_t, char> UpArrow;
extern const StringT<wchar_t, char> Wait;

// name is that very object (it shares its text buffer), not only its text.
bool IsSame(const StringT<wchar_t, char>& name, const StringT<wchar_t, char>& cursor);

}  // namespace UICursor
}  // namespace TS
