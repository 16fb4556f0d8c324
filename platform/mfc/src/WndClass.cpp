// Window classes that the layer generates for a set of class styles.
#include "MfcState.h"

#include <cwchar>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Guards g_Classes, so that registrations from several threads and UnregisterClasses never touch
// the list at the same time.
std::mutex g_ClassesLock;
std::vector<std::pair<HINSTANCE, std::wstring>> g_Classes;  // registered here, for AfxWinTerm

}  // namespace

// The returned pointer is the calling thread's className buffer, so the next call on the same
// thread overwrites it; callers that keep a name must copy it.
LPCTSTR AfxRegisterWndClass(UINT nClassStyle, HCURSOR hCursor, HBRUSH hbrBackground, HICON hIcon) {
    HINSTANCE instance = mfc::ApplicationInstance();
    wchar_t* name = mfc::CurrentThreadState().className;
    const size_t size = sizeof(mfc::ThreadState::className) / sizeof(wchar_t);
    // Equal arguments give equal names, so a repeated call finds the class already registered.
    // With no cursor, brush or icon, the three handles are left out of the name, which keeps a
    // cursor-only class apart from a plain one.
    if (hCursor == NULL && hbrBackground == NULL && hIcon == NULL)
        std::swprintf(name, size, L"Afx:%p:%x", static_cast<void*>(instance), nClassStyle);
    else
        std::swprintf(name, size, L"Afx:%p:%x:%p:%p:%p", static_cast<void*>(instance), nClassStyle,
                      static_cast<void*>(hCursor), static_cast<void*>(hbrBackground), static_cast<void*>(hIcon));

    WNDCLASSW wc{};
    // A class that already exists is returned as it stands and is not added to g_Classes a second
    // time.
    if (GetClassInfoW(instance, name, &wc))
        return name;
    wc.style = nClassStyle;
    wc.lpfnWndProc = DefWindowProcW;
    wc.hInstance = instance;
    wc.hIcon = hIcon;
    wc.hCursor = hCursor;
    wc.hbrBackground = hbrBackground;
    wc.lpszClassName = name;
    // A failed registration throws before anything is recorded.
    if (!RegisterClassW(&wc))
        AfxThrowResourceException();
    std::lock_guard<std::mutex> lock(g_ClassesLock);
    g_Classes.emplace_back(instance, name);
    return name;
}

// Every recorded class is tried and then forgotten, so a class refused because a window still uses
// it stays registered but is no longer in the list.
void mfc::UnregisterClasses() {
    std::lock_guard<std::mutex> lock(g_ClassesLock);
    for (const auto& entry : g_Classes)
        UnregisterClassW(entry.second.c_str(), entry.first);  // refused while a window of it exists
    g_Classes.clear();
}
