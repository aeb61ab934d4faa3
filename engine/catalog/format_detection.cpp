// Stand-in until the boot-page reader lands; replaced by its owner.
#include "sql_recovery_tool.h"

int CSqlRecoveryTool::DetectVersionAndCollation(const QString&) { return 0; }
int CSqlRecoveryTool::DetectFormatAndReadCatalog() { return 0; }
