#include "ObjectBase/TypeName.h"

#include <gtest/gtest.h>

#include "ObjectBase/RefCountedObject.h"

class LApplicationProbe {};
namespace TS {
template <class T> class LHolderProbe {};
template <class A, class B> class LPairProbe {};
namespace {

TEST(RespellTypeName, WritesTheMicrosoftSpelling)
{
    struct Case {
        const char* demangled;
        const char* spelled;
    } cases[] = {
        {"TS::LControl", "class TS::LControl"},
        {"LApplication", "class LApplication"},
        {"TS::LRefCountedObject const*", "class TS::LRefCountedObject const *"},
        {"TS::LHolder<double>", "class TS::LHolder<double>"},
        {"TS::LPair<unsigned int, TS::Variant>", "class TS::LPair<unsigned int,class TS::Variant>"},
        {"TS::LApplicationBase<LApplication>", "class TS::LApplicationBase<class LApplication>"},
        {"TS::LRCPtrArray<TS::LLookDescriptor, 1, 0>", "class TS::LRCPtrArray<class TS::LLookDescriptor,1,0>"},
        {"TS::LPair<int, TS::PurgableCacheEntry<TS::LGLTexture, int>*>",
         "class TS::LPair<int,class TS::PurgableCacheEntry<class TS::LGLTexture,int> *>"},
        {"TS::LGDIRenderer::LCachedBitmap", "class TS::LGDIRenderer::LCachedBitmap"},
        {"TS::LPair<TS::ConstRCPtr<TS::LFont>, TS::RCPtr<TS::LFontFileInfo> >",
         "class TS::LPair<class TS::ConstRCPtr<class TS::LFont>,class TS::RCPtr<class TS::LFontFileInfo> >"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RespellTypeName(c.demangled), c.spelled) << c.demangled;
}

TEST(TypeName, SpellsRunTimeTypes)
{
    EXPECT_EQ(TypeName<const LRefCountedObject*>(), "class TS::LRefCountedObject const *");
    EXPECT_EQ(TypeName<LRefCountedObject>(), "class TS::LRefCountedObject");
    EXPECT_EQ(TypeName<LApplicationProbe>(), "class LApplicationProbe");
    EXPECT_EQ(TypeName<LHolderProbe<double>>(), "class TS::LHolderProbe<double>");
    EXPECT_EQ((TypeName<LPairProbe<unsigned, LHolderProbe<long>>>()),
              "class TS::LPairProbe<unsigned int,class TS::LHolderProbe<long> >");
}

} // namespace
} // namespace TS
