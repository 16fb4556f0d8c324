// The kernel API of the user-mode machine that the driver runs on.
#pragma once

#include "kernel/ntdef.h"
#include "kernel/ke.h"
#include "kernel/ex.h"
#include "kernel/rtl.h"
#include "kernel/io.h"
#include "kernel/mm.h"
