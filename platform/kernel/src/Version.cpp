// Operating-system version of the machine, for the driver's
// RtlIsNtDdiVersionAvailable cascade.
#include "MachineState.h"

namespace {

struct VersionParts {
    ULONG major, minor, build;
};

// Chooses the parts from the top 16 bits of the NTDDI value: 0x06010000 gives 6.1 build 7601. An
// unlisted value takes its major from bits 24 to 31, its minor from bits 16 to 23, and build
// 19045.
VersionParts PartsOf(ULONG ntddi) {
    switch (ntddi >> 16) {
        case 0x0501:
            return {5, 1, 2600};
        case 0x0502:
            return {5, 2, 3790};
        case 0x0600:
            return {6, 0, 6002};
        case 0x0601:
            return {6, 1, 7601};
        case 0x0602:
            return {6, 2, 9200};
        case 0x0603:
            return {6, 3, 9600};
        default:
            return {(ntddi >> 24) & 0xFF, (ntddi >> 16) & 0xFF, 19045};
    }
}

}  // namespace

BOOLEAN RtlIsNtDdiVersionAvailable(ULONG Version) {
    // Compares whole values, so any version up to and including the configured one counts as
    // available.
    return Version <= kernel::detail::MachineSettings().osVersion ? TRUE : FALSE;
}

BOOLEAN RtlIsServicePackVersionInstalled(ULONG Version) {
    ULONG running = kernel::detail::MachineSettings().osVersion;
    // Needs the same major and minor in the top 16 bits and no later value. With 0x06010100
    // running, 0x06010000 gives TRUE and 0x06000000 gives FALSE.
    return ((Version & 0xFFFF0000u) == (running & 0xFFFF0000u) && Version <= running) ? TRUE : FALSE;
}

NTSTATUS RtlGetVersion(PRTL_OSVERSIONINFOW info) {
    // A caller's structure smaller than RTL_OSVERSIONINFOW is refused before anything is written.
    if (!info || info->dwOSVersionInfoSize < sizeof(RTL_OSVERSIONINFOW))
        return STATUS_INVALID_PARAMETER;
    VersionParts parts = PartsOf(kernel::detail::MachineSettings().osVersion);
    info->dwMajorVersion = parts.major;
    info->dwMinorVersion = parts.minor;
    info->dwBuildNumber = parts.build;
    info->dwPlatformId = 2;
    info->szCSDVersion[0] = 0;
    return STATUS_SUCCESS;
}

BOOLEAN PsGetVersion(PULONG MajorVersion, PULONG MinorVersion, PULONG BuildNumber, PUNICODE_STRING CSDVersion) {
    VersionParts parts = PartsOf(kernel::detail::MachineSettings().osVersion);
    if (MajorVersion)
        *MajorVersion = parts.major;
    if (MinorVersion)
        *MinorVersion = parts.minor;
    if (BuildNumber)
        *BuildNumber = parts.build;
    if (CSDVersion)
        CSDVersion->Length = 0;
    // Returns FALSE whatever version is configured.
    return FALSE;
}

namespace kernel {

// Every query above reads this setting on each call, so a change applies to the next query.
void SetOsVersion(ULONG ntddi) {
    detail::MachineSettings().osVersion = ntddi;
}
ULONG OsVersion() {
    return detail::MachineSettings().osVersion;
}

}  // namespace kernel
