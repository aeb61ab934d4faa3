// Index rows of the 7.0/2000 layout (sysindexes, system object 2): the page
// count and IAM chain of each table's heap or clustered index, and the
// name, clustering and key columns of its primary key.
#pragma once

class CSqlRecoveryTool;

void ReadIndexRows2000(CSqlRecoveryTool& engine);
