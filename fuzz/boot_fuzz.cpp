// Boot page and format detection over a hostile file image.
//
// The input is the file from the boot page on (page 9 starts at its first
// byte); the pages before it are zeros, and a short input is a truncated
// file. The image lives in an anonymous in-memory file, so each run costs no
// disk I/O. The last input byte picks the answer to the version question.
#include "catalog/recovery_state.h"
#include "catalog/sql_recovery_tool.h"
#include "catalog/version_choice.h"
#include "io/page_layout.h"
#include "values/collation_names.h"

#include <QString>

#include <cstdint>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

// Large enough for the boot page and a few pages beyond it.
constexpr size_t kMaxInput = 16 * mdf::kPageSize;

bool WriteAll(int fd, const uint8_t* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > kMaxInput) return 0;
    const int fd = ::memfd_create("boot_fuzz", MFD_CLOEXEC);
    if (fd < 0) return 0;
    std::vector<uint8_t> image(size_t(mdf::kBootPageNumber * mdf::kPageSize) + size, 0);
    if (size) std::memcpy(image.data() + mdf::kBootPageNumber * mdf::kPageSize, data, size);
    if (size == 0) image.clear();
    if (!WriteAll(fd, image.data(), image.size())) {
        ::close(fd);
        return 0;
    }
    const QString path = QStringLiteral("/proc/self/fd/%1").arg(fd);

    CRecoveryState* st = CRecoveryState::Instance();
    st->StopRequested = 0;
    CSqlRecoveryTool::DetectVersionAndCollation(path);
    if (size >= 4) CollationNameById(uint32_t(data[0]) | (uint32_t(data[1]) << 8) |
                                     (uint32_t(data[2]) << 16) | (uint32_t(data[3]) << 24));

    {
        CSqlRecoveryTool engine;
        const int entry = size ? data[size - 1] % (kVersionChoiceCount + 2) : 0;
        QObject::connect(&engine, &CSqlRecoveryTool::serverion, &engine, [entry] {
            CRecoveryState::Instance()->SetGuiHandshake(ApplyVersionChoice(entry) ? 1 : 2);
        }, Qt::DirectConnection);
        QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                         [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); },
                         Qt::DirectConnection);
        QObject::connect(&engine, &CSqlRecoveryTool::showrecords, &engine, [](QList<QString>* row) {
            delete row;
            CRecoveryState::Instance()->SetGuiHandshake(1);
        }, Qt::DirectConnection);
        st->MdfPath = path;
        st->MdfFolder = QStringLiteral("/proc/self/fd/");
        st->MdfFileName = QString::number(fd);
        if (engine.OpenDataFile()) {
            st->CatalogLayout2005 = st->CatalogLayout2000 = st->Layout2008Plus = st->Layout2012Plus = 0;
            st->UpgradedFrom2000 = st->UserChose2005Plus = 0;
            engine.DetectFormatAndReadCatalog();
            engine.CloseDataFile();
        }
        engine.ReleaseEngineLists();
    }
    ::close(fd);
    return 0;
}
