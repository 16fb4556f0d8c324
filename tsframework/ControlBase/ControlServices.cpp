/*
 * Keeps the single installed services pointer; the setter overwrites it unchecked and the getter
 * returns it.
 */
#include "ControlBase/ControlServices.h"

namespace TS {
namespace {

IControlServices* g_Services = nullptr;

}  // namespace

IControlServices* GetControlServices() {
    return g_Services;
}

void SetControlServices(IControlServices* services) {
    g_Services = services;
}

}  // namespace TS
