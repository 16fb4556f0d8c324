#pragma once
// OpenGL 1.1 and GLU as the Windows headers declare them, with the few names the
// 1.1 header lacks.
#include <windows.h>

#include <GL/gl.h>
#include <GL/glu.h>

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif
#ifndef PFD_SUPPORT_COMPOSITION
#define PFD_SUPPORT_COMPOSITION 0x00008000
#endif

// WGL_ARB_pixel_format.
#define WGL_DRAW_TO_WINDOW_ARB 0x2001
#define WGL_SWAP_METHOD_ARB 0x2007
#define WGL_DOUBLE_BUFFER_ARB 0x2011
#define WGL_PIXEL_TYPE_ARB 0x2013
#define WGL_SWAP_COPY_ARB 0x2029
#define WGL_TYPE_RGBA_ARB 0x202B

using PFNWGLGETEXTENSIONSSTRINGARB = const char*(WINAPI*)(HDC);
using PFNWGLCHOOSEPIXELFORMATARB = BOOL(WINAPI*)(HDC, const int*, const FLOAT*, UINT, int*, UINT*);
