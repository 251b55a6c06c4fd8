// The console's process-wide values (GUI thread only).
#include "vorantis.h"

// Defines the shared settings and board state with their start values; no driver handle exists
// until other code sets ioctlDesc.
int advSettings = 0;
int timerTime = 1000;
int MaintimerTime = 6000;
int currentAdapter = 0;
dai_hdl_t *ioctlDesc = nullptr;
bool DaiOpenSuccess = false;
bool BoardIsThere[ATM_MAX_ADAPTERS];
RWCString dlgTitle;
zFontSpec tblFontSpec;
int ApiDbgCB = 0, SignallingDbgCB = 0, IlmiDbgCB = 0;
char brovak_driver_revision[40];
