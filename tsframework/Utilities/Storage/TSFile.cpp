/*
 * Implements TSFile on the C run-time's low-level I/O. Open builds the path, maps the TSFILE_
 * flags onto _wsopen_s flags and keeps the descriptor in a reference-counted LHolder that copies
 * and assignments share. Read, Write, Seek and GetLength use that descriptor through Descriptor(),
 * which gives -1 while closed, and each failure is thrown through TSFILE_ERROR. Close drops this
 * object's share, and only the last share closes the descriptor and, with TSFILE_DELETE_ON_CLOSE,
 * deletes the file.
 */
#include "Utilities/Storage/TSFile.h"

#include <fcntl.h>
#include <io.h>
#include <share.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <stdexcept>

#include "Exceptions/Exception.h"

// Every failure of a file is a runtime error naming the file class's source.
#define TSFILE_ERROR(detail, function, line) \
    Exception<std::runtime_error>(           \
        TS_EXCEPTION_TEXT("Runtime Error : " detail, "TS::TSFile::" function, "Utilities\\Storage\\TSFile", line))

namespace TS {

// A failed Open throws out of the constructor, so every TSFile that finishes construction is open.
TSFile::TSFile(const StringT<wchar_t, char>& folderOrPath, const StringT<wchar_t, char>& name, uint32_t flags)
    : m_Flags(0) {
    Open(folderOrPath, name, flags);
}

// Copying the holder pointer raises its count, which is what makes Close leave the descriptor open
// for the other copies.
TSFile::TSFile(const TSFile& other)
    : m_Descriptor(other.m_Descriptor),
      m_FileName(other.m_FileName),
      m_FullPath(other.m_FullPath),
      m_Flags(other.m_Flags) {}

TSFile& TSFile::operator=(const TSFile& other) {
    if (this != &other) {
        // Closing first releases this object's old share, closing it if it was the last; the self
        // check keeps the descriptor from being dropped before it would be copied back.
        Close();
        m_Descriptor = other.m_Descriptor;
        m_FileName = other.m_FileName;
        m_FullPath = other.m_FullPath;
        m_Flags = other.m_Flags;
    }
    return *this;
}

TSFile::~TSFile() {
    Close();
}

int TSFile::Open(const StringT<wchar_t, char>& folderOrPath, const StringT<wchar_t, char>& name, uint32_t flags) {
    // An already-open file returns 1 and keeps its path, name and flags.
    if (IsOpen())
        return 1;
    if (!name.IsEmpty()) {
        m_FileName = name;
        // Folder and name are joined with a backslash. With an empty name the next branch runs
        // instead, and m_FileName keeps whatever it held before.
        m_FullPath = folderOrPath + StringT<wchar_t, char>(L"\\") + name;
    } else {
        if (folderOrPath.IsEmpty())
            throw TSFILE_ERROR("invalid pathname", "Open", 155);
        m_FullPath = folderOrPath;
    }
    m_Flags = flags;

    // _O_BINARY stops newline translation; TSFILE_EXCLUSIVE has effect only together with
    // TSFILE_CREATE.
    int openFlags = _O_BINARY | ((flags & TSFILE_WRITE) ? _O_RDWR : _O_RDONLY);
    if (flags & TSFILE_CREATE) {
        openFlags |= _O_CREAT;
        if (flags & TSFILE_EXCLUSIVE)
            openFlags |= _O_EXCL;
    }
    int descriptor = -1;
    // _SH_DENYNO leaves the file open to other openers; the permission mode matters only when
    // _O_CREAT creates the file.
    if (_wsopen_s(&descriptor, m_FullPath.GetData(), openFlags, _SH_DENYNO, _S_IREAD | _S_IWRITE) == 0 &&
        descriptor != -1) {
        // The holder is made only on success, so a failed open leaves m_Descriptor null and the
        // check below throws.
        RCPtr<LHolder<int>> holder = LHolder<int>::Create();
        holder->Value() = descriptor;
        m_Descriptor = holder;
    }
    if (!IsOpen())
        throw TSFILE_ERROR("open", "Open", 212);
    return 0;
}

int TSFile::Close() {
    if (!IsOpen())
        return 0;
    // A count of 1 means no copy shares the descriptor, so this Close is the one that must close
    // it and honour delete-on-close.
    if (m_Descriptor->GetRefCount() == 1) {
        _close(m_Descriptor->Value());
        if (m_Flags & TSFILE_DELETE_ON_CLOSE)
            _wunlink(m_FullPath.GetData());
    }
    // A copy that still shares the descriptor keeps it open.
    m_Descriptor = ConstRCPtr<LHolder<int>>();
    return 0;
}

int32_t TSFile::Read(void* buffer, uint32_t count, int32_t offset) {
    const int descriptor = Descriptor();
    // _lseek returns the new position, so a negative offset (which yields -1) or a closed file
    // (descriptor -1) fails this comparison. With offset -1 on a closed file the read below fails
    // instead.
    if (offset != -1 && (descriptor == -1 || _lseek(descriptor, offset, SEEK_SET) != offset))
        throw TSFILE_ERROR("lseek", "Read", 255);
    const int read = descriptor == -1 ? -1 : _read(descriptor, buffer, count);
    if (read == -1)
        throw TSFILE_ERROR("read", "Read", 262);
    return read;
}

int32_t TSFile::Write(const void* buffer, uint32_t count, int32_t offset) {
    // The flag check comes first, so a read-only file reports "file is read only" before any seek.
    if (!(m_Flags & TSFILE_WRITE))
        throw TSFILE_ERROR("file is read only", "Write", 302);
    const int descriptor = Descriptor();
    if (offset != -1 && (descriptor == -1 || _lseek(descriptor, offset, SEEK_SET) != offset))
        throw TSFILE_ERROR("lseek", "Write", 319);
    const int written = descriptor == -1 ? -1 : _write(descriptor, buffer, count);
    if (written == -1)
        throw TSFILE_ERROR("write", "Write", 324);
    return written;
}

int32_t TSFile::Seek(int32_t offset, int origin) {
    const int descriptor = Descriptor();
    // Seek never throws: it returns -1 for a closed file or a failed _lseek.
    return descriptor == -1 ? -1 : _lseek(descriptor, offset, origin);
}

uint32_t TSFile::GetLength() const {
    struct _stat64i32 status;
    const int descriptor = Descriptor();
    if (descriptor == -1 || _fstat64i32(descriptor, &status) != 0)
        throw TSFILE_ERROR("fstat", "GetLength", 99);
    // The 64-bit size is truncated to 32 bits.
    return static_cast<uint32_t>(status.st_size);
}

}  // namespace TS
