/*
 * Tests CollectDatabaseFiles, which runs after the MDF has been opened and fills engine.DataFiles
 * with that database's data files, the MDF first. Each test writes files into a temporary folder.
 * Page 0 of each file is a header page carrying a 16-byte identity, a file id and a kind. The test
 * then selects db.mdf, opens it with OpenDataFile, and collects. The expected lists show which
 * files are admitted: those with the MDF's identity, an id not taken by another file, and a
 * readable header record. They must be regular files in the folder, and the log file is left out.
 * Each admitted file is also opened in PageSource under its id.
 */
#include "catalog/data_files.h"
#include "catalog_base_harness.h"
#include "support/page_builder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using catalog_test::EngineHarness;
using catalog_test::SelectDatabase;
using testing_support::BuildRecord;
using testing_support::FileBuilder;
using testing_support::PageBuilder;
using testing_support::RecordParts;

namespace {

// Builds a 16-byte identity of consecutive byte values: seed 1 gives 1 to 16 and seed 9 gives 9 to
// 24. Different seeds therefore stand for different databases.
std::vector<uint8_t> Identity(uint8_t seed) {
    std::vector<uint8_t> id(16);
    for (int i = 0; i < 16; ++i) id[size_t(i)] = uint8_t(seed + i);
    return id;
}

// Page 0 of a data file: object 99 with one header record carrying the
// database identity, the file id and the file kind in its variable part.
std::vector<uint8_t> FileHeaderPage(const std::vector<uint8_t>& identity, uint16_t fileId, uint16_t kind,
                                    uint8_t statusA = 0x30) {
    // The variable part is the identity followed by the file id and then the kind, each as two
    // little-endian bytes, 20 bytes in all. For example, file id 3 appends the bytes 3 and 0.
    std::vector<uint8_t> tail = identity;
    tail.push_back(uint8_t(fileId));
    tail.push_back(uint8_t(fileId >> 8));
    tail.push_back(uint8_t(kind));
    tail.push_back(uint8_t(kind >> 8));
    RecordParts parts;
    // The status byte defaults to 0x30. ghost.ndf passes another value, and the expected list
    // shows that such a file is left out.
    parts.statusA = statusA;
    parts.fixed = {0, 0, 0, 0};
    parts.columnCount = 3;
    parts.nullBitmap = {0};
    parts.variable = {tail};
    // The page belongs to object 99 and holds exactly one record.
    PageBuilder page(15, 99);
    page.addRecord(BuildRecord(parts));
    return page.data();
}

// Writes a file of `pages` pages, 4 by default, with page 0 replaced by the given header page. The
// MDF of the first test uses 8 pages so that its size can be checked.
void WriteDataFile(const QString& path, const std::vector<uint8_t>& page0, int64_t pages = 4) {
    FileBuilder fb(pages);
    fb.setPage(0, page0);
    ASSERT_TRUE(fb.write(path));
}

QStringList Names(const QList<CDbFileInfo>& files) {
    QStringList out;
    // Each file becomes "name:id:kind", so whole lists can be compared as strings.
    for (const CDbFileInfo& f : files) out << QString("%1:%2:%3").arg(f.FileName).arg(f.FileId).arg(f.FileKind);
    return out;
}

}  // namespace

// Of all these candidates only db2.ndf and kind0.ndf join the MDF. The others are excluded for
// these reasons: the .LDF file, a different identity, a second claim to id 1, the id 2, the ghost
// status, an empty file, and a folder.
TEST(CollectDatabaseFiles, ListsTheMdfAndTheSecondaryFilesOfTheSameDatabase) {
    QTemporaryDir dir;
    QString d = dir.path() + "/";
    WriteDataFile(d + "db.mdf", FileHeaderPage(Identity(1), 1, 0), 8);
    WriteDataFile(d + "db_log.LDF", FileHeaderPage(Identity(1), 5, 1));   // never opened
    WriteDataFile(d + "db2.ndf", FileHeaderPage(Identity(1), 3, 1), 6);
    WriteDataFile(d + "other.ndf", FileHeaderPage(Identity(9), 4, 1));     // another database
    WriteDataFile(d + "copy.mdf", FileHeaderPage(Identity(1), 1, 1));      // file id 1 is the MDF
    WriteDataFile(d + "logid.ndf", FileHeaderPage(Identity(1), 2, 1));     // file id 2 is the log
    WriteDataFile(d + "ghost.ndf", FileHeaderPage(Identity(1), 7, 1, 0x3C));
    WriteDataFile(d + "kind0.ndf", FileHeaderPage(Identity(1), 6, 0));     // listed, not read by the page pass
    QFile(d + "short.ndf").open(QIODevice::WriteOnly);                      // empty file
    QDir().mkdir(d + "sub.ndf");                                             // a folder is no candidate

    SelectDatabase(d + "db.mdf");
    EngineHarness h;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    CollectDatabaseFiles(h.engine);

    QStringList names = Names(h.engine.DataFiles);
    ASSERT_GE(names.size(), 1);
    // The MDF is listed with id 1 and kind 1 even though its own header gives kind 0.
    EXPECT_EQ(names.first(), "db.mdf:1:1");
    names.removeFirst();
    // The remaining entries are sorted because the test does not fix the order of the folder scan.
    names.sort();
    EXPECT_EQ(names, QStringList({"db2.ndf:3:1", "kind0.ndf:6:0"}));
    const CDbFileInfo& mdfEntry = h.engine.DataFiles.first();
    // The size is taken from the file: 8 pages of 8192 bytes each.
    EXPECT_EQ(mdfEntry.FileSize, 8u * 8192);
    EXPECT_EQ(mdfEntry.FilePath, d + "db.mdf");
    // Every listed file must be open in PageSource under its own id, with the same size as
    // recorded in its entry.
    for (const CDbFileInfo& f : h.engine.DataFiles) {
        EXPECT_TRUE(h.engine.PageSource.isOpen(f.FileId)) << f.FileName.toStdString();
        EXPECT_EQ(int64_t(f.FileSize), h.engine.PageSource.fileSize(f.FileId));
    }
    EXPECT_FALSE(h.engine.PageSource.isOpen(0));  // the probe id is not left behind
}

// a.ndf and b.ndf both claim id 3, so only one entry follows the MDF. The test does not check
// which of the two is kept.
TEST(CollectDatabaseFiles, TwoFilesWithOneIdGiveOneEntry) {
    QTemporaryDir dir;
    QString d = dir.path() + "/";
    WriteDataFile(d + "db.mdf", FileHeaderPage(Identity(1), 1, 0));
    WriteDataFile(d + "a.ndf", FileHeaderPage(Identity(1), 3, 1));
    WriteDataFile(d + "b.ndf", FileHeaderPage(Identity(1), 3, 1));
    SelectDatabase(d + "db.mdf");
    EngineHarness h;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    CollectDatabaseFiles(h.engine);
    ASSERT_EQ(h.engine.DataFiles.size(), 2);
    EXPECT_EQ(h.engine.DataFiles[1].FileId, 3);
}

// The MDF's header claims id 5, yet the MDF is listed once, as id 1 kind 1, and not a second time
// under id 5.
TEST(CollectDatabaseFiles, AnMdfWhoseHeaderClaimsASecondaryIdIsListedOnce) {
    QTemporaryDir dir;
    QString d = dir.path() + "/";
    WriteDataFile(d + "db.mdf", FileHeaderPage(Identity(1), 5, 1));
    SelectDatabase(d + "db.mdf");
    EngineHarness h;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    CollectDatabaseFiles(h.engine);
    EXPECT_EQ(Names(h.engine.DataFiles), QStringList({"db.mdf:1:1"}));
}

// When the MDF's page 0 holds no header record, same.ndf is left out and zero.ndf is listed.
TEST(CollectDatabaseFiles, DamagedMdfHeaderAdmitsOnlyFilesWithAZeroIdentity) {
    QTemporaryDir dir;
    QString d = dir.path() + "/";
    WriteDataFile(d + "db.mdf", PageBuilder(1, 5).data());  // page 0 is no file header page
    WriteDataFile(d + "same.ndf", FileHeaderPage(Identity(1), 3, 1));
    WriteDataFile(d + "zero.ndf", FileHeaderPage(std::vector<uint8_t>(16, 0), 4, 1));
    SelectDatabase(d + "db.mdf");
    EngineHarness h;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    CollectDatabaseFiles(h.engine);
    EXPECT_EQ(Names(h.engine.DataFiles), QStringList({"db.mdf:1:1", "zero.ndf:4:1"}));
}

// The two-entry result shows what is skipped: the FIFO, the link to far.ndf (whose target lies
// outside the folder), and the broken link. A hidden file with a .dat name is still a candidate.
TEST(CollectDatabaseFiles, SkipsFifosAndLinksOutOfTheFolderWithoutBlocking) {
    QTemporaryDir dir, elsewhere;
    QString d = dir.path() + "/";
    WriteDataFile(d + "db.mdf", FileHeaderPage(Identity(1), 1, 0));
    WriteDataFile(elsewhere.path() + "/far.ndf", FileHeaderPage(Identity(1), 3, 1));
    WriteDataFile(d + ".near.dat", FileHeaderPage(Identity(1), 4, 1));  // hidden names count too
    // Creates a named pipe with mode 0600. mkfifo returns 0 on success.
    ASSERT_EQ(::mkfifo(QFile::encodeName(d + "pipe.ndf").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(elsewhere.path() + "/far.ndf", d + "far.ndf"));
    ASSERT_TRUE(QFile::link(d + ".near.dat", d + "near.ndf"));
    ASSERT_TRUE(QFile::link(d + "missing", d + "broken.ndf"));
    SelectDatabase(d + "db.mdf");
    EngineHarness h;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    CollectDatabaseFiles(h.engine);  // a FIFO opened for reading would block here
    QStringList names = Names(h.engine.DataFiles);
    // The hidden file and the link to it name the same file id: one of them is listed.
    ASSERT_EQ(names.size(), 2) << names.join(' ').toStdString();
    EXPECT_TRUE(names[1] == ".near.dat:4:1" || names[1] == "near.ndf:4:1");
}

// Neither a record that runs off the page nor a page with no slots is admitted, and neither stops
// the scan.
TEST(CollectDatabaseFiles, HeaderRecordPointingOutsideThePageIsIgnored) {
    QTemporaryDir dir;
    QString d = dir.path() + "/";
    WriteDataFile(d + "db.mdf", FileHeaderPage(Identity(1), 1, 0));
    PageBuilder bad(15, 99);
    // With the slot at offset 8180, only 12 bytes of the 8192-byte page are left for the record.
    bad.slots({8180});  // the record's fields would lie past the page end
    bad.u8(8180, 0x30).u16(8182, 8000);
    WriteDataFile(d + "bad.ndf", bad.data());
    PageBuilder noSlots(15, 99);
    WriteDataFile(d + "noslots.ndf", noSlots.data());
    SelectDatabase(d + "db.mdf");
    EngineHarness h;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    CollectDatabaseFiles(h.engine);
    EXPECT_EQ(Names(h.engine.DataFiles), QStringList({"db.mdf:1:1"}));
}

// The sample's single file is 2359296 bytes, which is 288 pages of 8192.
TEST(CollectDatabaseFiles, SampleDatabaseHasOneDataFile) {
    REQUIRE_SAMPLE(path, "sql2008_pubs.mdf");
    SelectDatabase(path);
    EngineHarness h;
    ASSERT_EQ(h.engine.OpenDataFile(), 1);
    CollectDatabaseFiles(h.engine);
    ASSERT_EQ(h.engine.DataFiles.size(), 1);
    EXPECT_EQ(h.engine.DataFiles[0].FileSize, 2359296u);
}
