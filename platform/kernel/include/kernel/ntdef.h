// Basic kernel types, status codes and helpers of the user-mode kernel layer.
// LLP64 like the Windows kernel: LONG/ULONG are 32 bits, pointers and
// ULONG_PTR follow the build (64 bits in native and win64).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#define NTAPI
#define NTKERNELAPI
#define FASTCALL
// Expands to a C++ alignas, so DECLSPEC_ALIGN(16) on a structure or member raises its alignment to
// 16 bytes. POINTER_ALIGNMENT does the same with the pointer size, which is 8 bytes on a 64-bit
// build.
#define DECLSPEC_ALIGN(x) alignas(x)
#define POINTER_ALIGNMENT alignas(sizeof(void*))
// Casts the parameter to void so an unused argument raises no compiler warning. The expression
// does nothing at run time.
#define UNREFERENCED_PARAMETER(p) ((void)(p))

typedef void VOID;
typedef void* PVOID;
typedef const void* PCVOID;
typedef char CHAR;
typedef signed char CCHAR;
typedef unsigned char UCHAR;
typedef int16_t SHORT;
typedef int16_t CSHORT;
typedef uint16_t USHORT;
// LONG and ULONG are fixed at 32 bits through the <cstdint> types, even where the host's long is
// 64 bits, so structures built from them keep the kernel's layout.
typedef int32_t LONG;
typedef uint32_t ULONG;
typedef int32_t INT;
typedef uint32_t UINT;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef int64_t LONG64;
typedef uint64_t ULONG64;
// The pointer-sized integers take their width from intptr_t and uintptr_t. SIZE_T and ULONG_PTR
// are therefore 64 bits on a 64-bit build and 32 bits on a 32-bit one.
typedef intptr_t LONG_PTR;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR SIZE_T;
typedef LONG_PTR SSIZE_T;
typedef ULONG_PTR KAFFINITY;
typedef uint8_t UINT8;
typedef uint16_t UINT16;
typedef uint32_t UINT32;
typedef uint64_t UINT64;
typedef int8_t INT8;
typedef int16_t INT16;
typedef int32_t INT32;
typedef int64_t INT64;
// BOOLEAN is one byte holding TRUE (1) or FALSE (0). BOOL below is an int, so the two cannot be
// swapped through pointers.
typedef UCHAR BOOLEAN;
typedef UCHAR BYTE;
typedef USHORT WORD;
typedef ULONG DWORD;
typedef int BOOL;
// char16_t makes WCHAR a 16-bit unit that matches u"..." literals, so u"Name" has type const
// WCHAR[5].
typedef char16_t WCHAR;
// NTSTATUS is signed, which is what lets NT_SUCCESS test for success with a plain comparison
// against zero.
typedef LONG NTSTATUS;
typedef LONG HRESULT;
typedef LONG KPRIORITY;
typedef ULONG ACCESS_MASK;
typedef ULONG DEVICE_TYPE;
typedef PVOID HANDLE;

typedef BOOLEAN* PBOOLEAN;
typedef CHAR* PCHAR;
typedef CHAR* PSTR;
typedef const CHAR* PCSTR;
typedef const CHAR* PCSZ;
typedef UCHAR* PUCHAR;
typedef USHORT* PUSHORT;
typedef SHORT* PSHORT;
typedef LONG* PLONG;
typedef ULONG* PULONG;
typedef LONGLONG* PLONGLONG;
typedef ULONGLONG* PULONGLONG;
typedef ULONG_PTR* PULONG_PTR;
typedef SIZE_T* PSIZE_T;
typedef WCHAR* PWCHAR;
typedef WCHAR* PWCH;
typedef WCHAR* PWSTR;
typedef const WCHAR* PCWCH;
typedef const WCHAR* PCWSTR;
typedef HANDLE* PHANDLE;
typedef ACCESS_MASK* PACCESS_MASK;
typedef NTSTATUS* PNTSTATUS;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// QuadPart shares storage with the two 32-bit halves. On a little-endian target LowPart is the low
// 32 bits and HighPart the signed high 32 bits, so QuadPart 0x100000002 reads as LowPart 2 and
// HighPart 1. The named member u gives the same view to code that cannot use the anonymous struct.
typedef union _LARGE_INTEGER {
    struct {
        ULONG LowPart;
        LONG HighPart;
    };
    struct {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
} LARGE_INTEGER, *PLARGE_INTEGER;

// Unsigned counterpart of LARGE_INTEGER: the high half is a ULONG, so a QuadPart above 2^63 reads
// back without a sign.
typedef union _ULARGE_INTEGER {
    struct {
        ULONG LowPart;
        ULONG HighPart;
    };
    struct {
        ULONG LowPart;
        ULONG HighPart;
    } u;
    ULONGLONG QuadPart;
} ULARGE_INTEGER, *PULARGE_INTEGER;

typedef struct _GUID {
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
} GUID, *PGUID, *LPGUID;
typedef const GUID* LPCGUID;
typedef const GUID& REFGUID;
// The assertion guarantees that the four fields pack into 16 bytes with no padding. The memcmp in
// IsEqualGUID relies on this to compare exactly the meaningful bytes.
static_assert(sizeof(GUID) == 16, "GUID layout");

// Byte-wise equality over all 16 bytes. The operators below forward to it, so GUIDs compare with
// == and !=.
inline bool IsEqualGUID(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
inline bool operator==(REFGUID a, REFGUID b) {
    return IsEqualGUID(a, b);
}
inline bool operator!=(REFGUID a, REFGUID b) {
    return !IsEqualGUID(a, b);
}

// An inline constexpr variable may be defined in a header that many translation units include and
// still names one object, so each GUID defined this way has a single address program-wide.
#define DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}

// Counted string: Buffer need not be NUL-terminated. Length gives the used bytes and MaximumLength
// the capacity, so a 3-character string has Length 6.
typedef struct _UNICODE_STRING {
    USHORT Length;         // bytes, without a terminating NUL
    USHORT MaximumLength;  // bytes
    PWCH Buffer;
} UNICODE_STRING, *PUNICODE_STRING;
typedef const UNICODE_STRING* PCUNICODE_STRING;

// Builds a UNICODE_STRING initializer from a wide literal. For u"ab", sizeof is 6 bytes, so Length
// is 4 (the terminator dropped) and MaximumLength is 6. Only arrays work here: a pointer argument
// would give the size of the pointer.
#define RTL_CONSTANT_STRING(s) \
    { sizeof(s) - sizeof((s)[0]), sizeof(s), const_cast<PWCH>(s) }

// Doubly linked circular list. An empty list is a head whose Flink and Blink both point at itself.
// Entries are embedded in the records they link and are mapped back to those records with
// CONTAINING_RECORD.
typedef struct _LIST_ENTRY {
    struct _LIST_ENTRY* Flink;
    struct _LIST_ENTRY* Blink;
} LIST_ENTRY, *PLIST_ENTRY;

// Singly linked stack: the head's Next is the top entry, and null marks the end.
typedef struct _SINGLE_LIST_ENTRY {
    struct _SINGLE_LIST_ENTRY* Next;
} SINGLE_LIST_ENTRY, *PSINGLE_LIST_ENTRY;

#define FIELD_OFFSET(type, field) ((LONG)offsetof(type, field))
// Recovers the enclosing record from a pointer to one of its fields by subtracting the field's
// offset. If a LIST_ENTRY member sits at offset 8 and its address is 0x1008, the record starts at
// 0x1000.
#define CONTAINING_RECORD(address, type, field) ((type*)((PCHAR)(address)-offsetof(type, field)))
// Element count of a real array. Given a pointer, it silently yields
// sizeof(pointer)/sizeof(element) instead.
#define RTL_NUMBER_OF(a) (sizeof(a) / sizeof((a)[0]))
#define ARRAYSIZE(a) RTL_NUMBER_OF(a)
// sizeof on a member reached through a null pointer is evaluated at compile time only, so nothing
// is dereferenced.
#define RTL_FIELD_SIZE(type, field) (sizeof(((type*)0)->field))

// ---- status codes -------------------------------------------------------
#define NT_SUCCESS(s) (((NTSTATUS)(s)) >= 0)
// The top two bits classify a status: 01 is information, 10 warning, 11 error and 00 success.
// STATUS_BUFFER_OVERFLOW (0x80000005) is a warning and, being negative as a LONG, also fails
// NT_SUCCESS. STATUS_PENDING (0x103) passes NT_SUCCESS.
#define NT_INFORMATION(s) ((((ULONG)(s)) >> 30) == 1)
#define NT_WARNING(s) ((((ULONG)(s)) >> 30) == 2)
#define NT_ERROR(s) ((((ULONG)(s)) >> 30) == 3)

#define STATUS_SUCCESS ((NTSTATUS)0x00000000L)
#define STATUS_WAIT_0 ((NTSTATUS)0x00000000L)
#define STATUS_ABANDONED ((NTSTATUS)0x00000080L)
#define STATUS_ABANDONED_WAIT_0 ((NTSTATUS)0x00000080L)
#define STATUS_USER_APC ((NTSTATUS)0x000000C0L)
#define STATUS_KERNEL_APC ((NTSTATUS)0x00000100L)
#define STATUS_ALERTED ((NTSTATUS)0x00000101L)
#define STATUS_TIMEOUT ((NTSTATUS)0x00000102L)
#define STATUS_PENDING ((NTSTATUS)0x00000103L)
#define STATUS_REPARSE ((NTSTATUS)0x00000104L)
#define STATUS_MORE_ENTRIES ((NTSTATUS)0x00000105L)
#define STATUS_NOT_ALL_ASSIGNED ((NTSTATUS)0x00000106L)
// Informational status: it is positive, so both NT_SUCCESS and NT_INFORMATION hold.
#define STATUS_OBJECT_NAME_EXISTS ((NTSTATUS)0x40000000L)
// From here through STATUS_NO_MORE_ENTRIES the codes are warnings: NT_SUCCESS is false, and so is
// NT_ERROR.
#define STATUS_DATATYPE_MISALIGNMENT ((NTSTATUS)0x80000002L)
#define STATUS_BUFFER_OVERFLOW ((NTSTATUS)0x80000005L)
#define STATUS_DEVICE_BUSY ((NTSTATUS)0x80000011L)
#define STATUS_NO_MORE_ENTRIES ((NTSTATUS)0x8000001AL)
// Codes with both top bits set are errors, so NT_ERROR is true for each of them.
#define STATUS_UNSUCCESSFUL ((NTSTATUS)0xC0000001L)
#define STATUS_NOT_IMPLEMENTED ((NTSTATUS)0xC0000002L)
#define STATUS_INVALID_INFO_CLASS ((NTSTATUS)0xC0000003L)
#define STATUS_INFO_LENGTH_MISMATCH ((NTSTATUS)0xC0000004L)
#define STATUS_ACCESS_VIOLATION ((NTSTATUS)0xC0000005L)
#define STATUS_INVALID_HANDLE ((NTSTATUS)0xC0000008L)
#define STATUS_INVALID_PARAMETER ((NTSTATUS)0xC000000DL)
#define STATUS_NO_SUCH_DEVICE ((NTSTATUS)0xC000000EL)
#define STATUS_INVALID_DEVICE_REQUEST ((NTSTATUS)0xC0000010L)
#define STATUS_MORE_PROCESSING_REQUIRED ((NTSTATUS)0xC0000016L)
#define STATUS_NO_MEMORY ((NTSTATUS)0xC0000017L)
#define STATUS_MUTANT_NOT_OWNED ((NTSTATUS)0xC0000046L)
#define STATUS_ACCESS_DENIED ((NTSTATUS)0xC0000022L)
#define STATUS_BUFFER_TOO_SMALL ((NTSTATUS)0xC0000023L)
#define STATUS_OBJECT_TYPE_MISMATCH ((NTSTATUS)0xC0000024L)
#define STATUS_OBJECT_NAME_INVALID ((NTSTATUS)0xC0000033L)
#define STATUS_OBJECT_NAME_NOT_FOUND ((NTSTATUS)0xC0000034L)
#define STATUS_OBJECT_NAME_COLLISION ((NTSTATUS)0xC0000035L)
#define STATUS_OBJECT_PATH_NOT_FOUND ((NTSTATUS)0xC000003AL)
#define STATUS_OBJECT_PATH_SYNTAX_BAD ((NTSTATUS)0xC000003BL)
#define STATUS_DATA_ERROR ((NTSTATUS)0xC000003EL)
#define STATUS_DELETE_PENDING ((NTSTATUS)0xC0000056L)
#define STATUS_INSUFFICIENT_RESOURCES ((NTSTATUS)0xC000009AL)
#define STATUS_DEVICE_DATA_ERROR ((NTSTATUS)0xC000009CL)
#define STATUS_DEVICE_NOT_CONNECTED ((NTSTATUS)0xC000009DL)
#define STATUS_DEVICE_POWER_FAILURE ((NTSTATUS)0xC000009EL)
#define STATUS_DEVICE_NOT_READY ((NTSTATUS)0xC00000A3L)
#define STATUS_IO_TIMEOUT ((NTSTATUS)0xC00000B5L)
#define STATUS_NOT_SUPPORTED ((NTSTATUS)0xC00000BBL)
#define STATUS_INTERNAL_ERROR ((NTSTATUS)0xC00000E5L)
#define STATUS_UNEXPECTED_IO_ERROR ((NTSTATUS)0xC00000E9L)
#define STATUS_INVALID_PARAMETER_1 ((NTSTATUS)0xC00000EFL)
#define STATUS_INVALID_PARAMETER_2 ((NTSTATUS)0xC00000F0L)
#define STATUS_INVALID_PARAMETER_3 ((NTSTATUS)0xC00000F1L)
#define STATUS_INVALID_PARAMETER_4 ((NTSTATUS)0xC00000F2L)
#define STATUS_CANCELLED ((NTSTATUS)0xC0000120L)
#define STATUS_CANNOT_DELETE ((NTSTATUS)0xC0000121L)
#define STATUS_KEY_DELETED ((NTSTATUS)0xC000017CL)
#define STATUS_INVALID_DEVICE_STATE ((NTSTATUS)0xC0000184L)
#define STATUS_INVALID_BUFFER_SIZE ((NTSTATUS)0xC0000206L)
#define STATUS_NOT_FOUND ((NTSTATUS)0xC0000225L)
#define STATUS_PROPSET_NOT_FOUND ((NTSTATUS)0xC0000230L)
#define STATUS_NO_MATCH ((NTSTATUS)0xC0000272L)
#define STATUS_DEVICE_REMOVED ((NTSTATUS)0xC00002B6L)

// ---- COM-style result codes ----------------------------------------------
#define SUCCEEDED(hr) (((HRESULT)(hr)) >= 0)
// HRESULTs follow the same sign rule. S_FALSE (1) counts as SUCCEEDED even though it reports a
// negative answer.
#define FAILED(hr) (((HRESULT)(hr)) < 0)
#define S_OK ((HRESULT)0x00000000L)
#define S_FALSE ((HRESULT)0x00000001L)
#define E_NOTIMPL ((HRESULT)0x80004001L)
#define E_NOINTERFACE ((HRESULT)0x80004002L)
#define E_POINTER ((HRESULT)0x80004003L)
#define E_FAIL ((HRESULT)0x80004005L)
#define E_PENDING ((HRESULT)0x8000000AL)
#define E_UNEXPECTED ((HRESULT)0x8000FFFFL)
#define E_OUTOFMEMORY ((HRESULT)0x8007000EL)
#define E_INVALIDARG ((HRESULT)0x80070057L)

// ---- memory and lists ----------------------------------------------------
#define RtlZeroMemory(d, n) std::memset((d), 0, (n))
#define RtlFillMemory(d, n, f) std::memset((d), (f), (n))
#define RtlCopyMemory(d, s, n) std::memcpy((d), (s), (n))
#define RtlMoveMemory(d, s, n) std::memmove((d), (s), (n))
#define RtlEqualMemory(a, b, n) (std::memcmp((a), (b), (n)) == 0)
// Returns the number of leading bytes that match, not an ordering. Comparing "abcx" with "abcy"
// over 4 bytes gives 3, and equal ranges give n.
inline SIZE_T RtlCompareMemory(const void* a, const void* b, SIZE_T n) {
    const UCHAR* x = static_cast<const UCHAR*>(a);
    const UCHAR* y = static_cast<const UCHAR*>(b);
    SIZE_T i = 0;
    while (i < n && x[i] == y[i])
        ++i;
    return i;
}

// Makes the head point at itself in both directions, which is the empty state IsListEmpty checks.
// A head must be set up this way before any other list call uses it.
inline void InitializeListHead(PLIST_ENTRY head) {
    head->Flink = head->Blink = head;
}
inline BOOLEAN IsListEmpty(const LIST_ENTRY* head) {
    return head->Flink == head;
}
// Unlinks the entry by joining its two neighbours; the entry's own links are left as they were.
// Returns TRUE when those neighbours are the same node, which means only the head remains and the
// list is now empty.
inline BOOLEAN RemoveEntryList(PLIST_ENTRY entry) {
    PLIST_ENTRY next = entry->Flink;
    PLIST_ENTRY prev = entry->Blink;
    prev->Flink = next;
    next->Blink = prev;
    return next == prev;
}
// Precondition: the list is not empty. On an empty list the head's Flink is the head itself, so
// the head is unlinked from itself, the list stays as it was and the head is returned.
inline PLIST_ENTRY RemoveHeadList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Flink;
    RemoveEntryList(entry);
    return entry;
}
inline PLIST_ENTRY RemoveTailList(PLIST_ENTRY head) {
    PLIST_ENTRY entry = head->Blink;
    RemoveEntryList(entry);
    return entry;
}
// Links the entry between the last element and the head. On an empty list the last element is the
// head, so the entry becomes both the head's Flink and its Blink.
inline void InsertTailList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY last = head->Blink;
    entry->Flink = head;
    entry->Blink = last;
    last->Flink = entry;
    head->Blink = entry;
}
inline void InsertHeadList(PLIST_ENTRY head, PLIST_ENTRY entry) {
    PLIST_ENTRY first = head->Flink;
    entry->Flink = first;
    entry->Blink = head;
    first->Blink = entry;
    head->Flink = entry;
}
// Last-in first-out push: the new entry becomes the head's Next.
inline void PushEntryList(PSINGLE_LIST_ENTRY head, PSINGLE_LIST_ENTRY entry) {
    entry->Next = head->Next;
    head->Next = entry;
}
// Returns null on an empty stack. Otherwise it unlinks and returns the top entry.
inline PSINGLE_LIST_ENTRY PopEntryList(PSINGLE_LIST_ENTRY head) {
    PSINGLE_LIST_ENTRY first = head->Next;
    if (first)
        head->Next = first->Next;
    return first;
}

// ---- interlocked operations (full barriers) ------------------------------
inline LONG InterlockedIncrement(LONG volatile* p) {
    // Every interlocked operation uses sequentially consistent ordering, so each acts as a full
    // barrier. Increment, Decrement and Add return the new value. ExchangeAdd, Or and And return
    // the value held before the change.
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* p) {
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* p, LONG v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchangeAdd(LONG volatile* p, LONG v) {
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAdd(LONG volatile* p, LONG v) {
    return __atomic_add_fetch(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedOr(LONG volatile* p, LONG v) {
    return __atomic_fetch_or(p, v, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedAnd(LONG volatile* p, LONG v) {
    return __atomic_fetch_and(p, v, __ATOMIC_SEQ_CST);
}
// Stores exchange only if *p equals comparand, and returns the value *p held before the call
// either way. On failure the builtin writes the current value into comparand; on success comparand
// already equals it. A caller detects success by comparing the result with its comparand.
inline LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* p) {
    return __atomic_add_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* p) {
    return __atomic_sub_fetch(p, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* p, LONGLONG v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchangeAdd64(LONGLONG volatile* p, LONGLONG v) {
    return __atomic_fetch_add(p, v, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* p, LONGLONG exchange, LONGLONG comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
// Pointer-sized forms of the same operations. The compare-exchange returns the prior pointer in
// the same way.
inline PVOID InterlockedExchangePointer(PVOID volatile* p, PVOID v) {
    return __atomic_exchange_n(p, v, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* p, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(p, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
// ---- reads and writes of words that other processors change ----------------
// The documented way to read a word that is written with interlocked
// operations (or with these writes) without a lock: one atomic access, with
// acquire or release ordering, or none (NoFence). BOOLEAN is a UCHAR here.
inline LONG ReadAcquire(LONG const volatile* p) {
    // Acquire load: later reads and writes are not moved before it. Data published before a
    // matching release write is therefore visible once the new value is seen.
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
// Relaxed load: still a single atomic read, but with no ordering against other memory accesses.
inline LONG ReadNoFence(LONG const volatile* p) {
    return __atomic_load_n(p, __ATOMIC_RELAXED);
}
inline ULONG ReadULongAcquire(ULONG const volatile* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline LONGLONG ReadAcquire64(LONGLONG const volatile* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
inline UCHAR ReadUCharAcquire(UCHAR const volatile* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
// Templated on the pointee type, so any T* field can be read without a cast to PVOID.
template <class T>
inline T* ReadPointerAcquire(T* const volatile* p) {
    return __atomic_load_n(p, __ATOMIC_ACQUIRE);
}
// Release store: earlier reads and writes complete before the new value becomes visible. It pairs
// with ReadAcquire on the reading side.
inline void WriteRelease(LONG volatile* p, LONG v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
// Relaxed store: atomic, but with no ordering.
inline void WriteNoFence(LONG volatile* p, LONG v) {
    __atomic_store_n(p, v, __ATOMIC_RELAXED);
}
inline void WriteULongRelease(ULONG volatile* p, ULONG v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
inline void WriteRelease64(LONGLONG volatile* p, LONGLONG v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
inline void WriteUCharRelease(UCHAR volatile* p, UCHAR v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
template <class T>
inline void WritePointerRelease(T* volatile* p, T* v) {
    __atomic_store_n(p, v, __ATOMIC_RELEASE);
}
// A sequentially consistent fence with no memory access of its own. MemoryBarrier is an alias for
// it.
inline void KeMemoryBarrier() {
    __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
#define MemoryBarrier() KeMemoryBarrier()
