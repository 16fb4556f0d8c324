// OLE for the application's thread.
#include "afxdisp.h"
#include "MfcState.h"

#include <ole2.h>

namespace {

DWORD g_OleThread = 0;  // the thread on which AfxOleInit started OLE; 0 when it did not

}  // namespace

BOOL AfxOleInit() {
    if (g_OleThread != 0)
        return TRUE;
    if (FAILED(OleInitialize(NULL)))
        return FALSE;
    g_OleThread = GetCurrentThreadId();
    return TRUE;
}

void mfc::EndOle() {
    if (g_OleThread != 0 && g_OleThread == GetCurrentThreadId()) {
        OleUninitialize();
        g_OleThread = 0;
    }
}
