// The first page pass and the catalogue readers over a hostile file image.
//
// An input of ten pages or more is the whole data file. A shorter one keeps a
// ten-page skeleton (zeros, with a boot page naming the version pair that its
// first byte picks) and supplies the pages from page 10 on, its last page
// possibly cut short. Bit 0x80 of the first byte asks for deleted records too,
// and the last byte picks the answer to the version question.
//
// The image is written to one file in a private temporary folder, because the
// engine lists the data file's folder for secondary files.
#include "catalog/column_layout.h"
#include "catalog/recovery_state.h"
#include "catalog/sql_recovery_tool.h"
#include "catalog/version_choice.h"
#include "io/page_layout.h"

#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

constexpr size_t kSkeletonPages = 10;
constexpr size_t kMaxInput = 64 * mdf::kPageSize;

// Known pairs of both catalogue layouts, and one pair no row knows (the
// version question is asked then).
constexpr uint16_t kVersionPairs[][2] = {
    {539, 539}, {611, 611}, {655, 655}, {661, 661}, {706, 706}, {869, 869}, {611, 539}, {1, 2},
};

void PutU16(std::vector<uint8_t>& b, size_t off, uint16_t v) {
    b[off] = uint8_t(v);
    b[off + 1] = uint8_t(v >> 8);
}

std::vector<uint8_t> FileImage(const uint8_t* data, size_t size) {
    if (size >= kSkeletonPages * mdf::kPageSize) return std::vector<uint8_t>(data, data + size);
    std::vector<uint8_t> image(kSkeletonPages * mdf::kPageSize, 0);
    const uint16_t* pair = kVersionPairs[data[0] % (sizeof kVersionPairs / sizeof kVersionPairs[0])];
    const size_t boot = size_t(mdf::kBootPageNumber) * mdf::kPageSize;
    image[boot + mdf::kOffHeaderVersion] = 1;
    image[boot + mdf::kOffPageType] = 13;
    PutU16(image, size_t(mdf::kBootOffDatabaseVersion), pair[0]);
    PutU16(image, size_t(mdf::kBootOffCreateVersion), pair[1]);
    image.insert(image.end(), data + 1, data + size);
    return image;
}

const QString& ImagePath() {
    static QTemporaryDir dir;
    static const QString path = dir.path() + QStringLiteral("/db.mdf");
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    const std::vector<uint8_t> image = FileImage(data, size);
    const QString& path = ImagePath();
    {
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
        if (f.write(reinterpret_cast<const char*>(image.data()), qint64(image.size())) != qint64(image.size()))
            return 0;
    }

    CRecoveryState* st = CRecoveryState::Instance();
    st->ResetDatabaseFields();
    st->StopRequested = 0;
    st->IncludeDeletedRecords = (data[0] & 0x80) ? 1 : 0;
    st->MdfPath = path;
    st->MdfFileName = QStringLiteral("db.mdf");
    st->MdfFolder = path.left(path.lastIndexOf(QLatin1Char('/')) + 1);

    CSqlRecoveryTool engine;
    const int entry = data[size - 1] % (kVersionChoiceCount + 2);
    QObject::connect(&engine, &CSqlRecoveryTool::serverion, &engine, [entry] {
        ApplyVersionChoice(entry);
        CRecoveryState::Instance()->SetGuiHandshake(1);
    }, Qt::DirectConnection);
    QObject::connect(&engine, &CSqlRecoveryTool::SHOW_PROGRESSBAR, &engine,
                     [](int, int) { CRecoveryState::Instance()->SetGuiHandshake(1); }, Qt::DirectConnection);
    QObject::connect(&engine, &CSqlRecoveryTool::showrecords, &engine, [](QList<QString>* row) {
        delete row;
        CRecoveryState::Instance()->SetGuiHandshake(1);
    }, Qt::DirectConnection);
    if (engine.OpenDataFile()) {
        engine.DetectFormatAndReadCatalog();
        ComputeColumnLayout(engine);
        engine.CloseDataFile();
    }
    engine.ReleaseEngineLists();
    st->ResetDatabaseFields();
    return 0;
}
