// Stand-in until the 2005+ catalogue reader lands; replaced by its owner.
#include "sql_recovery_tool.h"

int CSqlRecoveryTool::ReadCatalog2005() { return 0; }
