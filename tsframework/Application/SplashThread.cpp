/*
 * Gives SplashThread empty bodies: each call returns at once, and no thread or window is made.
 */
#include "Application/SplashThread.h"

#include "Utilities/Graphics/Bitmap.h"

namespace TS {

void SplashThread::SetImage(const ConstRCPtr<LBitmap>&) {}

void SplashThread::Start() {}

void SplashThread::SetProgress(int32_t) {}

void SplashThread::AnimateProgress(int32_t, int32_t, int32_t) {}

void SplashThread::Stop() {}

}  // namespace TS
