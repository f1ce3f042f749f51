#pragma once
// Grid removal: process-wide suppression of the anti-scatter grid pattern.

// Destroys the transform plans and frees every grid-removal buffer; clears the ready and
// detection-done flags. Safe when nothing is set up.
void ReleaseGridRemoval();
