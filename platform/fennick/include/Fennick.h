#pragma once
// The settings library Fennick.dll (the project's stand-in for the maker's DLL):
// settings files of named values and arrays of texts, read and written through
// handles. C linkage, __cdecl, undecorated names (Fennick.def), in x86 and x64.
//
// - Texts are NUL-terminated UTF-8, paths included.
// - Every function but DoesNodeExist returns an int32 result: 0 on success, else
//   one of the FENNICK_ERROR codes. Outputs are written only on success (and the
//   needed size on FENNICK_ERROR_BUFFER_TOO_SMALL).
// - Text outputs take (buffer, size in bytes, needed): on success the text with its
//   terminator is copied and needed is its size; when it does not fit (or the
//   buffer is null) the result is FENNICK_ERROR_BUFFER_TOO_SMALL, needed is the
//   size with the terminator and the buffer is untouched. needed may be null.
// - Keys name a value or an array; "/" joins the names of a node path
//   ("Display/RendererType" lies in node "Display"; "" is the root node).
// - A file that does not exist yet opens empty. Every change is written to the
//   file at once (through a temporary file that replaces it), so nothing needs
//   WriteIniFile or CloseIniFile; a change the file cannot take is undone.
// - Opening a file that is open already shares its contents with the earlier handle.
// - A file that is no settings file (or larger than 16 MB) is moved aside and a fresh,
//   empty one is written in its place, so that nothing is lost and settings are saved
//   again. The three newest such files are kept, oldest first, as "<path>.damaged",
//   "<path>.damaged-2" and "<path>.damaged-3"; the oldest goes when a fourth comes.
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FENNICK_OK 0
#define FENNICK_ERROR_ARGUMENT (-1)          // a null or empty text, a negative size or count
#define FENNICK_ERROR_BUFFER_TOO_SMALL (-2)  // needed holds the size with the terminator
#define FENNICK_ERROR_NOT_FOUND (-3)         // no such value, array or node
#define FENNICK_ERROR_HANDLE (-4)            // not an open file
#define FENNICK_ERROR_INDEX (-5)             // outside the array or the node's names
#define FENNICK_ERROR_NOT_A_NUMBER (-6)      // the value is no 32-bit decimal integer
#define FENNICK_ERROR_FILE (-7)              // the file could not be read or written
#define FENNICK_ERROR_FORMAT (-8)            // no settings file, and it cannot be moved aside: left alone
#define FENNICK_ERROR_INTERNAL (-9)          // out of memory

// Opens a settings file; the version and product name go into its first line.
int32_t __cdecl OpenIniFile(const char* path, const char* settingsVersion, const char* productName, int32_t* handle);
// Writes the file again.
int32_t __cdecl WriteIniFile(int32_t handle);
// Closes the handle; a nonzero write writes the file first (and keeps the handle when that fails).
int32_t __cdecl CloseIniFile(int32_t handle, int32_t write);
// 1 when a value, an array or a node of that path exists; the root always does.
uint8_t __cdecl DoesNodeExist(int32_t handle, const char* nodePath);

// defaultValue is what a caller keeps on a failure; the library does not store it.
int32_t __cdecl GetIniValueInt(int32_t handle, const char* key, int32_t defaultValue, int32_t* value);
int32_t __cdecl SetIniValueInt(int32_t handle, const char* key, int32_t value);
int32_t __cdecl GetIniValueStr(int32_t handle, const char* key, const char* defaultValue, char* buffer,
                               int32_t bufferSize, int32_t* needed);
int32_t __cdecl SetIniValueStr(int32_t handle, const char* key, const char* value);

// The names directly below a node, in the order they first appear in the file.
int32_t __cdecl GetKeyCount(int32_t handle, const char* nodePath, int32_t* count);
int32_t __cdecl GetKeyNameAt(int32_t handle, const char* nodePath, int32_t index, char* buffer, int32_t bufferSize,
                             int32_t* needed);

// Arrays of texts. SetArrayCount creates the array (replacing a value of that key)
// and pads it with empty texts; SetArrayItemAt sets an item or, at the count, appends one.
int32_t __cdecl GetArrayCount(int32_t handle, const char* key, int32_t* count);
int32_t __cdecl SetArrayCount(int32_t handle, const char* key, int32_t count);
int32_t __cdecl GetArrayItemAt(int32_t handle, const char* key, int32_t index, char* buffer, int32_t bufferSize,
                               int32_t* needed);
int32_t __cdecl SetArrayItemAt(int32_t handle, const char* key, int32_t index, const char* value);
int32_t __cdecl RemoveArrayItemAt(int32_t handle, const char* key, int32_t index);

#ifdef __cplusplus
}
#endif
