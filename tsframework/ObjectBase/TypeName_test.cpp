/*
 * Checks RespellTypeName on demangled strings and TypeName on real types. The table covers plain,
 * nested and namespaced class names, qualifiers and pointers. It also covers template arguments
 * that are built-in types, numbers, classes, pointers and function addresses, and closing brackets
 * that meet. The types declared here exist only to be named.
 */
#include "ObjectBase/TypeName.h"

#include <gtest/gtest.h>

#include "ObjectBase/RefCountedObject.h"

// Named apart from the probes of the pointer tests: one program links both.
class LApplicationSpelling {};
namespace TS {
template <class T> class LHolderSpelling {};
template <class A, class B> class LPairSpelling {};
class LTaggableSpelling {};
// Only its address is used, as a template argument.
int StringToSpelling(const int&);
template <class S, int (*F)(const S&), class B> class LWrapperSpelling {};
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
        {"TS::LWrapperStringable<TS::StringT<wchar_t, char>, &TS::StringToString, TS::LTaggableObject>",
         "class TS::LWrapperStringable<class TS::StringT<wchar_t,char>,&TS::StringToString,class TS::LTaggableObject>"},
        {"TS::LPair<TS::ConstRCPtr<TS::LFont>, TS::RCPtr<TS::LFontFileInfo> >",
         "class TS::LPair<class TS::ConstRCPtr<class TS::LFont>,class TS::RCPtr<class TS::LFontFileInfo> >"},
    };
    // A failure reports the input that produced it.
    for (const Case& c : cases)
        EXPECT_EQ(RespellTypeName(c.demangled), c.spelled) << c.demangled;
}

TEST(TypeName, SpellsRunTimeTypes)
{
    // The qualifier follows the class name and the pointer sign gets its blank.
    EXPECT_EQ(TypeName<const LRefCountedObject*>(), "class TS::LRefCountedObject const *");
    EXPECT_EQ(TypeName<LRefCountedObject>(), "class TS::LRefCountedObject");
    EXPECT_EQ(TypeName<LApplicationSpelling>(), "class LApplicationSpelling");
    EXPECT_EQ(TypeName<LHolderSpelling<double>>(), "class TS::LHolderSpelling<double>");
    // The built-in arguments keep their demangled words, and the nested close comes out as "> >"
    // however the demangler writes it.
    EXPECT_EQ((TypeName<LPairSpelling<unsigned, LHolderSpelling<long>>>()),
              "class TS::LPairSpelling<unsigned int,class TS::LHolderSpelling<long> >");
    // The function address keeps its '&' with no blank and no "class".
    EXPECT_EQ((TypeName<LWrapperSpelling<int, &StringToSpelling, LTaggableSpelling>>()),
              "class TS::LWrapperSpelling<int,&TS::StringToSpelling,class TS::LTaggableSpelling>");
}

} // namespace
} // namespace TS
