#include "ControlBase/ControlServices.h"

namespace TS {
namespace {

IControlServices* g_ControlServices = nullptr;

}  // namespace

IControlServices* GetControlServices() {
    return g_ControlServices;
}

void SetControlServices(IControlServices* services) {
    g_ControlServices = services;
}

}  // namespace TS
