/*
 * Starts a thread that holds its own reference to the module containing this code while its
 * routine runs. StartModuleThread takes that reference and heap-allocates the start record.
 * ModuleThreadMain copies and frees the record, then runs the routine. It ends through
 * FreeLibraryAndExitThread, which drops the reference without ever returning into the module.
 */
#include "Service/ModuleThread.h"

#include <new>

namespace sorrel {
namespace {

struct ThreadStart {
    LPTHREAD_START_ROUTINE m_Routine;
    void* m_Argument;
    HMODULE m_Module;  // one reference of the thread's own
};

DWORD WINAPI ModuleThreadMain(void* context) {
    // The record is copied before the delete, so it is already freed when the routine starts.
    const ThreadStart start = *static_cast<ThreadStart*>(context);
    delete static_cast<ThreadStart*>(context);
    const DWORD result = start.m_Routine(start.m_Argument);
    // The module may go with this call: it does not return here.
    FreeLibraryAndExitThread(start.m_Module, result);
    return result;
}

}  // namespace

HANDLE StartModuleThread(LPTHREAD_START_ROUTINE routine, void* argument, DWORD* threadId) {
    HMODULE module = nullptr;
    // Without the unchanged-refcount flag, this call adds a reference to the module that holds
    // ModuleThreadMain. The reference is taken before the thread exists.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(reinterpret_cast<void*>(&ModuleThreadMain)), &module)) {
        return nullptr;
    }
    auto* start = new (std::nothrow) ThreadStart{routine, argument, module};
    const HANDLE thread = start != nullptr ? CreateThread(nullptr, 0, &ModuleThreadMain, start, 0, threadId) : nullptr;
    if (thread == nullptr) {
        delete start;
        FreeLibrary(module);
    }
    return thread;
}

}  // namespace sorrel
