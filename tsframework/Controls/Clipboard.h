#pragma once
// The application's clipboard service: handles the edit requests (cut, copy, paste,
// delete) and holds the object put on the clipboard.
//
// Declared interface of the standard controls' clipboard, with what the
// application core calls; until the standard controls land, a stand-in implements
// it (fake/).
#include "Exceptions/ResultCodes.h"
#include "ObjectBase/RCPtr.h"
#include "ObjectBase/RefCountedObject.h"

namespace TS {

class LClipboard : public virtual LRefCountedObject {
public:
    static RCPtr<LClipboard> Create();

    // Registers the edit-request handlers; a failed registration throws the
    // framework's failed-result exception.
    TSRESULT Initialize();
    // With no object, drops the one held (the system destroyed the clipboard's contents).
    void SetContents(const ConstRCPtr<LRefCountedObject>& object);

    const ConstRCPtr<LRefCountedObject>& GetContents() const { return m_Contents; }
    bool IsInitialized() const { return m_Initialized; }

protected:
    LClipboard();
    ~LClipboard() override;

private:
    ConstRCPtr<LRefCountedObject> m_Contents;
    bool m_Initialized;
};

}  // namespace TS
