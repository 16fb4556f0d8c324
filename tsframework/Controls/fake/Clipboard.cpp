// Stand-in clipboard: holds its object; its initialisation fails when a test says so.
#include "Controls/Clipboard.h"
#include "Controls/fake/FakeControls.h"
#include "Exceptions/Exception.h"

namespace TS {
namespace {

// A process-wide switch read by every Initialize; it stays set until a test clears it.
bool g_InitializeFails = false;

}  // namespace

void fake::SetClipboardInitializeFails(bool fails) {
    g_InitializeFails = fails;
}

// Each call returns a fresh clipboard that is not yet initialised.
RCPtr<LClipboard> LClipboard::Create() {
    return RCPtr<LClipboard>(new LClipboard());
}

LClipboard::LClipboard() : m_Initialized(false) {}

LClipboard::~LClipboard() = default;

TSRESULT LClipboard::Initialize() {
    // Throws instead of returning a failed code, with the family's failed-result text for E_FAIL.
    if (g_InitializeFails)
        throw FailedResultException(ExceptionText("Failed Result", {ResultCodeToString(E_FAIL)},
                                                  "TS::LClipboard::Initialize", "System\\ClipBoard", 40));
    m_Initialized = true;
    return S_OK;
}

void LClipboard::SetContents(const ConstRCPtr<LRefCountedObject>& object) {
    // Replaces any earlier contents.
    m_Contents = object;
}

}  // namespace TS
