/*
 * Every export records its arguments into a fixed list of calls, then answers from a scripted list
 * that the test set with Scripted_SetAnswers. Both lists are process-wide. Scripted_SetAnswers
 * clears the recorded calls too, so a test scripts its answers first, makes the calls under test,
 * and reads them back with Scripted_GetCalls. Integer outputs are filled by AnswerInteger and text
 * outputs by AnswerText, both only when the answer asks for it.
 */
#include "Application/testlib/ScriptedFennick.h"

#include <algorithm>
#include <cstring>

namespace {

ScriptedAnswer g_Answers[kScriptedMaxAnswers];
int32_t g_AnswerCount;
int32_t g_NextAnswer;
ScriptedCall g_Calls[kScriptedMaxCalls];
int32_t g_CallCount;

// The index stops at the last answer, so with two answers the calls get 0, 1, 1, 1. With no
// answers, an all-zero answer returns 0 and stores nothing.
const ScriptedAnswer& NextAnswer() {
    static const ScriptedAnswer kNone = {};
    if (g_AnswerCount == 0)
        return kNone;
    const int32_t index = std::min(g_NextAnswer++, g_AnswerCount - 1);
    return g_Answers[index];
}

// A null argument is recorded as "(null)". A longer text keeps its first Size - 1 characters and
// always ends with a terminator.
template <size_t Size>
void CopyText(char (&to)[Size], const char* from) {
    std::strncpy(to, from ? from : "(null)", Size - 1);
    to[Size - 1] = 0;
}

const ScriptedAnswer& Record(const char* function, int32_t handle, const char* first, const char* second,
                             const char* third, int32_t number, int32_t bufferSize) {
    ScriptedCall call = {};
    CopyText(call.m_Function, function);
    call.m_Handle = handle;
    CopyText(call.m_Texts[0], first);
    CopyText(call.m_Texts[1], second);
    CopyText(call.m_Texts[2], third);
    call.m_Number = number;
    call.m_BufferSize = bufferSize;
    // Past eight calls the record is full and further calls are not kept, but each one still uses
    // up an answer.
    if (g_CallCount < kScriptedMaxCalls)
        g_Calls[g_CallCount++] = call;
    return NextAnswer();
}

int32_t AnswerInteger(const ScriptedAnswer& answer, int32_t* output) {
    if (answer.m_StoreOutputs && output)
        *output = answer.m_Integer;
    return answer.m_Result;
}

// The needed size is written whenever its pointer is given, even when the other outputs are left
// alone.
int32_t AnswerText(const ScriptedAnswer& answer, char* buffer, int32_t size, int32_t* needed) {
    if (needed)
        *needed = answer.m_Needed;
    if (!answer.m_StoreOutputs || !buffer || size <= 0)
        return answer.m_Result;
    const size_t length = std::strlen(answer.m_Text);
    // The text is repeated to fill every byte: "ab" in a 5-byte buffer gives "ababa" with no
    // terminator. An empty text falls back to the terminated copy.
    if (answer.m_Unterminated && length > 0) {
        for (int32_t i = 0; i < size; ++i)
            buffer[i] = answer.m_Text[static_cast<size_t>(i) % length];
    } else {
        // The copy is cut to leave room for the terminator: "abcdef" into 4 bytes gives "abc".
        const size_t copied = std::min(length, static_cast<size_t>(size) - 1);
        std::memcpy(buffer, answer.m_Text, copied);
        buffer[copied] = 0;
    }
    return answer.m_Result;
}

}  // namespace

extern "C" {

void __cdecl Scripted_SetAnswers(const ScriptedAnswer* answers, int32_t count) {
    // The count is clamped to 0..4, so a negative count scripts nothing and extra answers are
    // dropped. Answering restarts at the first answer.
    g_AnswerCount = std::max(0, std::min(count, kScriptedMaxAnswers));
    std::copy(answers, answers + g_AnswerCount, g_Answers);
    g_NextAnswer = 0;
    g_CallCount = 0;
}

int32_t __cdecl Scripted_GetCalls(ScriptedCall* calls, int32_t count) {
    // At most count calls are copied, but the return is the number recorded, so a caller can see
    // when its array was too small.
    const int32_t copied = std::max(0, std::min(count, g_CallCount));
    std::copy(g_Calls, g_Calls + copied, calls);
    return g_CallCount;
}

int32_t __cdecl OpenIniFile(const char* path, const char* settingsVersion, const char* productName, int32_t* handle) {
    return AnswerInteger(Record("OpenIniFile", 0, path, settingsVersion, productName, 0, 0), handle);
}

int32_t __cdecl WriteIniFile(int32_t handle) {
    return Record("WriteIniFile", handle, nullptr, nullptr, nullptr, 0, 0).m_Result;
}

int32_t __cdecl CloseIniFile(int32_t handle, int32_t value) {
    return Record("CloseIniFile", handle, nullptr, nullptr, nullptr, value, 0).m_Result;
}

// Only the low byte of the scripted result survives the cast.
uint8_t __cdecl DoesNodeExist(int32_t handle, const char* nodePath) {
    return static_cast<uint8_t>(Record("DoesNodeExist", handle, nodePath, nullptr, nullptr, 0, 0).m_Result);
}

int32_t __cdecl GetIniValueInt(int32_t handle, const char* key, int32_t defaultValue, int32_t* value) {
    return AnswerInteger(Record("GetIniValueInt", handle, key, nullptr, nullptr, defaultValue, 0), value);
}

int32_t __cdecl SetIniValueInt(int32_t handle, const char* key, int32_t value) {
    return Record("SetIniValueInt", handle, key, nullptr, nullptr, value, 0).m_Result;
}

int32_t __cdecl GetIniValueStr(int32_t handle, const char* key, const char* defaultValue, char* buffer,
                               int32_t bufferSize, int32_t* needed) {
    // The default value goes to the second recorded text, and the buffer size to m_BufferSize.
    return AnswerText(Record("GetIniValueStr", handle, key, defaultValue, nullptr, 0, bufferSize), buffer, bufferSize,
                      needed);
}

int32_t __cdecl SetIniValueStr(int32_t handle, const char* key, const char* value) {
    return Record("SetIniValueStr", handle, key, value, nullptr, 0, 0).m_Result;
}

int32_t __cdecl GetKeyCount(int32_t handle, const char* nodePath, int32_t* count) {
    return AnswerInteger(Record("GetKeyCount", handle, nodePath, nullptr, nullptr, 0, 0), count);
}

int32_t __cdecl GetKeyNameAt(int32_t handle, const char* nodePath, int32_t index, char* buffer, int32_t bufferSize,
                             int32_t* needed) {
    return AnswerText(Record("GetKeyNameAt", handle, nodePath, nullptr, nullptr, index, bufferSize), buffer, bufferSize,
                      needed);
}

int32_t __cdecl GetArrayCount(int32_t handle, const char* key, int32_t* count) {
    return AnswerInteger(Record("GetArrayCount", handle, key, nullptr, nullptr, 0, 0), count);
}

int32_t __cdecl SetArrayCount(int32_t handle, const char* key, int32_t count) {
    return Record("SetArrayCount", handle, key, nullptr, nullptr, count, 0).m_Result;
}

int32_t __cdecl GetArrayItemAt(int32_t handle, const char* key, int32_t index, char* buffer, int32_t bufferSize,
                               int32_t* needed) {
    return AnswerText(Record("GetArrayItemAt", handle, key, nullptr, nullptr, index, bufferSize), buffer, bufferSize,
                      needed);
}

int32_t __cdecl SetArrayItemAt(int32_t handle, const char* key, int32_t index, const char* value) {
    return Record("SetArrayItemAt", handle, key, value, nullptr, index, 0).m_Result;
}

int32_t __cdecl RemoveArrayItemAt(int32_t handle, const char* key, int32_t index) {
    return Record("RemoveArrayItemAt", handle, key, nullptr, nullptr, index, 0).m_Result;
}

}  // extern "C"
