#pragma once
// A clipboard in memory for tests: real movable global blocks, a sequence number
// that counts changes, calls that fail when a test says so, and a count of the
// blocks still allocated, so that a block nobody took shows up as a leak.
#include <cstring>
#include <map>

#include "System/ClipboardSystem.h"

namespace TS {
namespace fake {

class FakeClipboardSystem : public IClipboardSystem {
public:
    struct State {
        bool m_FailOpen = false;
        bool m_FailEmpty = false;
        bool m_FailAllocate = false;
        bool m_FailLock = false;
        bool m_FailSet = false;
        int m_Opens = 0;
        int m_Closes = 0;
        int m_LiveBlocks = 0;
        uint32_t m_Sequence = 1;
        std::map<UINT, HGLOBAL> m_Formats;  // null: announced without data
    };

    // The state stays with the test, which can look at it after the service has gone.
    explicit FakeClipboardSystem(State& state) : m_State(state) {}
    ~FakeClipboardSystem() override { Clear(); }

    uint32_t GetSequenceNumber() override { return m_State.m_Sequence; }
    bool IsFormatAvailable(UINT format) override { return m_State.m_Formats.count(format) != 0; }
    bool Open(HWND) override {
        if (m_State.m_FailOpen)
            return false;
        ++m_State.m_Opens;
        return true;
    }
    bool Empty() override {
        if (m_State.m_FailEmpty)
            return false;
        Clear();
        ++m_State.m_Sequence;
        return true;
    }
    void Close() override { ++m_State.m_Closes; }
    HANDLE GetData(UINT format) override {
        const auto found = m_State.m_Formats.find(format);
        return found != m_State.m_Formats.end() ? found->second : nullptr;
    }
    bool SetData(UINT format, HANDLE block) override {
        if (m_State.m_FailSet)
            return false;
        m_State.m_Formats[format] = static_cast<HGLOBAL>(block);
        ++m_State.m_Sequence;
        return true;
    }
    bool SetFormatOnly(UINT format) override { return SetData(format, nullptr); }
    HGLOBAL Allocate(size_t bytes) override {
        if (m_State.m_FailAllocate)
            return nullptr;
        HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, bytes);
        if (block != nullptr)
            ++m_State.m_LiveBlocks;
        return block;
    }
    void* Lock(HGLOBAL block) override { return m_State.m_FailLock ? nullptr : ::GlobalLock(block); }
    void Unlock(HGLOBAL block) override { ::GlobalUnlock(block); }
    size_t Size(HGLOBAL block) override { return ::GlobalSize(block); }
    void Free(HGLOBAL block) override {
        ::GlobalFree(block);
        --m_State.m_LiveBlocks;
    }

    // Another program's block of the format, taking the bytes as they are.
    static void Put(State& state, UINT format, const void* bytes, size_t size) {
        HGLOBAL block = ::GlobalAlloc(GMEM_MOVEABLE, size);
        void* target = ::GlobalLock(block);
        memcpy(target, bytes, size);
        ::GlobalUnlock(block);
        ++state.m_LiveBlocks;
        const auto found = state.m_Formats.find(format);
        if (found != state.m_Formats.end() && found->second != nullptr) {
            ::GlobalFree(found->second);
            --state.m_LiveBlocks;
        }
        state.m_Formats[format] = block;
        ++state.m_Sequence;
    }

private:
    void Clear() {
        for (const auto& entry : m_State.m_Formats)
            if (entry.second != nullptr) {
                ::GlobalFree(entry.second);
                --m_State.m_LiveBlocks;
            }
        m_State.m_Formats.clear();
    }

    State& m_State;
};

}  // namespace fake
}  // namespace TS
