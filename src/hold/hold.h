// The optional pause between the journal write that announces a risky step
// and the step itself, while a hold file exists.
#pragma once

// While "$OV_BUNDLE_PIVOT_HOLD/<step>" exists, waits in 50 ms pauses, at most
// 6000 of them; then writes a notice and returns.  Never fails.
void hold_if_requested(const char* step);
