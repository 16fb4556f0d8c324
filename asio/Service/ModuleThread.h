#pragma once
// Every thread the DLL starts: it holds the module its code lives in from
// before it is created until it has left that code, and ends with
// FreeLibraryAndExitThread. A host may unload the DLL as soon as the driver
// objects are gone (DllCanUnloadNow, or CoUninitialize whatever that answers),
// while a thread that let go of its object last still returns through the
// DLL's code; the module stays mapped until that thread is out.
#include <windows.h>

namespace sorrel {

// As CreateThread (default security and stack, running at once): the handle, or
// null with nothing held when the module or the thread cannot be had.
HANDLE StartModuleThread(LPTHREAD_START_ROUTINE routine, void* argument, DWORD* threadId);

}  // namespace sorrel
