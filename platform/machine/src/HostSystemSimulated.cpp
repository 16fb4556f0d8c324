// The system's side for the library that tests drive (in every
// configuration): the simulated registry, and no process events (the
// machine's own test events stand in for them).
#include <kernel/Machine.h>

#include "HostSystem.h"

namespace machine {

bool WriteRegistryString32(const std::string& keyPath, const std::string& name, const std::string& value) {
    // The 32-bit view of the machine's software key.
    std::u16string path = u"\\Registry\\Machine\\Software\\Wow6432Node";
    const std::string software = "Software";
    const std::string rest =
        keyPath.compare(0, software.size(), software) == 0 ? keyPath.substr(software.size()) : "\\" + keyPath;
    path.append(rest.begin(), rest.end());
    std::u16string text(value.begin(), value.end());
    kernel::SetRegistryValue(path, std::u16string(name.begin(), name.end()), REG_SZ, text.c_str(),
                             (text.size() + 1) * sizeof(char16_t));
    return true;
}

bool HostHasProcessEvents() {
    return false;
}

void* DuplicateHostEvent(void*) {
    return nullptr;
}

void SetHostEvent(void*, bool) {}

void CloseHostEvent(void*) {}

}  // namespace machine
