// The first page pass: every page header of every data file is read once and
// the data pages are sorted by the object they belong to, one page list per
// system object a catalogue reader needs, the rest into ScannedPageList when
// deleted records are wanted.
#pragma once

class CSqlRecoveryTool;

// 7.0/2000 layout. 1 when a data page was found, 0 when none was or the pass
// was stopped. Empties no list.
int ScanPages2000(CSqlRecoveryTool& engine);
// 2005+ layout; empties the lists it refills first. Same result as above.
int ScanPages2005(CSqlRecoveryTool& engine);
