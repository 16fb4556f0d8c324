// The binding against test libraries in place of Fennick.dll: one that records its
// calls and answers as scripted, one that lacks most functions, and none at all.
#include "Application/IniFileManagerProxy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Application/TestProcess.h"
#include "Application/testlib/ScriptedFennick.h"

namespace TS {
namespace {

using W = StringT<wchar_t, char>;

// Copies exactly GetLength() characters, so a comparison sees the string's own length and a stray
// NUL inside it would still be compared.
std::wstring Text(const W& s) {
    return std::wstring(s.GetData(), s.GetLength());
}

std::wstring ScriptedFolder() {
    return TestProgramFolder() + L"fennick-scripted";
}

std::wstring PartialFolder() {
    return TestProgramFolder() + L"fennick-partial";
}

// Builds one scripted reply: the result code, outputs stored, the integer output 42, and the size
// reported as needed. The text is copied to at most kScriptedTextSize - 1 bytes into a zeroed
// answer, so it always stays terminated.
ScriptedAnswer Answer(int32_t result, const char* text = "", bool unterminated = false, int32_t needed = 0) {
    ScriptedAnswer answer = {};
    answer.m_Result = result;
    answer.m_StoreOutputs = 1;
    answer.m_Integer = 42;
    answer.m_Needed = needed;
    std::strncpy(answer.m_Text, text, kScriptedTextSize - 1);
    answer.m_Unterminated = unterminated ? 1 : 0;
    return answer;
}

// The test's own reference to a scripted library, to script it and read its calls.
class Script {
public:
    // Loads the same Fennick.dll the proxy loads, so both share one module in the process. The
    // answers set and the calls read here are the ones the proxy's calls meet, and the module
    // stays loaded for this object's life.
    explicit Script(const std::wstring& folder) : m_Module(LoadLibraryW((folder + L"\\Fennick.dll").c_str())) {
        m_SetAnswers = reinterpret_cast<ScriptedSetAnswersFn>(
            reinterpret_cast<void*>(GetProcAddress(m_Module, "Scripted_SetAnswers")));
        m_GetCalls = reinterpret_cast<ScriptedGetCallsFn>(
            reinterpret_cast<void*>(GetProcAddress(m_Module, "Scripted_GetCalls")));
    }
    // Releases only this object's reference; the proxy's own load is counted apart.
    ~Script() { FreeLibrary(m_Module); }

    // The fixtures assert this first, because Answers and Calls call through the two pointers
    // without checking them.
    bool IsLoaded() const { return m_Module && m_SetAnswers && m_GetCalls; }
    // The cases with two answers below rely on the second reply going to the proxy's second
    // attempt.
    void Answers(std::vector<ScriptedAnswer> answers) {
        m_SetAnswers(answers.data(), static_cast<int32_t>(answers.size()));
    }
    // Reads up to kScriptedMaxCalls records, then trims the vector to the count the library
    // returns.
    std::vector<ScriptedCall> Calls() const {
        std::vector<ScriptedCall> calls(kScriptedMaxCalls);
        calls.resize(static_cast<size_t>(m_GetCalls(calls.data(), kScriptedMaxCalls)));
        return calls;
    }

private:
    HMODULE m_Module;
    ScriptedSetAnswersFn m_SetAnswers;
    ScriptedGetCallsFn m_GetCalls;
};

// SetUp fails the test before any operation if either the test's reference or the proxy's Load did
// not succeed.
class ScriptedLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Script.IsLoaded());
        ASSERT_EQ(m_Proxy.Load(W(ScriptedFolder().c_str())), S_OK);
    }

    // Declared before m_Proxy, so it is built first and destroyed last, after the proxy's
    // destructor has unloaded its own reference.
    Script m_Script{ScriptedFolder()};
    CIniFileManagerProxy m_Proxy;
};

// What an operation hands back besides its result.
struct Outputs {
    // Sentinels: a 99 or "old" that survives a call shows the proxy never wrote that output.
    int32_t m_Integer = 99;
    W m_Text = W(L"old");
};

// A key with non-ASCII characters, so every recorded key checks the UTF-16 to UTF-8 conversion;
// kKeyBytes is the byte sequence the library must receive.
const wchar_t kKey[] = L"cl\x00E9/n\x0153ud";  // clé/nœud
const char kKeyBytes[] = "cl\xC3\xA9/n\xC5\x93ud";

// Table-driven: each case names the library function, the UTF-8 texts it must receive, the handle,
// and its one integer argument, which is recorded as m_Number.
TEST_F(ScriptedLibrary, EachOperationCallsItsFunctionWithItsArgumentsAndHandsBackItsResult) {
    struct Case {
        const char* m_Function;
        std::function<TSRESULT(IIniFileManager&, Outputs&)> m_Call;
        std::vector<std::string> m_Texts;
        int32_t m_Handle;
        int32_t m_Number;
        int32_t m_Stored;    // the integer output when the library stores 42
        int32_t m_Unstored;  // ...and when it stores nothing
    } cases[] = {
        {"OpenIniFile",
         [](IIniFileManager& m, Outputs& o) {
             return m.Open(W(L"C:\\S\x00E9lkie\\a.ini"), W(L"1_0_0"), W(L"Selkie"), o.m_Integer);
         },
         {"C:\\S\xC3\xA9lkie\\a.ini", "1_0_0", "Selkie"},
         0,
         0,
         42,
         0},
        {"WriteIniFile", [](IIniFileManager& m, Outputs&) { return m.Write(5); }, {}, 5, 0, 99, 99},
        {"CloseIniFile", [](IIniFileManager& m, Outputs&) { return m.Close(5, 3); }, {}, 5, 3, 99, 99},
        {"GetIniValueInt",
         [](IIniFileManager& m, Outputs& o) { return m.GetInt(5, W(kKey), -4, o.m_Integer); },
         {kKeyBytes},
         5,
         -4,
         42,
         -4},
        {"SetIniValueInt",
         [](IIniFileManager& m, Outputs&) { return m.SetInt(5, W(kKey), 9); },
         {kKeyBytes},
         5,
         9,
         99,
         99},
        {"SetIniValueStr",
         [](IIniFileManager& m, Outputs&) { return m.SetStr(5, W(kKey), W(L"v\x00E2l")); },
         {kKeyBytes, "v\xC3\xA2l"},
         5,
         0,
         99,
         99},
        {"SetIniValueStr",
         [](IIniFileManager& m, Outputs&) { return m.SetStr(5, W(kKey), W()); },
         {kKeyBytes, ""},
         5,
         0,
         99,
         99},
        {"GetKeyCount",
         [](IIniFileManager& m, Outputs& o) { return m.GetKeyCount(5, W(kKey), o.m_Integer); },
         {kKeyBytes},
         5,
         0,
         42,
         0},
        {"GetArrayCount",
         [](IIniFileManager& m, Outputs& o) { return m.GetArrayCount(5, W(kKey), o.m_Integer); },
         {kKeyBytes},
         5,
         0,
         42,
         0},
        {"SetArrayCount",
         [](IIniFileManager& m, Outputs&) { return m.SetArrayCount(5, W(kKey), 6); },
         {kKeyBytes},
         5,
         6,
         99,
         99},
        {"SetArrayItemAt",
         [](IIniFileManager& m, Outputs&) { return m.SetArrayItemAt(5, W(kKey), 2, W(L"v\x00E2l")); },
         {kKeyBytes, "v\xC3\xA2l"},
         5,
         2,
         99,
         99},
        {"RemoveArrayItemAt",
         [](IIniFileManager& m, Outputs&) { return m.RemoveArrayItemAt(5, W(kKey), 2); },
         {kKeyBytes},
         5,
         2,
         99,
         99},
    };
    // Each case runs twice. When the library stores its outputs, the integer becomes 42. When it
    // stores none, the value the proxy set before calling shows through: 0 for the handle and the
    // counts, and the default -4 for GetInt. Operations without an integer output leave 99.
    for (const Case& c : cases) {
        for (bool store : {true, false}) {
            // -77 means nothing to the proxy, so getting it back shows the library's result is
            // passed on unchanged.
            ScriptedAnswer answer = Answer(-77);
            answer.m_StoreOutputs = store ? 1 : 0;
            m_Script.Answers({answer});
            Outputs out;
            EXPECT_EQ(c.m_Call(m_Proxy, out), -77) << c.m_Function;
            EXPECT_EQ(out.m_Integer, store ? c.m_Stored : c.m_Unstored) << c.m_Function << " stored " << store;

            const std::vector<ScriptedCall> calls = m_Script.Calls();
            // Exactly one call: none of these operations retries or makes a second call.
            ASSERT_EQ(calls.size(), 1u) << c.m_Function;
            EXPECT_STREQ(calls[0].m_Function, c.m_Function);
            EXPECT_EQ(calls[0].m_Handle, c.m_Handle) << c.m_Function;
            EXPECT_EQ(calls[0].m_Number, c.m_Number) << c.m_Function;
            // Only the listed texts are compared. In the second SetStr case, an empty W must still
            // reach the library as "".
            for (size_t i = 0; i < c.m_Texts.size(); ++i)
                EXPECT_EQ(calls[0].m_Texts[i], c.m_Texts[i]) << c.m_Function << " text " << i;
        }
    }
}

TEST_F(ScriptedLibrary, DoesNodeExistIsTheFunctionsByte) {
    // The function returns a byte, so 0x80 checks that any nonzero value, not just 1, reads as
    // true.
    for (int32_t byte : {0, 1, 0x80}) {
        m_Script.Answers({Answer(byte)});
        EXPECT_EQ(m_Proxy.DoesNodeExist(7, W(kKey)), byte != 0) << byte;
        const std::vector<ScriptedCall> calls = m_Script.Calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_STREQ(calls[0].m_Function, "DoesNodeExist");
        EXPECT_EQ(calls[0].m_Handle, 7);
        EXPECT_STREQ(calls[0].m_Texts[0], kKeyBytes);
    }
}

// The three text outputs share one protocol: a 1024-byte buffer first and, when the
// library answers -2, a second attempt with the size it asked for.
TEST_F(ScriptedLibrary, TextOutputsFollowTheLibrarysSizeAndStayWithinTheBuffer) {
    struct Operation {
        const char* m_Function;
        std::function<TSRESULT(IIniFileManager&, W&)> m_Call;
        std::string m_FirstText;   // the key or node path
        std::string m_SecondText;  // GetStr's default
        int32_t m_Index;
        bool m_KeepsDefault;  // the output before the call: the default, or empty
    } operations[] = {
        {"GetIniValueStr",
         [](IIniFileManager& m, W& t) {
             return m.GetStr(3, W(kKey),
                             W(L"d\x00E9"
                               L"f"),
                             t);
         },
         kKeyBytes,
         "d\xC3\xA9"
         "f",
         0, true},
        {"GetKeyNameAt", [](IIniFileManager& m, W& t) { return m.GetKeyNameAt(3, W(kKey), 4, t); }, kKeyBytes, "", 4,
         false},
        {"GetArrayItemAt", [](IIniFileManager& m, W& t) { return m.GetArrayItemAt(3, W(kKey), 4, t); }, kKeyBytes, "",
         4, false},
    };
    const std::wstring kUnchanged = L"\x0001";  // stands for "as before the call"
    // Each case gives the scripted answers, the expected result, the buffer size of each call in
    // order, and the expected text.
    struct Case {
        const char* m_What;
        std::vector<ScriptedAnswer> m_Answers;
        TSRESULT m_Result;
        std::vector<int32_t> m_Sizes;
        std::wstring m_Text;
    } cases[] = {
        {"fits",
         {Answer(0,
                 "Gr\xC3\xBC\xC3\x9F"
                 "e \xE2\x82\xAC")},
         0,
         {1024},
         L"Gr\x00FC\x00DF"
         L"e \x20AC"},
        {"empty", {Answer(0, "")}, 0, {1024}, L""},
        {"fills the buffer without a terminator", {Answer(0, "y", true)}, 0, {1024}, std::wstring(1023, L'y')},
        {"-2 with 3000",
         {Answer(-2, "", false, 3000), Answer(0, "x", true)},
         0,
         {1024, 3000},
         std::wstring(2999, L'x')},
        {"-2, then another code", {Answer(-2, "", false, 3000), Answer(-7, "abc")}, -7, {1024, 3000}, L"abc"},
        {"-2 with no size", {Answer(-2, "", false, 0), Answer(0, "zz", true)}, 0, {1024, 1}, L""},
        {"another code", {Answer(-7, "junk")}, -7, {1024}, kUnchanged},
        {"a positive code", {Answer(1, "junk")}, 1, {1024}, kUnchanged},
    };
    // Worked trace for "-2 with 3000": the first call gets 1024 bytes and answers -2 with 3000, so
    // the second call gets 3000. The second call fills its buffer with x and no terminator, and
    // 2999 characters are kept, one byte short of the buffer. "-2 with no size" yields a one-byte
    // buffer and an empty text.
    for (const Operation& op : operations) {
        for (const Case& c : cases) {
            m_Script.Answers(c.m_Answers);
            W text(L"old");
            EXPECT_EQ(op.m_Call(m_Proxy, text), c.m_Result) << op.m_Function << ": " << c.m_What;
            // For an unchanged text the expectation is the value the proxy set before calling:
            // GetStr's default, or empty for the other two. Junk written with a failing first
            // answer is never taken. After a retry, the second buffer is taken even when the
            // result is -7.
            const std::wstring expected = c.m_Text != kUnchanged ? c.m_Text
                                          : op.m_KeepsDefault    ? L"d\x00E9"
                                                                L"f"
                                                              : L"";
            EXPECT_EQ(Text(text), expected) << op.m_Function << ": " << c.m_What;

            const std::vector<ScriptedCall> calls = m_Script.Calls();
            // One call, or two after -2; a second -2 never leads to a third attempt.
            ASSERT_EQ(calls.size(), c.m_Sizes.size()) << op.m_Function << ": " << c.m_What;
            for (size_t i = 0; i < calls.size(); ++i) {
                EXPECT_STREQ(calls[i].m_Function, op.m_Function);
                EXPECT_EQ(calls[i].m_Handle, 3);
                EXPECT_EQ(calls[i].m_BufferSize, c.m_Sizes[i]) << op.m_Function << ": " << c.m_What;
                EXPECT_EQ(calls[i].m_Texts[0], op.m_FirstText);
                // Only GetStr sends a second text, its default in UTF-8.
                if (!op.m_SecondText.empty()) {
                    EXPECT_EQ(calls[i].m_Texts[1], op.m_SecondText);
                }
                EXPECT_EQ(calls[i].m_Number, op.m_Index);
            }
        }
    }
}

// The key and the output are one object. The recorded key "key" shows the key was converted before
// the output was overwritten, first with the default and then with the result.
TEST_F(ScriptedLibrary, TheOutputMayBeTheKey) {
    m_Script.Answers({Answer(0, "value")});
    W text(L"key");
    EXPECT_EQ(m_Proxy.GetStr(1, text, W(L"default"), text), 0);
    EXPECT_EQ(Text(text), L"value");
    EXPECT_STREQ(m_Script.Calls().at(0).m_Texts[0], "key");
}

// A folder given with or without a trailing backslash must load the same module. Once loaded, any
// further Load, even of another folder, answers S_FALSE and changes nothing.
TEST(IniFileManagerProxy, AFolderWithOrWithoutItsBackslashLoadsOnce) {
    const std::wstring module = ScriptedFolder() + L"\\Fennick.dll";
    for (const std::wstring& folder : {ScriptedFolder(), ScriptedFolder() + L"\\"}) {
        CIniFileManagerProxy proxy;
        ASSERT_EQ(proxy.Load(W(folder.c_str())), S_OK) << folder;
        EXPECT_EQ(proxy.Load(W(folder.c_str())), S_FALSE);
        EXPECT_EQ(proxy.Load(W(PartialFolder().c_str())), S_FALSE) << "a loaded binding stays as it is";
        EXPECT_NE(GetModuleHandleW(module.c_str()), nullptr);
        EXPECT_EQ(proxy.Unload(), S_OK);
        // No Script holds the module here, so its absence after Unload shows the proxy took
        // exactly one reference.
        EXPECT_EQ(GetModuleHandleW(module.c_str()), nullptr) << "one load, one release";
        EXPECT_EQ(proxy.Unload(), S_FALSE);
    }
    {
        CIniFileManagerProxy proxy;
        ASSERT_EQ(proxy.Load(W(ScriptedFolder().c_str())), S_OK);
    }
    EXPECT_EQ(GetModuleHandleW(module.c_str()), nullptr) << "the destructor unloads";
}

// With no library, every operation answers E_FAIL and still sets its outputs: handle 0, GetInt's
// default, GetStr's default, empty names and items, counts 0, and DoesNodeExist false.
TEST(IniFileManagerProxy, WithoutTheLibraryEverythingFailsSoftly) {
    CIniFileManagerProxy proxy;
    EXPECT_EQ(proxy.Unload(), S_FALSE);
    // A failed load keeps nothing, so Unload still finds nothing to release.
    EXPECT_EQ(proxy.Load(W((TestProgramFolder() + L"no-such-folder").c_str())), E_FAIL);
    EXPECT_EQ(proxy.Unload(), S_FALSE) << "nothing was loaded";

    int32_t handle = 99;
    EXPECT_EQ(proxy.Open(W(L"C:\\a.ini"), W(L"1"), W(L"Selkie"), handle), E_FAIL);
    EXPECT_EQ(handle, 0);
    int32_t value = 99;
    EXPECT_EQ(proxy.GetInt(handle, W(L"RendererType"), 1, value), E_FAIL);
    EXPECT_EQ(value, 1);
    W text(L"old");
    EXPECT_EQ(proxy.GetStr(handle, W(L"Skin"), W(L"default"), text), E_FAIL);
    EXPECT_EQ(Text(text), L"default");
    text = W(L"old");
    EXPECT_EQ(proxy.GetKeyNameAt(handle, W(L""), 0, text), E_FAIL);
    EXPECT_EQ(Text(text), L"");
    text = W(L"old");
    EXPECT_EQ(proxy.GetArrayItemAt(handle, W(L"List"), 0, text), E_FAIL);
    EXPECT_EQ(Text(text), L"");
    int32_t count = 99;
    EXPECT_EQ(proxy.GetKeyCount(handle, W(L""), count), E_FAIL);
    EXPECT_EQ(count, 0);
    count = 99;
    EXPECT_EQ(proxy.GetArrayCount(handle, W(L"List"), count), E_FAIL);
    EXPECT_EQ(count, 0);
    EXPECT_FALSE(proxy.DoesNodeExist(handle, W(L"")));
    EXPECT_EQ(proxy.Write(handle), E_FAIL);
    EXPECT_EQ(proxy.Close(handle, 1), E_FAIL);
    EXPECT_EQ(proxy.SetInt(handle, W(L"RendererType"), 0), E_FAIL);
    EXPECT_EQ(proxy.SetStr(handle, W(L"Skin"), W(L"x")), E_FAIL);
    EXPECT_EQ(proxy.SetArrayCount(handle, W(L"List"), 1), E_FAIL);
    EXPECT_EQ(proxy.SetArrayItemAt(handle, W(L"List"), 0, W(L"x")), E_FAIL);
    EXPECT_EQ(proxy.RemoveArrayItemAt(handle, W(L"List"), 0), E_FAIL);
}

// This library has only Open and GetInt among the 15 functions. Load answers E_FAIL yet keeps the
// module, the two found functions work, and the rest answer as without a library.
TEST(IniFileManagerProxy, ALibraryWithoutSomeFunctionsStaysLoadedAndCallsOnlyThoseItHas) {
    Script script(PartialFolder());
    ASSERT_TRUE(script.IsLoaded());
    CIniFileManagerProxy proxy;
    EXPECT_EQ(proxy.Load(W(PartialFolder().c_str())), E_FAIL);
    EXPECT_EQ(proxy.Load(W(PartialFolder().c_str())), S_FALSE) << "it stayed loaded";

    script.Answers({Answer(0)});
    int32_t handle = 0;
    EXPECT_EQ(proxy.Open(W(L"C:\\a.ini"), W(L"1"), W(L"Selkie"), handle), 0);
    EXPECT_EQ(handle, 42);
    int32_t value = 0;
    EXPECT_EQ(proxy.GetInt(handle, W(L"RendererType"), 1, value), 0);
    EXPECT_EQ(value, 42);
    W text;
    EXPECT_EQ(proxy.GetStr(handle, W(L"Skin"), W(L"default"), text), E_FAIL);
    EXPECT_EQ(Text(text), L"default");
    EXPECT_EQ(proxy.SetInt(handle, W(L"RendererType"), 0), E_FAIL);
    EXPECT_FALSE(proxy.DoesNodeExist(handle, W(L"")));
    // Two recorded calls show that GetStr, SetInt and DoesNodeExist never reached the library.
    EXPECT_EQ(script.Calls().size(), 2u) << "only the two functions it has were called";

    // S_OK even after the failed Load, because the module stayed loaded.
    EXPECT_EQ(proxy.Unload(), S_OK);
    EXPECT_EQ(proxy.Unload(), S_FALSE);
}

}  // namespace
}  // namespace TS
