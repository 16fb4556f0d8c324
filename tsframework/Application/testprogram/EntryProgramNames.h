// The entry test program's names, shared by its version resource and its tests.
#pragma once
#define ENTRY_PROGRAM_COMPANY "Selkie Entry Test Maker"
#define ENTRY_PROGRAM_PRODUCT "SelkieEntryTest"
// The name that the scripted skin document gives the application.
#define ENTRY_PROGRAM_SKIN_APPLICATION "SelkieEntrySkin"
