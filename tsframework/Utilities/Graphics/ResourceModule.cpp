#include "Utilities/Graphics/ResourceModule.h"

namespace TS {
namespace {

// Set once on the user-interface thread before any resource is read.
HMODULE g_ResourceModule = nullptr;

}  // namespace

HMODULE GetResourceModule() {
    return g_ResourceModule;
}

void SetResourceModule(HMODULE module) {
    g_ResourceModule = module;
}

}  // namespace TS
