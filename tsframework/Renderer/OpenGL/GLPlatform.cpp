/*
 * Holds the installed platform object; GetGLPlatform falls back to DefaultGLPlatform while none is
 * set.
 */
#include "Renderer/OpenGL/GLPlatform.h"

namespace TS {
namespace {

IGLPlatform* g_Platform = nullptr;

}  // namespace

IGLPlatform& GetGLPlatform() {
    return g_Platform ? *g_Platform : DefaultGLPlatform();
}

void SetGLPlatform(IGLPlatform* platform) {
    g_Platform = platform;
}

}  // namespace TS
