#pragma once
// OD_ML: process-wide outlier and line filter for 16-bit frames.

// Frees every OD_ML buffer; afterwards the filter does nothing until the next set-up. Safe when
// nothing is set up.
void ReleaseOdml();
