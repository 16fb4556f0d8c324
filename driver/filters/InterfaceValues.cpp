/*
 * Opens the registry key of the factory's device interface for writing and stores a fixed class
 * identifier under "CLSID". Only if that write succeeds does it store the name under
 * "FriendlyName". The key is closed on every path that opened it.
 */
#include "filters/InterfaceValues.h"

void WriteFilterInterfaceValues(PKSFILTERFACTORY factory, const WCHAR* name) {
    PUNICODE_STRING link = KsFilterFactoryGetSymbolicLink(factory);
    HANDLE key = nullptr;
    if (link == nullptr || !NT_SUCCESS(IoOpenDeviceInterfaceRegistryKey(link, KEY_WRITE, &key))) {
        return;
    }
    static const WCHAR kClsid[] = u"{17CCA71B-ECD7-11D0-B908-00A0C9223196}";
    UNICODE_STRING clsidName = RTL_CONSTANT_STRING(u"CLSID");
    if (NT_SUCCESS(ZwSetValueKey(key, &clsidName, 0, REG_SZ, const_cast<WCHAR*>(kClsid), sizeof(kClsid)))) {
        ULONG length = 0;
        // Counts characters up to the NUL so that the stored size includes the terminator; "Out 1"
        // gives (5 + 1) * 2 = 12 bytes.
        while (name[length] != 0) {
            ++length;
        }
        UNICODE_STRING friendlyName = RTL_CONSTANT_STRING(u"FriendlyName");
        ZwSetValueKey(key, &friendlyName, 0, REG_SZ, const_cast<WCHAR*>(name), (length + 1) * sizeof(WCHAR));
    }
    ZwClose(key);
}
