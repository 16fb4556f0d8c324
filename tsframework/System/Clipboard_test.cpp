// The clipboard service: on a clipboard in memory for its reading, writing and
// failures, and on the real clipboard, where a second window of the test plays
// another program.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Exceptions/Exception.h"
#include "Notification/NotificationCenter.h"
#include "ObjectBase/WrapperStringable.h"
#include "System/Clipboard.h"
#include "System/fake/FakeClipboardSystem.h"

namespace TS {
namespace {

using fake::FakeClipboardSystem;
using W = StringT<wchar_t, char>;

// Wraps a wide string in the LStringWrapper that SetContents recognises as text.
ConstRCPtr<LRefCountedObject> Text(const wchar_t* text) {
    return ConstRCPtr<LRefCountedObject>(LStringWrapper::Create(W(text)));
}

std::wstring TextOf(const ConstRCPtr<LRefCountedObject>& object) {
    const LStringWrapper* text = dynamic_cast<const LStringWrapper*>(object.Get());
    return text != nullptr ? std::wstring(text->GetData()) : L"<none>";
}

// Copies the whole block at the size GlobalSize reports, so a test sees the terminating zero too.
std::vector<unsigned char> BlockBytes(HGLOBAL block) {
    const size_t size = ::GlobalSize(block);
    const unsigned char* data = static_cast<const unsigned char*>(::GlobalLock(block));
    std::vector<unsigned char> bytes(data, data + size);
    ::GlobalUnlock(block);
    return bytes;
}

// Something that is not a text.
class Thing : public LRefCountedObject {};

// Each test gets a fresh FakeClipboardSystem over its own State. The clipboard owns the fake,
// while m_System keeps a plain pointer to it for calls such as Empty. m_State is declared first,
// so it is built before the fake that uses it.
class ClipboardInMemory : public ::testing::Test {
protected:
    void TearDown() override {
        // The clipboard, and the fake with it, is released first. The test then checks that no
        // block was left allocated and that every Open had its Close.
        m_Clipboard = RCPtr<LClipboard>();
        EXPECT_EQ(m_State.m_LiveBlocks, 0);
        EXPECT_EQ(m_State.m_Opens, m_State.m_Closes);
    }

    FakeClipboardSystem::State m_State;
    FakeClipboardSystem* m_System = new FakeClipboardSystem(m_State);
    RCPtr<LClipboard> m_Clipboard = LClipboard::Create(std::unique_ptr<IClipboardSystem>(m_System));
};

TEST_F(ClipboardInMemory, ACopyIsReadBackWithoutOpeningTheClipboard) {
    const ConstRCPtr<LRefCountedObject> text = Text(L"hello");
    EXPECT_EQ(m_Clipboard->SetContents(text), S_OK);
    // The read right after the write opens nothing, because the sequence number recorded by
    // SetContents still matches.
    EXPECT_EQ(m_State.m_Opens, 1);
    EXPECT_EQ(m_Clipboard->GetContents().Get(), text.Get());
    EXPECT_EQ(m_State.m_Opens, 1);
}

TEST_F(ClipboardInMemory, ATextGoesOutAsUtf16AndUtf8EachWithItsZero) {
    ASSERT_EQ(m_Clipboard->SetContents(Text(L"h\u00e9!")), S_OK);
    const std::vector<unsigned char> wide = BlockBytes(m_State.m_Formats.at(CF_UNICODETEXT));
    // Three characters plus the zero, at two bytes each; the UTF-8 block is 4 bytes plus its zero.
    EXPECT_EQ(wide.size(), 2u * 3 + 2);
    EXPECT_EQ(std::memcmp(wide.data(), L"h\u00e9!", 8), 0);
    const std::vector<unsigned char> narrow = BlockBytes(m_State.m_Formats.at(CF_TEXT));
    EXPECT_EQ(std::string(narrow.begin(), narrow.end()), std::string("h\xC3\xA9!\0", 5));
}

// An odd trailing byte of a UTF-16 block is dropped, and a UTF-8 text stops at its first zero,
// leaving "junk" unread, or at the block's end.
TEST_F(ClipboardInMemory, AnotherProgramsTextIsReadWithinItsBlock) {
    const struct {
        const char* name;
        UINT format;
        std::string bytes;
        const wchar_t* text;
    } cases[] = {
        {"UTF-16, terminated", CF_UNICODETEXT, std::string("a\0b\0\0\0", 6), L"ab"},
        {"UTF-16, not terminated", CF_UNICODETEXT, std::string("a\0b\0c\0", 6), L"abc"},
        {"UTF-16, odd byte", CF_UNICODETEXT, std::string("a\0b", 3), L"a"},
        {"UTF-8, terminated", CF_TEXT, std::string("h\xC3\xA9\0junk", 8), L"h\u00e9"},
        {"UTF-8, not terminated", CF_TEXT, std::string("h\xC3\xA9", 3), L"h\u00e9"},
        {"only the zero", CF_TEXT, std::string("\0", 1), L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeClipboardSystem::Put(m_State, c.format, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(TextOf(m_Clipboard->GetContents()), c.text);
        // Emptying between cases leaves the next Put as the only text on the clipboard.
        m_System->Empty();
    }
    // Both formats: the UTF-16 one is read.
    FakeClipboardSystem::Put(m_State, CF_TEXT, "narrow", 7);
    // 10 bytes: four wide characters and their zero.
    FakeClipboardSystem::Put(m_State, CF_UNICODETEXT, L"wide", 10);
    EXPECT_EQ(TextOf(m_Clipboard->GetContents()), L"wide");
}

TEST_F(ClipboardInMemory, AnImageAloneReadsAsNothing) {
    ASSERT_EQ(m_Clipboard->SetContents(Text(L"mine")), S_OK);
    m_System->Empty();
    // After the emptying only an image remains, so neither text format is found and the held text
    // is dropped.
    FakeClipboardSystem::Put(m_State, CF_DIB, "image", 5);
    EXPECT_FALSE(m_Clipboard->GetContents());
}

TEST_F(ClipboardInMemory, AnObjectThatIsNoTextStaysInsideBehindThePrivateFormat) {
    const ConstRCPtr<LRefCountedObject> thing(new Thing());
    EXPECT_EQ(m_Clipboard->SetContents(thing), S_OK);
    ASSERT_EQ(m_State.m_Formats.count(0x0200), 1u);
    // The format is announced with no data behind it.
    EXPECT_EQ(m_State.m_Formats.at(0x0200), nullptr);
    EXPECT_EQ(m_State.m_Formats.count(CF_UNICODETEXT), 0u);
    ++m_State.m_Sequence;  // the clipboard changed, but the private format is still there
    EXPECT_EQ(m_Clipboard->GetContents().Get(), thing.Get());
}

TEST_F(ClipboardInMemory, EachFailedCallFailsTheCopyAndFreesWhatItAllocated) {
    const struct {
        const char* name;
        // A pointer to the State flag to set, so one table covers every failing call. opens is how
        // many Open calls the case makes, 0 when Open itself fails.
        bool FakeClipboardSystem::State::*failure;
        bool text;
        int opens;
    } cases[] = {
        {"open", &FakeClipboardSystem::State::m_FailOpen, true, 0},
        {"empty", &FakeClipboardSystem::State::m_FailEmpty, true, 1},
        {"allocate", &FakeClipboardSystem::State::m_FailAllocate, true, 1},
        {"lock", &FakeClipboardSystem::State::m_FailLock, true, 1},
        {"set", &FakeClipboardSystem::State::m_FailSet, true, 1},
        {"set the private format", &FakeClipboardSystem::State::m_FailSet, false, 1},
        {"open for the private format", &FakeClipboardSystem::State::m_FailOpen, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_State.m_Opens = m_State.m_Closes = 0;
        m_State.*c.failure = true;
        const ConstRCPtr<LRefCountedObject> object = c.text ? Text(L"abc") : ConstRCPtr<LRefCountedObject>(new Thing());
        EXPECT_EQ(m_Clipboard->SetContents(object), E_FAIL);
        m_State.*c.failure = false;
        EXPECT_EQ(m_State.m_Opens, c.opens);
        EXPECT_EQ(m_State.m_Closes, c.opens);
        // Blocks the system did not take were freed.
        EXPECT_EQ(m_State.m_LiveBlocks, 0);
        // Nothing is left half-done: the next copy works.
        EXPECT_EQ(m_Clipboard->SetContents(Text(L"next")), S_OK);
        // Emptied so that the next case starts with nothing left from this one.
        m_System->Empty();
    }
}

TEST_F(ClipboardInMemory, AReadThatCannotOpenKeepsWhatWasHeld) {
    const ConstRCPtr<LRefCountedObject> text = Text(L"mine");
    ASSERT_EQ(m_Clipboard->SetContents(text), S_OK);
    // 14 bytes: "theirs" and its zero at two bytes each. The clipboard now holds another program's
    // text, so the next read has to open it.
    FakeClipboardSystem::Put(m_State, CF_UNICODETEXT, L"theirs", 14);
    m_State.m_FailOpen = true;
    EXPECT_EQ(m_Clipboard->GetContents().Get(), text.Get());
    m_State.m_FailOpen = false;
    EXPECT_EQ(TextOf(m_Clipboard->GetContents()), L"theirs");
}

TEST_F(ClipboardInMemory, AnotherOwnerDropsTheHeldObjectButNotItsOwnEmptying) {
    const ConstRCPtr<LRefCountedObject> thing(new Thing());
    ASSERT_EQ(m_Clipboard->SetContents(thing), S_OK);
    // Null returns S_OK without opening the clipboard.
    EXPECT_EQ(m_Clipboard->SetContents(ConstRCPtr<LRefCountedObject>()), S_OK);  // another took the clipboard
    EXPECT_FALSE(m_Clipboard->GetHeldContents());
    // The next copy still works, so m_Busy was not left set.
    EXPECT_EQ(m_Clipboard->SetContents(Text(L"again")), S_OK);
    EXPECT_EQ(TextOf(m_Clipboard->GetContents()), L"again");
}

// The refused registration of each edit request.
class RefusingClipboard : public LClipboard {
public:
    // The real system is enough here, because Initialize only talks to the notification centre.
    explicit RefusingClipboard(const wchar_t* refused)
        : LClipboard(CreateWindowsClipboardSystem()), m_Refused(refused) {}

protected:
    int AddRequestHandler(Handler handler, const wchar_t* name) override {
        // Names are compared as W strings; the refused name gets E_FAIL, and every other name goes
        // through to the real registration.
        return W(name) == W(m_Refused) ? E_FAIL : LClipboard::AddRequestHandler(handler, name);
    }

private:
    const wchar_t* m_Refused;
};

TEST(ClipboardRequests, ARefusedRegistrationThrowsNamingItsLine) {
    const struct {
        const wchar_t* name;
        const char* line;
    } cases[] = {
        {L"NID_EDIT_CUT_REQ", "Line 40"},
        {L"NID_EDIT_COPY_REQ", "Line 41"},
        {L"NID_EDIT_PASTE_REQ", "Line 42"},
        {L"NID_EDIT_DELETE_REQ", "Line 43"},
    };
    for (const auto& c : cases) {
        RCPtr<LClipboard> clipboard(new RefusingClipboard(c.name));
        try {
            clipboard->Initialize();
            ADD_FAILURE() << "no exception";
        } catch (const FailedResultException& e) {
            const std::string text = e.what();
            EXPECT_NE(text.find("TS::LClipboard::Initialize"), std::string::npos) << text;
            EXPECT_NE(text.find("System\\ClipBoard"), std::string::npos) << text;
            // "Line N" is the request's line value from Initialize's table.
            EXPECT_NE(text.find(c.line), std::string::npos) << text;
        }
        EXPECT_FALSE(clipboard->IsInitialized());
        // The requests registered before the refused one stay with the "application" centre until
        // they are unregistered here.
        clipboard->UnregisterAllNotifications();
    }
}

TEST(ClipboardRequests, APasteWithoutAnEditTargetDoesNothing) {
    FakeClipboardSystem::State state;
    RCPtr<LClipboard> clipboard = LClipboard::Create(std::unique_ptr<IClipboardSystem>(new FakeClipboardSystem(state)));
    ASSERT_EQ(clipboard->Initialize(), S_OK);
    EXPECT_TRUE(clipboard->IsInitialized());
    clipboard->SetContents(Text(L"text"));
    RCPtr<LNotificationCenter> center = LNotificationCenterManager::GetInstance()->GetCenter(L"application");
    EXPECT_EQ(center->Distribute(LNotification::Create(L"NID_EDIT_PASTE_REQ", ConstRCPtr<LRefCountedObject>())), 0);
    // No edit target is reachable here, so the edit is refused and PerformEdit reports 1.
    EXPECT_FALSE(clipboard->CanPerformEdit(3));
    EXPECT_EQ(clipboard->PerformEdit(3), 1);
    clipboard->UnregisterAllNotifications();
}

// --- the real clipboard

// Two windows of the test: the service's owner, which passes WM_DESTROYCLIPBOARD on
// as the application's native window does, and another program.
class SystemClipboard : public ::testing::Test {
protected:
    // Plays the application's native window. WM_DESTROYCLIPBOARD reaches it when the clipboard it
    // owns is emptied, and it answers with SetContents(null), recording the result.
    static LRESULT CALLBACK OwnerProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_DESTROYCLIPBOARD && s_Clipboard != nullptr)
            s_DestroyResults.push_back(s_Clipboard->SetContents(ConstRCPtr<LRefCountedObject>()));
        return ::DefWindowProcW(window, message, wParam, lParam);
    }

    void SetUp() override {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = &OwnerProc;
        windowClass.hInstance = ::GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"ClipboardTestOwner";
        ::RegisterClassW(&windowClass);
        // The windows are never shown; they only supply handles for OpenClipboard.
        m_Owner = ::CreateWindowW(L"ClipboardTestOwner", L"owner", 0, 0, 0, 10, 10, nullptr, nullptr,
                                  windowClass.hInstance, nullptr);
        m_Other =
            ::CreateWindowW(L"STATIC", L"other", 0, 0, 0, 10, 10, nullptr, nullptr, windowClass.hInstance, nullptr);
        ASSERT_NE(m_Owner, nullptr);
        ASSERT_NE(m_Other, nullptr);
        m_Clipboard = LClipboard::Create();
        const HWND owner = m_Owner;
        m_Clipboard->SetOwnerWindowSource([owner]() { return owner; });
        // The window procedure is static, so it reaches the service through s_Clipboard, which
        // TearDown clears before releasing the service.
        s_Clipboard = m_Clipboard.Get();
        s_DestroyResults.clear();
    }
    void TearDown() override {
        s_Clipboard = nullptr;
        m_Clipboard = RCPtr<LClipboard>();
        ::DestroyWindow(m_Other);
        ::DestroyWindow(m_Owner);
    }

    // The other program's calls.
    void OtherPuts(UINT format, const void* bytes, size_t size) {
        // Opening with m_Other and emptying makes that window the owner, which sends
        // WM_DESTROYCLIPBOARD to m_Owner when m_Owner owned the clipboard.
        ASSERT_TRUE(::OpenClipboard(m_Other));
        ::EmptyClipboard();
        // Null bytes put a bitmap handle instead of a memory block.
        if (bytes != nullptr) {
            HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
            std::memcpy(::GlobalLock(block), bytes, size);
            ::GlobalUnlock(block);
            ::SetClipboardData(format, block);
        } else {
            ::SetClipboardData(format, ::CreateBitmap(2, 2, 1, 32, nullptr));
        }
        ::CloseClipboard();
    }
    std::wstring OtherReads() {
        std::wstring text;
        if (!::OpenClipboard(m_Other))
            return L"<not opened>";
        if (HANDLE block = ::GetClipboardData(CF_UNICODETEXT)) {
            // Takes the text up to its zero; the block stays with the clipboard and is only
            // locked.
            text = static_cast<const wchar_t*>(::GlobalLock(block));
            ::GlobalUnlock(block);
        }
        ::CloseClipboard();
        return text;
    }

    static LClipboard* s_Clipboard;
    static std::vector<TSRESULT> s_DestroyResults;
    HWND m_Owner = nullptr;
    HWND m_Other = nullptr;
    RCPtr<LClipboard> m_Clipboard;
};

LClipboard* SystemClipboard::s_Clipboard = nullptr;
std::vector<TSRESULT> SystemClipboard::s_DestroyResults;

TEST_F(SystemClipboard, TextGoesBothWaysWithAnotherProgram) {
    // The first copy makes m_Owner the clipboard owner, so the second copy's emptying sends it
    // WM_DESTROYCLIPBOARD while SetContents is still running and m_Busy is set.
    ASSERT_EQ(m_Clipboard->SetContents(Text(L"first")), S_OK);
    s_DestroyResults.clear();
    const ConstRCPtr<LRefCountedObject> text = Text(L"from us");
    ASSERT_EQ(m_Clipboard->SetContents(text), S_OK);
    EXPECT_EQ(OtherReads(), L"from us");
    // Emptying our own clipboard sent us WM_DESTROYCLIPBOARD, which changed nothing.
    EXPECT_EQ(s_DestroyResults, std::vector<TSRESULT>{1});
    // Still the same object, because the service recorded the sequence number after its own write.
    EXPECT_EQ(m_Clipboard->GetContents().Get(), text.Get());

    OtherPuts(CF_UNICODETEXT, L"from them", sizeof(L"from them"));
    // Another program's write changes the sequence number, so this read opens the clipboard and
    // builds a new text.
    EXPECT_EQ(TextOf(m_Clipboard->GetContents()), L"from them");
}

TEST_F(SystemClipboard, AnotherProgramTakingTheClipboardDropsOurObject) {
    const ConstRCPtr<LRefCountedObject> thing(new Thing());
    ASSERT_EQ(m_Clipboard->SetContents(thing), S_OK);
    EXPECT_EQ(m_Clipboard->GetContents().Get(), thing.Get());
    s_DestroyResults.clear();
    // The other window's emptying sends WM_DESTROYCLIPBOARD to m_Owner. No SetContents is running,
    // so the null call succeeds with S_OK and drops the object.
    OtherPuts(CF_BITMAP, nullptr, 0);
    ASSERT_EQ(s_DestroyResults, std::vector<TSRESULT>{S_OK});
    EXPECT_FALSE(m_Clipboard->GetHeldContents());
    EXPECT_FALSE(m_Clipboard->GetContents());  // an image alone is no text

    ASSERT_EQ(m_Clipboard->SetContents(Text(L"again")), S_OK);
    // A copy after the drop works, and the other window reads it.
    EXPECT_EQ(OtherReads(), L"again");
}

}  // namespace
}  // namespace TS
