// The file dropper: the press starts the drag, the control follows the pointer, and
// the release hands it to the drop target under the pointer, hides it at once and
// detaches it at the next idle step.
#include <gtest/gtest.h>

#include "Controls/Basic/BasicControlFixture.h"
#include "Controls/FileDropper/FileDropper.h"

namespace TS {
namespace {

using namespace fake;
using testing_support::At;
using testing_support::ColourLook;
using testing_support::Descriptor;

// A control that accepts every drop and counts them.
class DropZone : public LControl {
public:
    DropZone(const RCPtr<LControl>& parent, const StringT<wchar_t, char>& name) : LControl(parent, name) {}
    bool CanAcceptDrop(const RCPtr<LControl>&) override { return true; }
    TSRESULT Drop(const RCPtr<LControl>& dragged) override {
        ++m_Drops;
        m_Dropped = dragged.Get();
        return S_OK;
    }
    int m_Drops = 0;
    const LControl* m_Dropped = nullptr;

protected:
    ~DropZone() override = default;
};

class FileDroppers : public BasicControlFixture {
protected:
    // 40 × 40 at (50, 50).
    RCPtr<LFileDropper> MakeDropper() {
        return Build<LFileDropper>(Descriptor(L"dropper", At(50, 50, 40, 40), {ColourLook(0xFF336699)}));
    }
};

TEST_F(FileDroppers, APressStartsTheDragAndTheReleaseRemovesTheControl) {
    const struct {
        const char* name;
        long toX, toY;
    } cases[] = {{"moved", 150, 100}, {"not moved", 60, 60}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LFileDropper> dropper = MakeDropper();
        EXPECT_TRUE(dropper->IsVisible());
        EXPECT_TRUE(dropper->IsNotFocusable());
        Press(1, 60, 60);
        EXPECT_TRUE(dropper->IsLeftDragging()) << "no threshold to cross";
        EXPECT_EQ(dropper->GetDragMode(), 1);
        Move(c.toX, c.toY);
        EXPECT_EQ(dropper->GetRect().m_X, 50 + c.toX - 60);
        EXPECT_EQ(dropper->GetRect().m_Y, 50 + c.toY - 60);
        Release(1, c.toX, c.toY);
        EXPECT_FALSE(dropper->IsVisible()) << "hidden at once";
        EXPECT_EQ(dropper->GetParent(), m_Root.Get());
        Idle();
        EXPECT_EQ(dropper->GetParent(), nullptr) << "detached at the next idle step";
        EXPECT_FALSE(m_Root->FindChild(L"dropper"));
    }
}

TEST_F(FileDroppers, TheReleaseHandsTheControlToTheDropTarget) {
    RCPtr<DropZone> zone = Build<DropZone>(Descriptor(L"zone", At(200, 20, 100, 100), {ColourLook(0xFF808080)}));
    RCPtr<LFileDropper> dropper = MakeDropper();
    Press(1, 60, 60);
    Move(250, 70);
    EXPECT_EQ(zone->m_Drops, 0);
    Release(1, 250, 70);
    EXPECT_EQ(zone->m_Drops, 1);
    EXPECT_EQ(zone->m_Dropped, dropper.Get());
    Idle();
    EXPECT_EQ(dropper->GetParent(), nullptr);

    // Released away from the zone: nothing is dropped, the control still goes.
    RCPtr<LFileDropper> missed = MakeDropper();
    Press(1, 60, 60);
    Move(250, 70);
    Move(100, 150);
    Release(1, 100, 150);
    EXPECT_EQ(zone->m_Drops, 1);
    Idle();
    EXPECT_EQ(missed->GetParent(), nullptr);
}

}  // namespace
}  // namespace TS
