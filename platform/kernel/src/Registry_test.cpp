/*
 * Exercises the simulated registry calls in the kernel fixture. Keys are seeded through kernel::
 * helpers, opened or created with ZwOpenKey and ZwCreateKey, and read back with ZwQueryValueKey,
 * ZwEnumerateKey, RtlQueryRegistryValues and RtlWriteRegistryValue. The fixture's Open helper
 * opens an absolute path case-insensitively and checks the status in one step. The tests cover
 * buffer-size statuses, case-insensitive names, missing keys and values, access masks, enumeration
 * order, leaked and double-closed handles, and each shape of direct-mode target.
 */
#include <kernel/KernelFixture.h>

namespace {

const char16_t kKey[] = u"\\Registry\\Machine\\Software\\Vendor\\Drivers";

class Registry : public kernel::KernelFixture {
protected:
    // Expects the open to return `expected` (success by default) and returns the handle ZwOpenKey
    // left, which stays null when the open fails; the caller closes a successful one.
    HANDLE Open(const char16_t* path, ACCESS_MASK access, NTSTATUS expected = STATUS_SUCCESS) {
        UNICODE_STRING name;
        RtlInitUnicodeString(&name, path);
        OBJECT_ATTRIBUTES attributes;
        InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
        HANDLE key = nullptr;
        EXPECT_EQ(ZwOpenKey(&key, access, &attributes), expected);
        return key;
    }
};

// One row of the size table: for an information class and a buffer length, the status and the full
// size ZwQueryValueKey must report. A length below the class's fixed header gives
// STATUS_BUFFER_TOO_SMALL, a length that holds the header but not the name and data gives
// STATUS_BUFFER_OVERFLOW, and the rows expect the full size in the result either way.
struct SizeCase {
    KEY_VALUE_INFORMATION_CLASS infoClass;
    ULONG length;
    NTSTATUS status;
    ULONG resultLength;
};

// Value "Delay" (10 bytes of name) holding a REG_DWORD.
const SizeCase kSizeCases[] = {
    {KeyValueFullInformation, 0, STATUS_BUFFER_TOO_SMALL, 36},
    {KeyValueFullInformation, 19, STATUS_BUFFER_TOO_SMALL, 36},
    {KeyValueFullInformation, 20, STATUS_BUFFER_OVERFLOW, 36},
    {KeyValueFullInformation, 35, STATUS_BUFFER_OVERFLOW, 36},
    {KeyValueFullInformation, 36, STATUS_SUCCESS, 36},
    {KeyValuePartialInformation, 0, STATUS_BUFFER_TOO_SMALL, 16},
    {KeyValuePartialInformation, 12, STATUS_BUFFER_OVERFLOW, 16},
    {KeyValuePartialInformation, 16, STATUS_SUCCESS, 16},
    {KeyValueBasicInformation, 11, STATUS_BUFFER_TOO_SMALL, 22},
    {KeyValueBasicInformation, 64, STATUS_SUCCESS, 22},
};

TEST_F(Registry, ValueQueriesFollowTheSizeRules) {
    kernel::SetRegistryDword(kKey, u"Delay", 7);
    HANDLE key = Open(kKey, KEY_READ);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Delay");
    // Worked from the rows: the full class has a 20-byte fixed part, so 19 is too small and 20
    // through 35 overflow; 36 is 20 + 10 name bytes + 4 data bytes + 2 bytes of padding before the
    // data. The partial class needs a 12-byte header plus 4 data bytes = 16, and the basic class a
    // 12-byte header plus the 10-byte name = 22.
    for (const SizeCase& c : kSizeCases) {
        // A fresh 8-aligned buffer larger than any tested length; the call is held to c.length,
        // not to the buffer's size.
        alignas(8) UCHAR buffer[64];
        // Zeroed so that a call leaving the result length unset fails the check below instead of
        // passing on a stale value.
        ULONG result = 0;
        EXPECT_EQ(ZwQueryValueKey(key, &name, c.infoClass, buffer, c.length, &result), c.status)
            << "class " << c.infoClass << " length " << c.length;
        EXPECT_EQ(result, c.resultLength) << "class " << c.infoClass << " length " << c.length;
    }
    alignas(8) UCHAR buffer[64];
    ULONG result;
    // A full query into the whole buffer, to check the fields that the table rows only sized.
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    auto* full = reinterpret_cast<PKEY_VALUE_FULL_INFORMATION>(buffer);
    EXPECT_EQ(full->Type, ULONG(REG_DWORD));
    EXPECT_EQ(full->DataLength, 4u);
    EXPECT_EQ(full->NameLength, 10u);
    ULONG value;
    // DataOffset counts from the start of the buffer; memcpy reads the DWORD without relying on
    // that offset's alignment.
    std::memcpy(&value, buffer + full->DataOffset, 4);
    EXPECT_EQ(value, 7u);
    // Twenty bytes hold exactly the fixed part of the full structure, so the call overflows after
    // writing the header.
    ASSERT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, buffer, 20, &result), STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(full->DataLength, 4u) << "the fixed part is filled in on overflow";
    ZwClose(key);
}

TEST_F(Registry, NamesAreCaseInsensitive) {
    kernel::SetRegistryDword(kKey, u"ExpectedDelay", 5);
    // Both the key path and the value name differ in case from how they were stored. The
    // zero-length probe answers STATUS_BUFFER_TOO_SMALL rather than STATUS_OBJECT_NAME_NOT_FOUND,
    // which shows the value was found.
    HANDLE key = Open(u"\\REGISTRY\\MACHINE\\SOFTWARE\\vendor\\DRIVERS", KEY_READ);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"expecteddelay");
    ULONG result;
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &result), STATUS_BUFFER_TOO_SMALL);
    ZwClose(key);
}

TEST_F(Registry, MissingKeysAndValuesAreNotFound) {
    // The returned handle is not kept: a failed open leaves it null, so there is nothing to close.
    Open(u"\\Registry\\Machine\\Software\\Nobody", KEY_READ, STATUS_OBJECT_NAME_NOT_FOUND);
    kernel::CreateRegistryKey(kKey);
    HANDLE key = Open(kKey, KEY_READ);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Absent");
    ULONG result;
    // A missing value is reported as not found even with a null buffer and zero length.
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValueFullInformation, nullptr, 0, &result), STATUS_OBJECT_NAME_NOT_FOUND);
    ZwClose(key);
}

TEST_F(Registry, CreateKeyCreatesOnlyTheLastComponent) {
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"\\Registry\\Machine\\Software\\Wow6432Node\\Vendor\\Audio");
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    HANDLE key;
    ULONG disposition;
    // The parent Wow6432Node\Vendor does not exist yet, so the create fails instead of building
    // the keys in between.
    EXPECT_EQ(ZwCreateKey(&key, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition),
              STATUS_OBJECT_NAME_NOT_FOUND);
    kernel::CreateRegistryKey(u"\\Registry\\Machine\\Software\\Wow6432Node\\Vendor");
    ASSERT_EQ(ZwCreateKey(&key, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition),
              STATUS_SUCCESS);
    // Only the Audio key is new, and the disposition tells a created key from an opened one.
    EXPECT_EQ(disposition, ULONG(REG_CREATED_NEW_KEY));
    ULONG value = 9;
    UNICODE_STRING valueName;
    RtlInitUnicodeString(&valueName, u"Delay");
    EXPECT_EQ(ZwSetValueKey(key, &valueName, 0, REG_DWORD, &value, sizeof value), STATUS_SUCCESS);
    ZwClose(key);
    ASSERT_EQ(ZwCreateKey(&key, KEY_SET_VALUE, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, &disposition),
              STATUS_SUCCESS);
    // Creating the same path again opens the existing key.
    EXPECT_EQ(disposition, ULONG(REG_OPENED_EXISTING_KEY));
    ZwClose(key);
    ULONG type;
    std::vector<UCHAR> data;
    // Reading the value back under an upper-case name shows that value lookup ignores case; the
    // DWORD 9 comes back as its four bytes, low byte first.
    ASSERT_TRUE(
        kernel::GetRegistryValue(u"\\Registry\\Machine\\Software\\Wow6432Node\\Vendor\\Audio", u"DELAY", &type, &data));
    EXPECT_EQ(type, ULONG(REG_DWORD));
    EXPECT_EQ(data, (std::vector<UCHAR>{9, 0, 0, 0}));
}

TEST_F(Registry, HandlesGrantOnlyTheAccessAskedFor) {
    kernel::SetRegistryDword(kKey, u"Delay", 1);
    HANDLE key = Open(kKey, KEY_SET_VALUE);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, u"Delay");
    ULONG result;
    // The handle holds only KEY_SET_VALUE, so the query is refused for access before the
    // zero-length buffer matters.
    EXPECT_EQ(ZwQueryValueKey(key, &name, KeyValuePartialInformation, nullptr, 0, &result), STATUS_ACCESS_DENIED);
    ZwClose(key);
}

TEST_F(Registry, SubkeysEnumerateInOrderUntilNoMoreEntries) {
    kernel::CreateRegistryKey(std::u16string(kKey) + u"\\First");
    kernel::CreateRegistryKey(std::u16string(kKey) + u"\\Second");
    HANDLE key = Open(kKey, KEY_READ);
    alignas(8) UCHAR buffer[128];
    ULONG result;
    // Index 1 names the second subkey created.
    ASSERT_EQ(ZwEnumerateKey(key, 1, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_SUCCESS);
    auto* info = reinterpret_cast<PKEY_BASIC_INFORMATION>(buffer);
    EXPECT_EQ(std::u16string(info->Name, info->NameLength / 2), u"Second");
    // Ten bytes are below the 16-byte fixed part of KEY_BASIC_INFORMATION, so the call fails
    // outright. The reported size is that header plus the 10 name bytes of index 0, First.
    EXPECT_EQ(ZwEnumerateKey(key, 0, KeyBasicInformation, buffer, 10, &result), STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(result, 16u + 10u);
    // Index 2 is one past the two subkeys.
    EXPECT_EQ(ZwEnumerateKey(key, 2, KeyBasicInformation, buffer, sizeof buffer, &result), STATUS_NO_MORE_ENTRIES);
    ZwClose(key);
}

TEST_F(Registry, OpenHandlesAreReportedAndBadHandlesFail) {
    kernel::CreateRegistryKey(kKey);
    HANDLE key = Open(kKey, KEY_READ);
    // The fixture's problem list names a key handle while it is still open.
    EXPECT_NE(kernel::Problems().find("registry key handle still open"), std::string::npos);
    ZwClose(key);
    // Closing a handle that is already closed raises KernelFault instead of returning a status.
    EXPECT_THROW(ZwClose(key), kernel::KernelFault);
}

TEST_F(Registry, QueryRegistryValuesDirectModeFillsEachKindOfTarget) {
    const char16_t text[] = u"USB\\VID_2E9B&PID_0A47";
    kernel::SetRegistryValue(kKey, u"Device", REG_SZ, text, sizeof text);
    kernel::SetRegistryDword(kKey, u"Count", 3);
    UCHAR format[20];
    for (int i = 0; i < 20; ++i)
        format[i] = UCHAR(i);
    kernel::SetRegistryValue(kKey, u"Format", REG_BINARY, format, sizeof format);

    WCHAR stringBuffer[64];
    // Length 0 and MaximumLength of 128 bytes over a caller buffer, so the direct store copies
    // into it instead of allocating.
    UNICODE_STRING device{0, sizeof stringBuffer, stringBuffer};
    ULONG count = 0;
    // For binary data longer than four bytes, the target's first LONG gives its size; a positive
    // 64 asks for a length-and-type header before the data.
    alignas(4) UCHAR withHeader[64] = {};
    LONG size = 64;
    std::memcpy(withHeader, &size, 4);
    alignas(4) UCHAR dataOnly[32] = {};
    // A negative size asks for a data-only buffer, here 32 bytes.
    size = -32;
    std::memcpy(dataOnly, &size, 4);
    // Four entries are filled; the fifth stays zeroed, with no routine and no name, and ends the
    // table.
    RTL_QUERY_REGISTRY_TABLE table[5] = {};
    std::u16string names[] = {u"Device", u"Count", u"Format", u"Format"};
    void* targets[] = {&device, &count, withHeader, dataOnly};
    for (int i = 0; i < 4; ++i) {
        table[i].Flags = RTL_QUERY_REGISTRY_DIRECT | RTL_QUERY_REGISTRY_REQUIRED;
        table[i].Name = names[i].data();
        table[i].EntryContext = targets[i];
    }
    ASSERT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey, table, nullptr, nullptr), STATUS_SUCCESS);
    // The stored string's trailing NUL is not counted in Length, so the result matches the text up
    // to its terminator.
    EXPECT_EQ(std::u16string(device.Buffer, device.Length / 2), std::u16string(text));
    EXPECT_EQ(count, 3u);
    ULONG length, type;
    std::memcpy(&length, withHeader, 4);
    std::memcpy(&type, withHeader + 4, 4);
    EXPECT_EQ(length, 20u);
    EXPECT_EQ(type, ULONG(REG_BINARY));
    EXPECT_EQ(0, std::memcmp(withHeader + 8, format, 20));
    EXPECT_EQ(0, std::memcmp(dataOnly, format, 20));

    // A positive size of 16 cannot hold 8 header bytes plus 20 data bytes (28), so the query
    // fails.
    UCHAR small[16] = {};
    size = 16;
    std::memcpy(small, &size, 4);
    RTL_QUERY_REGISTRY_TABLE tooSmall[2] = {};
    tooSmall[0] = table[2];
    tooSmall[0].EntryContext = small;
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey, tooSmall, nullptr, nullptr), STATUS_BUFFER_TOO_SMALL);

    // This entry is required and direct but names a value that does not exist, so the call fails
    // instead of applying a default.
    RTL_QUERY_REGISTRY_TABLE missing[2] = {};
    missing[0] = table[1];
    std::u16string absent = u"Absent";
    missing[0].Name = absent.data();
    EXPECT_EQ(RtlQueryRegistryValues(RTL_REGISTRY_ABSOLUTE, kKey, missing, nullptr, nullptr),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST_F(Registry, WriteRegistryValueNeedsAnExistingKey) {
    ULONG value = 4;
    // RtlWriteRegistryValue opens the key and does not create it.
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKey, u"Delay", REG_DWORD, &value, 4),
              STATUS_OBJECT_NAME_NOT_FOUND);
    kernel::CreateRegistryKey(kKey);
    EXPECT_EQ(RtlWriteRegistryValue(RTL_REGISTRY_ABSOLUTE, kKey, u"Delay", REG_DWORD, &value, 4), STATUS_SUCCESS);
    std::vector<UCHAR> data;
    ASSERT_TRUE(kernel::GetRegistryValue(kKey, u"delay", nullptr, &data));
    EXPECT_EQ(data.size(), 4u);
}

}  // namespace
