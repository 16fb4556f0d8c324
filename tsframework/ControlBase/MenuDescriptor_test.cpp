// Menus built from string-table entries, their copies and their release.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ControlBase/MenuDescriptor.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// The entries keep the given order, since CreateFromStrings depends on it.
RCPtr<LMenuDescriptor> Build(const std::vector<std::pair<const wchar_t*, const wchar_t*>>& entries) {
    LMenuDescriptor::Entries list;
    for (const auto& entry : entries)
        list.Append({W(entry.first), W(entry.second)});
    return LMenuDescriptor::CreateFromStrings(list);
}

// "text|status" per item, "-" for a separator, "[...]" around a submenu's items.
std::string Describe(const LMenuDescriptor& menu) {
    std::string out;
    for (uint32_t i = 0; i < menu.GetItemCount(); ++i) {
        const LMenuItemDescriptor& item = *menu.GetItem(i);
        if (!out.empty())
            out += " ";
        if (item.m_IsSeparator) {
            out += "-";
            continue;
        }
        out += item.m_Text.ToUtf8().GetData();
        if (!item.m_StatusText.IsEmpty())
            out += std::string("|") + item.m_StatusText.ToUtf8().GetData();
        if (!item.m_Id.IsEmpty())
            out += std::string("=") + item.m_Id.ToUtf8().GetData();
        if (item.IsSubmenu())
            out += "[" + Describe(item) + "]";
    }
    return out;
}

// Each case builds a fresh menu and compares its description; a null build fails that case at
// once.
TEST(MenuDescriptor, EntriesBuildMenus) {
    const struct {
        const char* name;
        std::vector<std::pair<const wchar_t*, const wchar_t*>> entries;
        std::string menu;
    } cases[] = {
        {"items, a separator, a status text",
         {{L"0.OPEN", L"Open|Opens a file"}, {L"1.-", L"ignored"}, {L"2.QUIT", L"Quit"}},
         "Open|Opens a file=OPEN - Quit=QUIT"},
        {"a submenu",
         {{L"0.FILE.", L"File"}, {L"FILE.0.NEW", L"New"}, {L"FILE.1.OPEN", L"Open"}},
         "File[New=NEW Open=OPEN]"},
        {"numbers out of order are skipped", {{L"1.X", L"X"}, {L"0.Y", L"Y"}}, "Y=Y"},
        {"sorted 0, 1, 10, 2: the 10 is skipped",
         {{L"0.A", L"A"}, {L"1.B", L"B"}, {L"10.K", L"K"}, {L"2.C", L"C"}},
         "A=A B=B C=C"},
        {"a second bar stays in the status text", {{L"0.A", L"A|one|two"}}, "A|one|two=A"},
        {"an unknown submenu is skipped", {{L"0.NONE.", L"None"}, {L"1.A", L"A"}}, "A=A"},
        {"keys without a dot are not items", {{L"LABEL", L"x"}, {L"TOOLTIP", L"y"}, {L"0.A", L"A"}}, "A=A"},
        // Submenus naming each other: the item that would close the cycle is left out.
        {"a cycle", {{L"0.P.", L"P"}, {L"P.0.Q.", L"Q"}, {L"Q.0.P.", L"back"}, {L"Q.1.X", L"X"}}, "P[Q[X=X]]"},
        {"a submenu naming itself", {{L"0.S.", L"S"}, {L"S.0.S.", L"again"}, {L"S.1.A", L"A"}}, "S[A=A]"},
        {"a menu name beyond 8 bits", {{L"0.\u0663.", L"Arabic"}, {L"\u0663.0.A", L"A"}}, "Arabic[A=A]"},
    };
    // SCOPED_TRACE puts the case name into any failure message from this iteration.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RCPtr<LMenuDescriptor> menu = Build(c.entries);
        ASSERT_TRUE(menu);
        EXPECT_EQ(Describe(*menu), c.menu);
    }
}

TEST(MenuDescriptor, ItemStatesAndDeepCopies) {
    RCPtr<LMenuDescriptor> menu = Build({{L"0.FILE.", L"File"}, {L"FILE.0.NEW", L"New"}});
    LMenuItemState state;
    EXPECT_EQ(menu->GetItemState(0, state), S_OK);
    EXPECT_TRUE(state.m_Enabled);
    EXPECT_EQ(state.m_Text, W(L"File"));
    // Only one top item exists, so index 1 fails and also empties the state the call before had
    // filled.
    EXPECT_EQ(menu->GetItemState(1, state), E_INVALIDARG);
    EXPECT_TRUE(state.m_Text.IsEmpty());
    RCPtr<LMenuDescriptor> copy = menu->Clone();
    // Changing the copy's inner item must leave the original's untouched.
    copy->GetItem(0)->GetItem(0)->m_Enabled = false;
    EXPECT_TRUE(menu->GetItem(0)->GetItem(0)->m_Enabled) << "the copy is deep";
    // Cloned children point back to their cloned parents, while the copy itself has no parent.
    EXPECT_EQ(copy->GetItem(0)->GetItem(0)->GetParentMenu(), copy->GetItem(0));
    EXPECT_EQ(copy->GetParentMenu(), nullptr);
}

// Counts its own destruction.
class CountedMenu : public LMenuDescriptor {
public:
    // The counter is held by reference and must outlive the menu.
    explicit CountedMenu(int& count) : m_Count(count) {}

protected:
    ~CountedMenu() override { ++m_Count; }

private:
    int& m_Count;
};

// The item's back pointer would keep the menu alive unless the last outside release detaches the
// items; a count of one shows the menu was destroyed once.
TEST(MenuDescriptor, TheLastOutsidePointerFreesAMenuItsItemsPointBackTo) {
    int freed = 0;
    RCPtr<LMenuDescriptor> menu(new CountedMenu(freed));
    menu->AddItem(0, W(L"A"), W(L"A"), true, false);
    // A separator beside the item makes the detach loop cover more than one item.
    menu->InsertSeparator(1);
    LMenuItemDescriptor* item = menu->GetItem(0);
    ASSERT_EQ(item->GetParentMenu(), menu.Get());
    // Drops the only outside pointer; the raw item pointer above is not used after this.
    menu = RCPtr<LMenuDescriptor>();
    EXPECT_EQ(freed, 1);
}

}  // namespace
}  // namespace TS
