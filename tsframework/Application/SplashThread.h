#pragma once
// The splash window with its progress bar, on a thread of its own, shown while the
// program starts when there is a splash image.
//
// Least form: the operations the start-up calls, which show nothing yet. The
// program ships no splash image, so the start-up never makes one.
#include <cstdint>

#include "ObjectBase/RCPtr.h"

namespace TS {

class LBitmap;

class SplashThread {
public:
    SplashThread() = default;
    SplashThread(const SplashThread&) = delete;
    SplashThread& operator=(const SplashThread&) = delete;

    void SetImage(const ConstRCPtr<LBitmap>& bitmap);
    void Start();
    void SetProgress(int32_t position);
    void AnimateProgress(int32_t start, int32_t end, int32_t seconds);
    void Stop();
};

}  // namespace TS
