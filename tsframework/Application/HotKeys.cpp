#include "Application/HotKeys.h"

namespace TS {

LGlobalHotKeyManager::LGlobalHotKeyManager(const ConstRCPtr<LNotificationReceiver>& receiver) : m_Receiver(receiver) {}

LGlobalHotKeyManager::~LGlobalHotKeyManager() = default;

int32_t LGlobalHotKeyManager::HandleKey(const KeyCode&) {
    return 1;
}

}  // namespace TS
