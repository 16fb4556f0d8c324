#pragma once
// One OpenGL 2-D texture with the size of the image it holds, and the plain image
// description through which pixels reach OpenGL. Textures are powers of two per side
// (at most 16384); the image sits in the top left corner and is scaled only when
// repeat wrapping or the driver's size limit demands it. Every operation needs the
// renderer's context current; OpenGL errors are drained and ignored.
#include <cstdint>

#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"
#include "Renderer/OpenGL/GLApi.h"

namespace TS {

class LBitmap;

// Texture flags of LGLTexture::Upload.
enum GLTextureFlags : unsigned {
    GLTextureNearest = 1,  // else linear filtering
    GLTextureRepeat = 2,   // else clamped; the image is then always scaled to the texture
    GLTextureMipmaps = 4,
};

// The smallest power of two not below value, up to 16384; 0 below 1.
int NextPowerOfTwo(int value);
// The unpack row length and alignment for rows stride bytes apart.
struct GLUnpack {
    int m_RowLength;
    int m_Alignment;
};
GLUnpack UnpackFor(int stride, int bytesPerPixel);
// The texture coordinate of position in a source of sourceSize pixels held as an
// image of imageSize pixels inside a texture of textureSize.
float TextureCoordinate(float position, float sourceSize, float imageSize, float textureSize);
// The alpha of one 0xAARRGGBB pixel: 0 for 0, else 255 minus its weighted grey.
uint8_t AlphaOfPixel(uint32_t argb);
// Rows are padded to a multiple of 4 bytes.
int PaddedStride(int width, int bytesPerPixel);
// glGetError until it answers no error: errors are drained and ignored.
void DrainGLErrors();

class LGLImage {
public:
    LGLImage() { Clear(); }
    ~LGLImage() { Release(); }
    LGLImage(const LGLImage&) = delete;
    LGLImage& operator=(const LGLImage&) = delete;

    void Clear();
    // Frees owned data; the former data address.
    void* Release();
    void MoveFrom(LGLImage& other);
    void SetExternal(void* data, int stride, int bytesPerPixel, int width, int height, GLenum format, GLenum type);
    void ScaleFrom(int width, int height, const LGLImage& source);
    void ScaleTo(int width, int height);
    void MakeAlphaFrom(int width, int height, const LGLImage& source);
    void ConvertToAlpha();
    // Into the bound texture's top left corner, or as mipmaps.
    void Upload(GLenum target, GLint internalFormat, bool mipmaps) const;

    // An owned block for rows padded to 4 bytes; false (and an empty image) when it
    // cannot be had.
    bool Allocate(int width, int height, GLenum format, GLenum type, int bytesPerPixel);

    GLenum m_Format;
    GLenum m_Type;
    bool m_OwnsData;
    void* m_Data;
    int m_Width;
    int m_Height;
    int m_Stride;
    int m_BytesPerPixel;
};

class LGLTexture : public LRefCountedObject {
public:
    LGLTexture();
    ~LGLTexture() override;

    // Sizes the texture to powers of two and loads the image; the image may be
    // replaced by a scaled or converted copy. The scale has no effect.
    void Upload(LGLImage& image, GLint internalFormat, unsigned flags, float scale);
    // The bitmap's whole root image, kept while the texture lives.
    void SetBitmap(const ConstRCPtr<LBitmap>& bitmap);
    // Halves the sizes until the driver takes them; the factor they were divided by.
    int ProbeSize(float& width, float& height, GLint internalFormat, GLenum format, GLenum type);
    // One quad of the source (left, top, right, bottom in the caller's image pixels)
    // onto the destination, in the caller's colour and texture environment.
    void Draw(const float source[4], const float destination[4]) const;

    GLuint GetName() const { return m_Name; }
    float GetTextureWidth() const { return m_TextureWidth; }
    float GetTextureHeight() const { return m_TextureHeight; }
    float GetImageWidth() const { return m_ImageWidth; }
    float GetImageHeight() const { return m_ImageHeight; }

protected:
    void Bind();

    GLenum m_Target;
    GLuint m_Name;
    float m_TextureWidth;
    float m_TextureHeight;
    float m_ImageWidth;
    float m_ImageHeight;
    // The size of the image in the caller's pixels, in which sources are given: the
    // image's own, unless the driver's limit made the texture hold it reduced.
    float m_SourceWidth;
    float m_SourceHeight;
    ConstRCPtr<LBitmap> m_Bitmap;
};

}  // namespace TS
