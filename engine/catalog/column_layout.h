// Record positions of the columns that the catalogue rows did not place.
#pragma once

class CSqlRecoveryTool;

// Lays out every table whose first column has neither a physical position nor
// a layout ordinal: fixed-length columns get their offset in the fixed part,
// variable-length columns the one's complement of their index, bit columns a
// byte offset and a bit index. Tables already placed are left as they are.
void ComputeColumnLayout(CSqlRecoveryTool& engine);
