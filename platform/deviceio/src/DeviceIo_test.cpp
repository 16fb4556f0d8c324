// The door without the simulated machine in the process: kernel32 serves.
#include "deviceio/DeviceIo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(DeviceIo, WithoutTheMachineKernel32OpensControlsAndCloses) {
    ASSERT_EQ(GetModuleHandleW(L"SelkieMachine.dll"), nullptr);
    EXPECT_EQ(deviceio::OpenDevice("\\\\?\\no#such#device#{5c1a7e20-93b4-4d6f-a2e8-0b7d4c9f1e36}"),
              INVALID_HANDLE_VALUE);

    char folder[MAX_PATH];
    char file[MAX_PATH];
    ASSERT_NE(GetTempPathA(sizeof(folder), folder), 0u);
    ASSERT_NE(GetTempFileNameA(folder, "dio", 0, file), 0u);
    const HANDLE handle = deviceio::OpenDevice(file);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    // Opened without sharing: nobody else gets in meanwhile.
    EXPECT_EQ(deviceio::OpenDevice(file), INVALID_HANDLE_VALUE);
    unsigned char request[24] = {};
    unsigned char data[4] = {};
    DWORD returned = 7;
    // A file is no kernel-streaming filter: the request fails.
    EXPECT_FALSE(deviceio::DeviceControl(handle, 0x2F0003, request, sizeof(request), data, sizeof(data), &returned,
                                         deviceio::kProcessBits));
    EXPECT_EQ(returned, 0u);
    EXPECT_NE(deviceio::CloseDevice(handle), FALSE);
    EXPECT_FALSE(deviceio::DeviceControl(INVALID_HANDLE_VALUE, 0x2F0003, request, sizeof(request), data, sizeof(data),
                                         nullptr, deviceio::kProcessBits));
    DeleteFileA(file);
}

}  // namespace
