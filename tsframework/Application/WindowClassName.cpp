/*
 * Builds the class name once from the class identifier and records it where the getter reads it;
 * the getter answers null before that.
 */
#include "Application/WindowClassName.h"

#include <string>

namespace TS {
namespace {

const wchar_t* g_WindowClassName = nullptr;

}  // namespace

const wchar_t* StoreApplicationWindowClassName() {
    static const std::wstring name = std::wstring(kApplicationClassId) + L"_ControlPanel";
    g_WindowClassName = name.c_str();
    return g_WindowClassName;
}

const wchar_t* GetApplicationWindowClassName() {
    return g_WindowClassName;
}

}  // namespace TS
