#include "Renderer/RenderingServices.h"

namespace TS {
namespace {

IRenderingServices* g_RenderingServices = nullptr;

}  // namespace

IRenderingServices* GetRenderingServices() {
    return g_RenderingServices;
}

void SetRenderingServices(IRenderingServices* services) {
    g_RenderingServices = services;
}

}  // namespace TS
