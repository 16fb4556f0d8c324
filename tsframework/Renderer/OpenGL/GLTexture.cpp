/*
 * Turns bitmaps and raw pixel buffers into OpenGL textures with power-of-two sides, placing the
 * image in the texture's top-left corner, and draws rectangles of them as textured quads. LGLImage
 * describes a pixel buffer that it either borrows or owns; its scaling and alpha conversion move
 * the current contents into a temporary and rebuild from it. LGLTexture::Upload binds a name, sets
 * filtering and wrapping, and probes the largest size the driver accepts. It then allocates
 * storage, scales or converts the image when needed and copies it in. Draw later maps source
 * pixels to texture coordinates using the sizes Upload recorded. Every GL call here needs a
 * current context.
 */
#include "Renderer/OpenGL/GLTexture.h"

#include <cstring>
#include <new>

#include "Utilities/Graphics/Bitmap.h"

namespace TS {

// Returns the smallest power of two at or above the value, capped at 16384: 300 gives 512, 20
// gives 32, and 20000 gives 16384, which leaves the image larger than its texture. Values below 1
// give 0.
int NextPowerOfTwo(int value) {
    if (value < 1)
        return 0;
    int power = 1;
    while (power < value && power < 16384)
        power *= 2;
    return power;
}

// Turns a byte stride into GL unpack state: the row length in pixels, plus an alignment that is
// the smallest power of two above the stride's leftover bytes. A 1200-byte row of 300 four-byte
// pixels gives {300, 1}; a pixel size of 0 or less gives {0, 1}.
GLUnpack UnpackFor(int stride, int bytesPerPixel) {
    if (bytesPerPixel <= 0)
        return {0, 1};
    const int remainder = stride % bytesPerPixel;
    int alignment = 1;
    while (alignment <= remainder)
        alignment *= 2;
    return {stride / bytesPerPixel, alignment};
}

// Takes the position as a fraction of the source size, then scales it to the part of the texture
// the image fills: pixel 300 of a 300-wide source, in a 300-wide image on a 512-wide texture,
// gives 300 / 300 * 300 / 512, about 0.586.
float TextureCoordinate(float position, float sourceSize, float imageSize, float textureSize) {
    return position / sourceSize * (imageSize / textureSize);
}

// Reads 0xAARRGGBB, ignores the alpha byte and returns 255 minus a truncated weighted grey level,
// so dark pixels become high coverage and opaque black gives 255. An all-zero pixel gives 0 rather
// than the 255 of black.
uint8_t AlphaOfPixel(uint32_t argb) {
    if (argb == 0)
        return 0;
    const double r = (argb >> 16) & 0xFF, g = (argb >> 8) & 0xFF, b = argb & 0xFF;
    return static_cast<uint8_t>(255 - static_cast<int>(0.59 * g + 0.3 * r + 0.11 * b));
}

// Rounds a row up to a multiple of 4 bytes: 3 one-byte pixels take 4, and 300 four-byte pixels
// take 1200.
int PaddedStride(int width, int bytesPerPixel) {
    return (width * bytesPerPixel + 3) / 4 * 4;
}

// Empties the GL error queue, so the next glGetError reports only calls made after it; ProbeSize
// relies on this.
void DrainGLErrors() {
    // A lost context keeps answering with an error; the count stops that.
    for (int i = 0; i < 64 && glGetError() != GL_NO_ERROR; ++i) {
    }
}

// ------------------------------------------------------------------------- LGLImage

void LGLImage::Clear() {
    m_Format = 0;
    m_Type = 0;
    m_OwnsData = false;
    m_Data = nullptr;
    m_Width = 0;
    m_Height = 0;
    m_Stride = 0;
    m_BytesPerPixel = 0;
}

// Frees the buffer only when it is owned, then empties the image; the returned pointer is of use
// only for borrowed data, since owned data is already deleted.
void* LGLImage::Release() {
    void* data = m_Data;
    if (m_OwnsData)
        delete[] static_cast<uint8_t*>(m_Data);
    Clear();
    return data;
}

// Transfers by bitwise copy and then empties other, so ownership of the buffer passes exactly
// once. The self check stops Release from freeing the data that is about to be copied.
void LGLImage::MoveFrom(LGLImage& other) {
    if (&other == this)
        return;
    Release();
    std::memcpy(static_cast<void*>(this), &other, sizeof(LGLImage));
    other.Clear();
}

// Borrows the caller's buffer: Release leaves m_OwnsData false, so this image never frees it, and
// the caller must keep it alive through Upload.
void LGLImage::SetExternal(void* data, int stride, int bytesPerPixel, int width, int height, GLenum format,
                           GLenum type) {
    Release();
    m_Data = data;
    m_Stride = stride;
    m_BytesPerPixel = bytesPerPixel;
    m_Width = width;
    m_Height = height;
    m_Format = format;
    m_Type = type;
}

// Releases first, so on any failure the image is left empty and false is returned. Rows are padded
// to 4 bytes, and the new buffer is not initialised.
bool LGLImage::Allocate(int width, int height, GLenum format, GLenum type, int bytesPerPixel) {
    Release();
    const int stride = PaddedStride(width, bytesPerPixel);
    if (stride <= 0 || height <= 0)
        return false;
    // nothrow new yields null instead of throwing when memory runs out.
    m_Data = new (std::nothrow) uint8_t[static_cast<size_t>(stride) * static_cast<size_t>(height)];
    if (!m_Data)
        return false;
    m_OwnsData = true;
    m_Format = format;
    m_Type = type;
    m_BytesPerPixel = bytesPerPixel;
    m_Stride = stride;
    m_Width = width;
    m_Height = height;
    return true;
}

// Reallocates this image at the new size in the source's format and has GLU resample into it; the
// unpack state lets GLU read the source's padded rows. If allocation fails, the image stays empty.
void LGLImage::ScaleFrom(int width, int height, const LGLImage& source) {
    if (!Allocate(width, height, source.m_Format, source.m_Type, source.m_BytesPerPixel))
        return;
    const GLUnpack unpack = UnpackFor(source.m_Stride, source.m_BytesPerPixel);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack.m_RowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack.m_Alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    gluScaleImage(m_Format, source.m_Width, source.m_Height, source.m_Type, source.m_Data, width, height, m_Type,
                  m_Data);
    DrainGLErrors();
}

// The contents move to a temporary first, so they survive while this image is reallocated as the
// destination.
void LGLImage::ScaleTo(int width, int height) {
    LGLImage temporary;
    temporary.MoveFrom(*this);
    ScaleFrom(width, height, temporary);
}

// Builds a one-byte-per-pixel coverage image from a 32-bit source. The zero fill leaves at 0 any
// area beyond the source, and the whole image when the source has no data.
void LGLImage::MakeAlphaFrom(int width, int height, const LGLImage& source) {
    if (!Allocate(width, height, GL_ALPHA, GL_UNSIGNED_BYTE, 1))
        return;
    std::memset(m_Data, 0, static_cast<size_t>(m_Stride) * static_cast<size_t>(height));
    const auto* from = static_cast<const uint8_t*>(source.m_Data);
    auto* to = static_cast<uint8_t*>(m_Data);
    if (!from)
        return;
    for (int y = 0; y < height && y < source.m_Height; ++y) {
        const uint8_t* row = from + static_cast<ptrdiff_t>(source.m_Stride) * y;
        for (int x = 0; x < width && x < source.m_Width; ++x) {
            uint32_t pixel;
            std::memcpy(&pixel, row + 4 * x, 4);
            to[static_cast<ptrdiff_t>(m_Stride) * y + x] = AlphaOfPixel(pixel);
        }
    }
}

// Uses the same move-then-rebuild pattern as ScaleTo, keeping the size.
void LGLImage::ConvertToAlpha() {
    LGLImage temporary;
    temporary.MoveFrom(*this);
    MakeAlphaFrom(temporary.m_Width, temporary.m_Height, temporary);
}

// Without mipmaps, the pixels go into level 0 at offset 0, 0 of storage that must already exist,
// which puts the image in the texture's corner. With mipmaps, GLU builds every level from the
// image instead.
void LGLImage::Upload(GLenum target, GLint internalFormat, bool mipmaps) const {
    const GLUnpack unpack = UnpackFor(m_Stride, m_BytesPerPixel);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, unpack.m_RowLength);
    glPixelStorei(GL_UNPACK_ALIGNMENT, unpack.m_Alignment);
    if (mipmaps)
        gluBuild2DMipmaps(target, internalFormat, m_Width, m_Height, m_Format, m_Type, m_Data);
    else
        glTexSubImage2D(target, 0, 0, 0, m_Width, m_Height, m_Format, m_Type, m_Data);
    DrainGLErrors();
}

// ----------------------------------------------------------------------- LGLTexture

LGLTexture::LGLTexture()
    : LRefCountedObject(),
      m_Target(GL_TEXTURE_2D),
      m_Name(static_cast<GLuint>(-1)),
      m_TextureWidth(0),
      m_TextureHeight(0),
      m_ImageWidth(0),
      m_ImageHeight(0),
      m_SourceWidth(0),
      m_SourceHeight(0) {}

// glIsTexture is false for the initial sentinel name, so a texture that was never bound deletes
// nothing.
LGLTexture::~LGLTexture() {
    if (glIsTexture(m_Name)) {
        glDeleteTextures(1, &m_Name);
        m_Name = static_cast<GLuint>(-1);
    }
    m_TextureWidth = m_TextureHeight = m_ImageWidth = m_ImageHeight = 0;
}

// Generates a name on first use; later calls rebind the same name.
void LGLTexture::Bind() {
    if (!glIsTexture(m_Name))
        glGenTextures(1, &m_Name);
    glBindTexture(m_Target, m_Name);
}

// Order matters: storage of the probed power-of-two size is defined with no data first, then the
// image is scaled or converted, and only then copied into the corner. The trailing float is
// unused. For a 300 by 20 image without flags, the texture is 512 by 32, and the image, source and
// texture widths Draw uses are 300, 300 and 512.
void LGLTexture::Upload(LGLImage& image, GLint internalFormat, unsigned flags, float) {
    Bind();
    const bool toAlpha = internalFormat == GL_ALPHA8 || internalFormat == GL_ALPHA4;
    const GLenum format = toAlpha ? GL_ALPHA : image.m_Format;
    const GLenum type = toAlpha ? GL_UNSIGNED_BYTE : image.m_Type;
    m_ImageWidth = m_SourceWidth = static_cast<float>(image.m_Width);
    m_ImageHeight = m_SourceHeight = static_cast<float>(image.m_Height);
    m_TextureWidth = static_cast<float>(NextPowerOfTwo(static_cast<int>(m_ImageWidth)));
    m_TextureHeight = static_cast<float>(NextPowerOfTwo(static_cast<int>(m_ImageHeight)));

    const bool nearest = flags & GLTextureNearest, mipmaps = flags & GLTextureMipmaps;
    const GLint minFilter =
        nearest ? (mipmaps ? GL_NEAREST_MIPMAP_NEAREST : GL_NEAREST) : (mipmaps ? GL_LINEAR_MIPMAP_LINEAR : GL_LINEAR);
    const GLint wrap = (flags & GLTextureRepeat) ? GL_REPEAT : GL_CLAMP;
    glTexParameteri(m_Target, GL_TEXTURE_MIN_FILTER, minFilter);
    glTexParameteri(m_Target, GL_TEXTURE_MAG_FILTER, nearest ? GL_NEAREST : GL_LINEAR);
    glTexParameteri(m_Target, GL_TEXTURE_WRAP_S, wrap);
    glTexParameteri(m_Target, GL_TEXTURE_WRAP_T, wrap);
    DrainGLErrors();

    // May halve m_TextureWidth and m_TextureHeight in place until the driver accepts them; factor
    // counts the halvings as a power of two.
    const int factor = ProbeSize(m_TextureWidth, m_TextureHeight, internalFormat, format, type);
    const int textureWidth = static_cast<int>(m_TextureWidth), textureHeight = static_cast<int>(m_TextureHeight);
    glTexImage2D(m_Target, 0, internalFormat, textureWidth, textureHeight, 0, format, type, nullptr);
    DrainGLErrors();

    const bool differs = image.m_Width != textureWidth || image.m_Height != textureHeight;
    // An image beyond the largest texture side is scaled down like one beyond the
    // driver's limit.
    const bool reduced = factor > 1 || image.m_Width > textureWidth || image.m_Height > textureHeight;
    // Repeat wrapping needs the image to fill the texture, and a reduced texture needs it shrunk
    // to fit: 300 by 20 with repeat becomes 512 by 32, with its sources measured in those pixels.
    if (((flags & GLTextureRepeat) || reduced) && differs) {
        image.ScaleTo(textureWidth, textureHeight);
        m_ImageWidth = m_TextureWidth;
        m_ImageHeight = m_TextureHeight;
        // Repeat scaling alone measures sources in the scaled image; a reduced
        // texture keeps them in the caller's pixels.
        if (!reduced) {
            m_SourceWidth = m_ImageWidth;
            m_SourceHeight = m_ImageHeight;
        }
    }
    // Conversion runs after scaling and reads 4 bytes per pixel, so it expects a 32-bit image.
    // Only GL_ALPHA8 and GL_ALPHA4 convert; other formats, even GL_ALPHA, load unchanged.
    if (toAlpha)
        image.ConvertToAlpha();
    image.Upload(m_Target, internalFormat, mipmaps);
}

// Tries each size on the proxy target, which checks a size without allocating it, halving both
// sides until one fits. Nothing is probed unless both sides exceed 1, and the loop stops once the
// width reaches 1. A refused 16384 by 16384 becomes 8192 by 8192 with factor 2.
int LGLTexture::ProbeSize(float& width, float& height, GLint internalFormat, GLenum format, GLenum type) {
    Bind();
    int factor = 1;
    DrainGLErrors();
    if (width > 1.0f) {
        while (height > 1.0f) {
            const GLint w = static_cast<GLint>(width), h = static_cast<GLint>(height);
            glTexImage2D(GL_PROXY_TEXTURE_2D, 0, internalFormat, w, h, 0, format, type, nullptr);
            const bool error = glGetError() != GL_NO_ERROR;
            GLint reportedWidth = 0, reportedHeight = 0, components = 0;
            glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &reportedWidth);
            glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &reportedHeight);
            glGetTexLevelParameteriv(GL_PROXY_TEXTURE_2D, 0, GL_TEXTURE_COMPONENTS, &components);
            // A refused proxy raises no error; it only reports a size of 0.
            if (!error && reportedWidth == w && reportedHeight == h)
                break;
            DrainGLErrors();
            width *= 0.5f;
            height *= 0.5f;
            factor *= 2;
            if (width <= 1.0f)
                break;
        }
    }
    DrainGLErrors();
    return factor;
}

// source and destination hold left, top, right, bottom. The source is in source pixels and becomes
// texture coordinates through the sizes Upload recorded. Texturing is enabled only for this quad,
// so later fills draw untextured.
void LGLTexture::Draw(const float source[4], const float destination[4]) const {
    glEnable(m_Target);
    glBindTexture(m_Target, m_Name);
    const float sLeft = TextureCoordinate(source[0], m_SourceWidth, m_ImageWidth, m_TextureWidth);
    const float sRight = TextureCoordinate(source[2], m_SourceWidth, m_ImageWidth, m_TextureWidth);
    const float tTop = TextureCoordinate(source[1], m_SourceHeight, m_ImageHeight, m_TextureHeight);
    const float tBottom = TextureCoordinate(source[3], m_SourceHeight, m_ImageHeight, m_TextureHeight);
    glBegin(GL_QUADS);
    glTexCoord2f(sLeft, tTop);
    glVertex2f(destination[0], destination[1]);
    glTexCoord2f(sLeft, tBottom);
    glVertex2f(destination[0], destination[3]);
    glTexCoord2f(sRight, tBottom);
    glVertex2f(destination[2], destination[3]);
    glTexCoord2f(sRight, tTop);
    glVertex2f(destination[2], destination[1]);
    glEnd();
    DrainGLErrors();
    glDisable(m_Target);
}

// Holds a reference to the bitmap and uploads its locked pixels as 32-bit BGRA into an RGBA8
// texture. A null bitmap clears the reference and uploads nothing; a bitmap without pixel data
// uploads a 0 by 0 image.
void LGLTexture::SetBitmap(const ConstRCPtr<LBitmap>& bitmap) {
    m_Bitmap = bitmap;
    if (!bitmap)
        return;
    ConstRCPtr<LBitmapData> data = bitmap->LockBits();
    LGLImage image;
    const long* pixels = data ? data->GetPixelAddress(0, 0) : nullptr;
    image.SetExternal(const_cast<long*>(pixels), data ? data->GetStride() : 0, 4, pixels ? data->GetWidth() : 0,
                      pixels ? data->GetHeight() : 0, GL_BGRA, GL_UNSIGNED_BYTE);
    Upload(image, GL_RGBA8, 0, 1.0f);
    // Frees the buffer when Upload scaled the image into an owned copy; otherwise it only drops
    // the borrowed pointer.
    image.Release();
}

}  // namespace TS
