#pragma once
// The class the application class derives from: LApplicationBase<LApplication>
// binds the framework application to Windows, MFC and the settings library. Its work
// does not depend on the application class and lives in LApplicationBaseWin.
#include "Application/ApplicationBaseWin.h"

namespace TS {

template <class TApplication>
class LApplicationBase : public LApplicationBaseWin {
protected:
    LApplicationBase(const RCPtr<LControlFactory>& controlFactory, const RCPtr<LStringTable>& frameworkStringTable,
                     const StringT<wchar_t, char>& commandLine)
        : LApplicationBaseWin(controlFactory, frameworkStringTable, commandLine) {}
};

}  // namespace TS
