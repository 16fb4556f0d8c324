/*
 * Records OpenGL, GLU and WGL traffic for tests. Each exported GL or GLU function appends one
 * formatted line to a log kept in a single function-local State. Display list and texture names,
 * queued errors, the last proxy size and the viewport are also kept there, so later queries answer
 * as the earlier calls set them up. The WGL side is the global FakeWgl: its public fields script
 * the results and its m_Calls records what was asked. Reset restores State, and ResetWgl rebuilds
 * the FakeWgl; each one touches only its own half.
 */
#include "GLFake.h"

#include <afxwin.h>

#include <cstdarg>
#include <cstdio>
#include <set>

#include "Renderer/OpenGL/GLApi.h"

namespace glfake {
namespace {

struct State {
    std::vector<std::string> m_Log;
    std::deque<unsigned> m_Errors;
    std::set<GLuint> m_Lists;
    std::set<GLuint> m_Textures;
    // Names start at 1, so a real glGenLists never answers 0, which is the answer of the scripted
    // failure.
    GLuint m_NextList = 1;
    GLuint m_NextTexture = 1;
    bool m_FailGenLists = false;
    int m_MaxTextureSize = 16384;
    // The size reported by the last proxy glTexImage2D, read back through
    // glGetTexLevelParameteriv.
    GLint m_ProxyWidth = 0;
    GLint m_ProxyHeight = 0;
    GLint m_Viewport[4] = {0, 0, 0, 0};
};

// The state is a function-local static, so it is built on first use even if an exported function
// runs during another object's static initialisation.
State& S() {
    static State state;
    return state;
}

// vsnprintf cuts any line longer than 255 characters.
void Record(const char* format, ...) {
    char line[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    S().m_Log.emplace_back(line);
}

FakeWgl g_Wgl;

const char* WINAPI FakeGetExtensionsString(HDC) {
    return g_Wgl.m_Extensions.c_str();
}

// Copies at most maxFormats entries of m_ArbFormats and reports how many were copied. The return
// value is m_ChooseResult in every case, so with maxFormats 0 it still answers TRUE by default,
// with a count of 0.
BOOL WINAPI FakeChoosePixelFormatARB(HDC, const int*, const FLOAT*, UINT maxFormats, int* formats, UINT* count) {
    g_Wgl.m_Calls.emplace_back("ChoosePixelFormatARB");
    UINT n = 0;
    for (int format : g_Wgl.m_ArbFormats)
        if (n < maxFormats)
            formats[n++] = format;
    *count = n;
    return g_Wgl.m_ChooseResult;
}

}  // namespace

std::vector<std::string>& Log() {
    return S().m_Log;
}

// Compares only the first prefix.size() characters: "glTexImage2D(proxy" counts the proxy queries
// alone, and an empty prefix counts every line.
int Count(const std::string& prefix) {
    int n = 0;
    for (const std::string& line : S().m_Log)
        n += line.compare(0, prefix.size(), prefix) == 0;
    return n;
}

// Assigning a new State clears the log, names, errors and counters, and puts the size limit back
// to 16384; g_Wgl is left untouched.
void Reset() {
    S() = State();
}

void SetMaxTextureSize(int size) {
    S().m_MaxTextureSize = size;
}

void PushError(unsigned error) {
    S().m_Errors.push_back(error);
}

void FailNextGenLists() {
    S().m_FailGenLists = true;
}

// ------------------------------------------------------------------------ FakeWgl

int FakeWgl::ChoosePixelFormat(HDC, const PIXELFORMATDESCRIPTOR* request) {
    char line[64];
    // The requested dwFlags are logged in hex, so tests can check which flags were asked for.
    std::snprintf(line, sizeof(line), "ChoosePixelFormat(0x%lx)", request->dwFlags);
    m_Calls.emplace_back(line);
    return m_ChosenFormat;
}

BOOL FakeWgl::SetPixelFormat(HDC, int format, const PIXELFORMATDESCRIPTOR*) {
    m_Calls.push_back("SetPixelFormat(" + std::to_string(format) + ")");
    // Each call takes one scripted result from the front of the queue; once the queue is empty,
    // every call succeeds.
    if (m_SetPixelFormatResults.empty())
        return TRUE;
    const BOOL result = m_SetPixelFormatResults.front();
    m_SetPixelFormatResults.pop_front();
    return result;
}

int FakeWgl::DescribePixelFormat(HDC, int format, UINT, PIXELFORMATDESCRIPTOR* descriptor) {
    *descriptor = PIXELFORMATDESCRIPTOR{};
    descriptor->nSize = sizeof(PIXELFORMATDESCRIPTOR);
    descriptor->nVersion = 1;
    const auto found = m_FormatFlags.find(format);
    // Formats with no entry in m_FormatFlags get the default flags, and the return value is the
    // same for every format.
    descriptor->dwFlags = found != m_FormatFlags.end() ? found->second : 0x425;
    return 20;
}

HGLRC FakeWgl::CreateContext(HDC) {
    bool ok = true;
    // A scripted failure logs "CreateContext=0" and takes no id. A success takes the next id,
    // starting at 1, and passes it back cast to a handle, so MakeCurrent and DeleteContext log it
    // as that same number.
    if (!m_CreateContextResults.empty()) {
        ok = m_CreateContextResults.front();
        m_CreateContextResults.pop_front();
    }
    if (!ok) {
        m_Calls.emplace_back("CreateContext=0");
        return nullptr;
    }
    const int id = m_NextContext++;
    m_Calls.push_back("CreateContext=" + std::to_string(id));
    return reinterpret_cast<HGLRC>(static_cast<intptr_t>(id));
}

BOOL FakeWgl::MakeCurrent(HDC, HGLRC context) {
    m_Calls.push_back("MakeCurrent(" + std::to_string(reinterpret_cast<intptr_t>(context)) + ")");
    // Releasing with a null context always succeeds; a non-null context fails when
    // m_MakeCurrentResult is FALSE, and m_Current then stays as it was.
    if (context && !m_MakeCurrentResult)
        return FALSE;
    m_Current = context;
    return TRUE;
}

BOOL FakeWgl::DeleteContext(HGLRC context) {
    m_Calls.push_back("DeleteContext(" + std::to_string(reinterpret_cast<intptr_t>(context)) + ")");
    // Deleting the current context also clears m_Current, so it never names a deleted context.
    if (m_Current == context)
        m_Current = nullptr;
    return TRUE;
}

PROC FakeWgl::GetProcAddress(const char* name) {
    const std::string wanted(name);
    // Only these two names resolve, each only while its m_Has flag is set; every other name gives
    // null.
    if (wanted == "wglGetExtensionsStringARB" && m_HasExtensionsString)
        return reinterpret_cast<PROC>(reinterpret_cast<void (*)()>(&FakeGetExtensionsString));
    if (wanted == "wglChoosePixelFormatARB" && m_HasChoosePixelFormat)
        return reinterpret_cast<PROC>(reinterpret_cast<void (*)()>(&FakeChoosePixelFormatARB));
    return nullptr;
}

BOOL FakeWgl::SwapLayerBuffers(HDC, UINT) {
    m_Calls.emplace_back("SwapLayerBuffers");
    return TRUE;
}

BOOL FakeWgl::CreateHiddenWindow(CWnd& window) {
    if (!m_HiddenWindowResult)
        return FALSE;
    // A real 1 x 1 popup window of the STATIC class is created, so the window handle is valid,
    // unless the script sets m_HiddenWindowResult to FALSE.
    return window.CreateEx(0, L"STATIC", L"", WS_POPUPWINDOW, 0, 0, 1, 1, nullptr, nullptr, nullptr);
}

int FakeWgl::ShowMessageBox(const wchar_t* text, const wchar_t* caption, UINT type) {
    // The box is recorded, and the answer is always IDOK.
    m_Boxes.push_back({text, caption, type});
    return IDOK;
}

FakeWgl& Wgl() {
    return g_Wgl;
}

void ResetWgl() {
    // The global is destroyed and rebuilt in place, so every field goes back to its initializer
    // (m_Calls, m_Boxes, m_NextContext and m_Current included). Its address stays the same, so
    // references taken from Wgl() or DefaultGLPlatform remain valid.
    g_Wgl.~FakeWgl();
    new (&g_Wgl) FakeWgl();
}

}  // namespace glfake

namespace TS {

IGLPlatform& DefaultGLPlatform() {
    // The code under test reaches the scripted WGL through this default platform.
    return glfake::g_Wgl;
}

}  // namespace TS

// ------------------------------------------------------------- OpenGL and GLU
// Each function is reached the way the import libraries reach the system's: through
// its __imp_ pointer.
#define FAKE(ret, name, params)                                 \
    extern "C" ret APIENTRY Fake_##name params;                 \
    extern "C" {                                                \
    void* __imp_##name = reinterpret_cast<void*>(&Fake_##name); \
    }                                                           \
    extern "C" ret APIENTRY Fake_##name params

using glfake::Record;
using glfake::S;

// The log line is the function name followed by the formatted arguments; for example,
// glCallList(1) logs "glCallList(1)".
#define RECORD_ONLY(name, params, format, ...) \
    FAKE(void, name, params) {                 \
        Record(#name format, __VA_ARGS__);     \
    }

RECORD_ONLY(glAlphaFunc, (GLenum f, GLclampf r), "(0x%x,%g)", f, r)
RECORD_ONLY(glBegin, (GLenum mode), "(%u)", mode)
RECORD_ONLY(glBindTexture, (GLenum t, GLuint n), "(0x%x,%u)", t, n)
RECORD_ONLY(glBlendFunc, (GLenum s, GLenum d), "(0x%x,0x%x)", s, d)
RECORD_ONLY(glCallList, (GLuint list), "(%u)", list)
RECORD_ONLY(glClearColor, (GLclampf r, GLclampf g, GLclampf b, GLclampf a), "(%g,%g,%g,%g)", r, g, b, a)
RECORD_ONLY(glColor4f, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), "(%g,%g,%g,%g)", r, g, b, a)
RECORD_ONLY(glColor4fv, (const GLfloat* c), "(%g,%g,%g,%g)", c[0], c[1], c[2], c[3])
RECORD_ONLY(glCopyPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum t), "(%d,%d,%d,%d,0x%x)", x, y, w, h, t)
RECORD_ONLY(glDisable, (GLenum cap), "(0x%x)", cap)
RECORD_ONLY(glDisableClientState, (GLenum a), "(0x%x)", a)
RECORD_ONLY(glDrawBuffer, (GLenum b), "(0x%x)", b)
RECORD_ONLY(glEnable, (GLenum cap), "(0x%x)", cap)
RECORD_ONLY(glEnableClientState, (GLenum a), "(0x%x)", a)
RECORD_ONLY(glHint, (GLenum t, GLenum m), "(0x%x,0x%x)", t, m)
RECORD_ONLY(glLineWidth, (GLfloat w), "(%g)", w)
RECORD_ONLY(glLogicOp, (GLenum op), "(0x%x)", op)
RECORD_ONLY(glMatrixMode, (GLenum m), "(0x%x)", m)
RECORD_ONLY(glNewList, (GLuint list, GLenum mode), "(%u,0x%x)", list, mode)
RECORD_ONLY(glPixelStorei, (GLenum p, GLint v), "(0x%x,%d)", p, v)
RECORD_ONLY(glRasterPos4d, (GLdouble x, GLdouble y, GLdouble z, GLdouble w), "(%g,%g,%g,%g)", x, y, z, w)
RECORD_ONLY(glRasterPos4dv, (const GLdouble* v), "(%g,%g)", v[0], v[1])
RECORD_ONLY(glReadBuffer, (GLenum b), "(0x%x)", b)
RECORD_ONLY(glScalef, (GLfloat x, GLfloat y, GLfloat z), "(%g,%g,%g)", x, y, z)
RECORD_ONLY(glScissor, (GLint x, GLint y, GLsizei w, GLsizei h), "(%d,%d,%d,%d)", x, y, w, h)
RECORD_ONLY(glShadeModel, (GLenum m), "(0x%x)", m)
RECORD_ONLY(glTexCoord2f, (GLfloat s, GLfloat t), "(%.9g,%.9g)", s, t)
RECORD_ONLY(glTexEnvi, (GLenum t, GLenum p, GLint v), "(0x%x,0x%x,0x%x)", t, p, v)
RECORD_ONLY(glTexParameteri, (GLenum t, GLenum p, GLint v), "(0x%x,0x%x,0x%x)", t, p, v)
RECORD_ONLY(glTexSubImage2D,
            (GLenum t, GLint l, GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum ty, const void*),
            "(%d,%d,%d,%d,0x%x)", x, y, w, h, f)
RECORD_ONLY(glTranslated, (GLdouble x, GLdouble y, GLdouble z), "(%g,%g,%g)", x, y, z)
RECORD_ONLY(glVertex2d, (GLdouble x, GLdouble y), "(%g,%g)", x, y)
RECORD_ONLY(glVertex2f, (GLfloat x, GLfloat y), "(%g,%g)", x, y)
RECORD_ONLY(glVertex3dv, (const GLdouble* v), "(%g,%g,%g)", v[0], v[1], v[2])
RECORD_ONLY(glVertexPointer, (GLint n, GLenum t, GLsizei stride, const void* p), "(%d,0x%x,%d)", n, t, stride)
RECORD_ONLY(glDrawArrays, (GLenum mode, GLint first, GLsizei count), "(%u,%d,%d)", mode, first, count)
RECORD_ONLY(gluOrtho2D, (GLdouble l, GLdouble r, GLdouble b, GLdouble t), "(%g,%g,%g,%g)", l, r, b, t)
RECORD_ONLY(gluTessNormal, (GLUtesselator*, GLdouble x, GLdouble y, GLdouble z), "(%g,%g,%g)", x, y, z)
RECORD_ONLY(gluTessProperty, (GLUtesselator*, GLenum w, GLdouble v), "(0x%x,%g)", w, v)
RECORD_ONLY(gluTessVertex, (GLUtesselator*, GLdouble* c, void*), "(%g,%g)", c[0], c[1])

FAKE(void, glEnd, ()) {
    // Calls without arguments log only their name.
    Record("glEnd");
}
FAKE(void, glEndList, ()) {
    Record("glEndList");
}
FAKE(void, glFlush, ()) {
    Record("glFlush");
}
FAKE(void, glLoadIdentity, ()) {
    Record("glLoadIdentity");
}
FAKE(void, glPopMatrix, ()) {
    Record("glPopMatrix");
}
FAKE(void, glPushMatrix, ()) {
    Record("glPushMatrix");
}

FAKE(GLenum, glGetError, ()) {
    // Queued errors come back in the order they were pushed, then GL_NO_ERROR, so a loop that
    // drains errors stops after exactly the pushed ones.
    if (S().m_Errors.empty())
        return GL_NO_ERROR;
    const GLenum error = S().m_Errors.front();
    S().m_Errors.pop_front();
    return error;
}

FAKE(GLuint, glGenLists, (GLsizei range)) {
    // The failure flag is cleared on use, so only the next call fails.
    if (S().m_FailGenLists) {
        S().m_FailGenLists = false;
        Record("glGenLists(%d)=0", range);
        return 0;
    }
    // Consecutive ranges follow each other: a first glGenLists(3) answers 1 and reserves 1 to 3,
    // and the next call answers 4. Deleted names are never handed out again.
    const GLuint base = S().m_NextList;
    S().m_NextList += range;
    for (GLsizei i = 0; i < range; ++i)
        S().m_Lists.insert(base + i);
    Record("glGenLists(%d)=%u", range, base);
    return base;
}
FAKE(GLboolean, glIsList, (GLuint list)) {
    // True only for names that were reserved and not yet deleted.
    return S().m_Lists.count(list) ? GL_TRUE : GL_FALSE;
}
FAKE(void, glDeleteLists, (GLuint list, GLsizei range)) {
    Record("glDeleteLists(%u,%d)", list, range);
    for (GLsizei i = 0; i < range; ++i)
        S().m_Lists.erase(list + i);
}
FAKE(void, glGenTextures, (GLsizei n, GLuint* names)) {
    for (GLsizei i = 0; i < n; ++i) {
        // Texture names count up from 1 and are never reused after deletion; each name gets its
        // own log line.
        names[i] = S().m_NextTexture++;
        S().m_Textures.insert(names[i]);
        Record("glGenTextures=%u", names[i]);
    }
}
FAKE(GLboolean, glIsTexture, (GLuint name)) {
    return S().m_Textures.count(name) ? GL_TRUE : GL_FALSE;
}
FAKE(void, glDeleteTextures, (GLsizei n, const GLuint* names)) {
    for (GLsizei i = 0; i < n; ++i) {
        Record("glDeleteTextures(%u)", names[i]);
        S().m_Textures.erase(names[i]);
    }
}
FAKE(void, glTexImage2D,
     (GLenum target, GLint, GLint internal, GLsizei w, GLsizei h, GLint, GLenum format, GLenum, const void*)) {
    // A proxy query keeps the size only when both sides are within the limit. With a limit of
    // 8192, a 16384 x 8192 query stores 0 x 0, which is what the reading side checks.
    if (target == GL_PROXY_TEXTURE_2D) {
        const bool fits = w <= S().m_MaxTextureSize && h <= S().m_MaxTextureSize;
        S().m_ProxyWidth = fits ? w : 0;
        S().m_ProxyHeight = fits ? h : 0;
        Record("glTexImage2D(proxy,0x%x,%d,%d)", internal, w, h);
        return;
    }
    Record("glTexImage2D(0x%x,%d,%d,0x%x)", internal, w, h, format);
}
FAKE(void, glGetTexLevelParameteriv, (GLenum, GLint, GLenum name, GLint* value)) {
    *value = name == GL_TEXTURE_WIDTH ? S().m_ProxyWidth : name == GL_TEXTURE_HEIGHT ? S().m_ProxyHeight : 0;
}
FAKE(void, glViewport, (GLint x, GLint y, GLsizei w, GLsizei h)) {
    // The viewport is kept so that glGetIntegerv(GL_VIEWPORT) returns what was last set.
    const GLint viewport[4] = {x, y, w, h};
    for (int i = 0; i < 4; ++i)
        S().m_Viewport[i] = viewport[i];
    Record("glViewport(%d,%d,%d,%d)", x, y, w, h);
}
FAKE(void, glGetIntegerv, (GLenum name, GLint* value)) {
    // Fixed answers: both buffers read GL_BACK and the logic op reads GL_COPY. Any other name
    // writes a single 0.
    if (name == GL_VIEWPORT)
        for (int i = 0; i < 4; ++i)
            value[i] = S().m_Viewport[i];
    else if (name == GL_READ_BUFFER || name == GL_DRAW_BUFFER)
        *value = GL_BACK;
    else if (name == GL_LOGIC_OP_MODE)
        *value = GL_COPY;
    else
        *value = 0;
}
FAKE(void, glGetDoublev, (GLenum, GLdouble* value)) {
    // Four zeros are written whatever is queried, so the caller's array needs room for four
    // values.
    for (int i = 0; i < 4; ++i)
        value[i] = 0;
}
FAKE(GLUtesselator*, gluNewTess, ()) {
    Record("gluNewTess");
    // Every call returns the address of the same static int, which only serves as a non-null
    // handle.
    static int tessellator;
    return reinterpret_cast<GLUtesselator*>(&tessellator);
}
FAKE(void, gluTessCallback, (GLUtesselator*, GLenum which, void(CALLBACK*)())) {
    Record("gluTessCallback(%u)", which);
}
FAKE(void, gluTessBeginPolygon, (GLUtesselator*, void*)) {
    Record("gluTessBeginPolygon");
}
FAKE(void, gluTessBeginContour, (GLUtesselator*)) {
    Record("gluTessBeginContour");
}
FAKE(void, gluTessEndContour, (GLUtesselator*)) {
    Record("gluTessEndContour");
}
FAKE(void, gluTessEndPolygon, (GLUtesselator*)) {
    Record("gluTessEndPolygon");
}
FAKE(GLint, gluScaleImage,
     (GLenum format, GLint wIn, GLint hIn, GLenum, const void*, GLint wOut, GLint hOut, GLenum, void* out)) {
    // Only the sizes are logged; the output buffer is left as it was, and 0 is returned.
    Record("gluScaleImage(%d,%d,%d,%d)", wIn, hIn, wOut, hOut);
    return 0;
}
FAKE(GLint, gluBuild2DMipmaps, (GLenum, GLint internal, GLint w, GLint h, GLenum, GLenum, const void*)) {
    // Only the base level's size is logged, and 0 is returned.
    Record("gluBuild2DMipmaps(%d,%d)", w, h);
    return 0;
}
