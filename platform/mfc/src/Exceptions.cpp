// MFC's exception objects, thrown as pointers.
#include "afxwin.h"

#include <cwchar>

namespace {

// The copy is cut so that the terminator fits: with size 5, four characters and L'\0' are written.
// A null buffer or a size of 0 writes nothing and returns FALSE.
BOOL CopyMessage(const wchar_t* text, LPTSTR buffer, UINT size) {
    if (buffer == NULL || size == 0)
        return FALSE;
    size_t length = std::wcslen(text);
    if (length >= size)
        length = size - 1;
    std::wmemcpy(buffer, text, length);
    buffer[length] = L'\0';
    return TRUE;
}

// This is the object AfxThrowResourceException throws. Auto-delete is off, so a catcher's Delete()
// leaves it in place for the next throw.
CResourceException g_ResourceException(FALSE);

}  // namespace

void CException::Delete() {
    if (m_bAutoDelete)
        delete this;
}

BOOL CException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext != NULL)
        *pnHelpContext = 0;
    if (lpszError != NULL && nMaxError > 0)
        lpszError[0] = L'\0';
    return FALSE;
}

BOOL CResourceException::GetErrorMessage(LPTSTR lpszError, UINT nMaxError, PUINT pnHelpContext) const {
    if (pnHelpContext != NULL)
        *pnHelpContext = 0;
    return CopyMessage(L"A required resource was unavailable.", lpszError, nMaxError);
}

void AfxThrowResourceException() {
    throw &g_ResourceException;  // caught as CResourceException* or CException*
}
