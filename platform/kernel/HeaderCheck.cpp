// Compiles the whole kernel API once, on its own.
#include <ntstrsafe.h>
#include <wdm.h>
#include <kernel/Machine.h>
