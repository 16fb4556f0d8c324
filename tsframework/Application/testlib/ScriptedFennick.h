#pragma once
// A test library in place of Fennick.dll that records the calls it gets and answers
// as the test scripts it. Built twice, each as Fennick.dll in a folder of its own
// beside the test program: "fennick-scripted" with all 15 exports and
// "fennick-partial" with only OpenIniFile and GetIniValueInt of them.
#include <cstdint>

constexpr int32_t kScriptedTextSize = 64;
constexpr int32_t kScriptedMaxCalls = 8;
constexpr int32_t kScriptedMaxAnswers = 4;

struct ScriptedCall {
    char m_Function[32];
    int32_t m_Handle;
    char m_Texts[3][kScriptedTextSize];  // the text arguments in order, cut to fit; "(null)" for none
    int32_t m_Number;                    // the integer argument: default, value, index, count or Close's second
    int32_t m_BufferSize;                // text outputs: the size of the buffer given
};

// One answer per call, in order; the last one answers every further call.
struct ScriptedAnswer {
    int32_t m_Result;                // returned (DoesNodeExist: its low byte)
    int32_t m_StoreOutputs;          // 0: handle, value, count and text outputs are left alone
    int32_t m_Integer;               // stored through an integer output
    int32_t m_Needed;                // stored through a text output's needed size, always
    char m_Text[kScriptedTextSize];  // a text output, cut to the buffer with its terminator...
    int32_t m_Unterminated;          // ...or repeated to fill the whole buffer, without one
};

typedef void(__cdecl* ScriptedSetAnswersFn)(const ScriptedAnswer* answers, int32_t count);
typedef int32_t(__cdecl* ScriptedGetCallsFn)(ScriptedCall* calls, int32_t count);
