#pragma once
// OLE start-up of the application (see afxwin.h for the rest of the layer).
#include "afxwin.h"

// Starts OLE on the calling thread (OleInitialize); AfxWinTerm ends it. FALSE when
// OLE cannot start here, for instance on a thread already in the multithreaded
// apartment. A second call after a success is TRUE and changes nothing.
BOOL AfxOleInit();
