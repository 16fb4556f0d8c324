#pragma once
// The control panel's file: a C run-time descriptor opened from a wide path, read and
// written at explicit offsets, failures thrown as Exception<runtime_error>. Copies
// share the descriptor, which the last of them closes. Not reference counted.
#include <cstdint>

#include "ObjectBase/Holder.h"
#include "ObjectBase/RCPtr.h"
#include "Utilities/Storage/StringT.h"

namespace TS {

constexpr uint32_t TSFILE_WRITE = 0x20000;             // read and write; else read-only
constexpr uint32_t TSFILE_EXCLUSIVE = 0x40000;         // with TSFILE_CREATE: fail when the file exists
constexpr uint32_t TSFILE_CREATE = 0x80000;            // create a missing file
constexpr uint32_t TSFILE_DELETE_ON_CLOSE = 0x100000;  // delete the file when its descriptor closes

class TSFile {
public:
    // Opens at once: folder and name, or a full path and an empty name.
    TSFile(const StringT<wchar_t, char>& folderOrPath, const StringT<wchar_t, char>& name, uint32_t flags);
    // Shares the other's descriptor.
    TSFile(const TSFile& other);
    TSFile& operator=(const TSFile& other);
    virtual ~TSFile();

    // 0, or 1 when a descriptor is held already (nothing is reopened).
    virtual int Open(const StringT<wchar_t, char>& folderOrPath, const StringT<wchar_t, char>& name, uint32_t flags);
    // Gives up this file's share of the descriptor; the last share closes it (and
    // deletes the file when asked to). Returns 0.
    virtual int Close();
    // At offset from the start, or at the current position for an offset of -1.
    virtual int32_t Read(void* buffer, uint32_t count, int32_t offset);
    virtual int32_t Write(const void* buffer, uint32_t count, int32_t offset);
    // The new position, or -1.
    virtual int32_t Seek(int32_t offset, int origin);

    uint32_t GetLength() const;

    bool IsOpen() const { return !m_Descriptor.IsNull(); }
    const StringT<wchar_t, char>& GetFileName() const { return m_FileName; }
    const StringT<wchar_t, char>& GetFullPath() const { return m_FullPath; }
    uint32_t GetFlags() const { return m_Flags; }

private:
    int Descriptor() const { return m_Descriptor.IsNull() ? -1 : m_Descriptor->Value(); }

    ConstRCPtr<LHolder<int>> m_Descriptor;  // null while closed
    StringT<wchar_t, char> m_FileName;
    StringT<wchar_t, char> m_FullPath;
    uint32_t m_Flags;
};

}  // namespace TS
