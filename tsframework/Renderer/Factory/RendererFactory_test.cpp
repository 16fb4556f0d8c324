#include <gtest/gtest.h>

#include "ObjectBase/TestSupport.h"
#include "Renderer/Renderer.h"
#include "Utilities/Graphics/GdiplusTestEnvironment.h"

namespace TS {
namespace {

TEST(RendererFactory, MakesTheBackEndOfEachType) {
    for (int type : {3, -1})
        EXPECT_EQ(ThrownText([type] {
                      LRenderer::Create(type, {0, 0, 10, 10}, nullptr);
                  }),
                  "Domain Error : TS::LRenderer::Create : Renderer\\Renderer : Line 62")
            << type;
    for (int type : {1, 2}) {
        RCPtr<LRenderer> r = LRenderer::Create(type, {0, 0, 10, 10}, nullptr);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->GetRefCount(), 1);
        EXPECT_EQ(r->GetRendererType(), type);
    }
}

}  // namespace
}  // namespace TS
