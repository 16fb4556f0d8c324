#pragma once
// Settings of the stand-in standard controls for tests.
namespace TS {
namespace fake {

// Makes every later LClipboard::Initialize throw its failed-result exception.
void SetClipboardInitializeFails(bool fails);

}  // namespace fake
}  // namespace TS
