// Stand-in until the 7.0/2000 catalogue reader lands; replaced by its owner.
#include "sql_recovery_tool.h"

int CSqlRecoveryTool::ReadCatalog2000() { return 0; }
