#include "version_choice.h"

#include "recovery_state.h"

namespace {

// L2005, L2000, 2008+, 2012+, upgraded, chose 2005+, 515 layout, torn, pair.
const CVersionChoice kEntries[kVersionChoiceCount] = {
    {1, 0, 1, 0, 0, 0, 0, 1, 1, 515, 515},  // SQL Server 7.0
    {2, 0, 1, 0, 0, 0, 0, 0, 1, 539, 539},  // SQL Server 2000
    {3, 1, 0, 0, 0, 0, 1, 0, 0, 611, 611},  // SQL Server 2005
    {4, 1, 0, 1, 0, 0, 1, 0, 0, 655, 655},  // SQL Server 2008 or 2008 R2
    {5, 1, 0, 1, 1, 0, 1, 0, 0, 705, 705},  // SQL Server 2012 to 2019
    {6, 1, 0, 0, 0, 1, 1, 0, 1, 611, 539},  // created on 2000, converted to 2005
    {7, 1, 0, 1, 0, 1, 1, 0, 1, 655, 539},  // created on 2000, converted to 2008
    {8, 1, 0, 1, 1, 1, 1, 0, 1, 705, 539},  // created on 2000, converted to 2012 to 2019
    {9, 1, 0, 1, 0, 0, 1, 0, 0, 655, 611},  // created on 2005, converted to 2008
};

}  // namespace

const CVersionChoice* VersionChoiceEntry(int entry) {
    if (entry < 1 || entry > kVersionChoiceCount) return nullptr;
    return &kEntries[entry - 1];
}

bool ApplyVersionChoice(int entry) {
    const CVersionChoice* e = VersionChoiceEntry(entry);
    if (!e) return false;
    CRecoveryState* st = CRecoveryState::Instance();
    st->CatalogLayout2005 = e->CatalogLayout2005;
    st->CatalogLayout2000 = e->CatalogLayout2000;
    st->Layout2008Plus = e->Layout2008Plus;
    st->Layout2012Plus = e->Layout2012Plus;
    st->UpgradedFrom2000 = e->UpgradedFrom2000;
    st->UserChose2005Plus = e->UserChose2005Plus;
    st->Version515Layout = e->Version515Layout;
    st->TornPageRepair = e->TornPageRepair;
    st->DatabaseVersion = e->DatabaseVersion;
    st->CreateVersion = e->CreateVersion;
    return true;
}
