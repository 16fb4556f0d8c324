/*
 * Builds the table of the system's own functions and keeps one process-wide table, made from them
 * on first use, which tests overwrite entry by entry.
 */
#include "Application/SystemCalls.h"

#include <shellapi.h>
#include <winver.h>

namespace TS {

SystemCalls DefaultSystemCalls() {
    return SystemCalls{&MessageBoxW,        &ShellExecuteW,           &RegisterClassW,
                       &GetModuleFileNameW, &GetFileVersionInfoSizeW, &GetFileVersionInfoW,
                       &VerQueryValueW};
}

SystemCalls& GetSystemCalls() {
    static SystemCalls calls = DefaultSystemCalls();
    return calls;
}

}  // namespace TS
