#pragma once
// What the layer keeps per thread and per process, shared by its units.
#include "afxwin.h"

#include <exception>
#include <string>
#include <unordered_map>

namespace mfc {

struct ThreadState {
    // Windows of this thread bound to their objects (window procedures run on the owner's thread).
    std::unordered_map<HWND, CWnd*> windows;
    // The object that CreateEx is creating a window for; the creation hook binds it.
    CWnd* windowBeingCreated = nullptr;
    HHOOK creationHook = nullptr;
    int creationDepth = 0;
    // The message the window procedure is handling, for CWnd::Default.
    MSG handling{};
    // The first exception a handler threw and that has not been thrown again yet.
    std::exception_ptr pending;
    // The last mouse move, which decides whether the next one is an idle message.
    UINT lastMouseMessage = 0;
    POINT lastMousePoint{};
    // Message buffer of a loop that runs without a thread object.
    MSG currentWithoutThread{};
    // AfxRegisterWndClass's result.
    wchar_t className[96]{};
};

ThreadState& CurrentThreadState();

// Throws the held exception, if any, and forgets it.
void RethrowPending();

// The instance that windows and classes are registered for.
HINSTANCE ApplicationInstance();

// The thread's message pump (the thread object's, so overrides apply) and its buffer.
BOOL PumpMessage();
MSG& CurrentMessage();
// MFC's rule (the thread object's override when there is one): every message but
// WM_PAINT, WM_SYSTIMER and a repeated mouse move starts a new idle phase.
bool IdleRule(const MSG& msg);
bool IsIdleMessage(MSG& msg);

// Gets one message: false on WM_QUIT. Dispatches it (except WM_KICKIDLE) and
// throws what its handler threw.
bool PumpInto(MSG& msg);

// The file name of a module without folder and extension.
bool ModuleBaseName(HINSTANCE module, std::wstring& name);

// AfxWinTerm's work of the other units.
void UnregisterClasses();
void EndOle();

}  // namespace mfc
