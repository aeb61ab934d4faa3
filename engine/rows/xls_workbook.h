// A small Excel 97-2003 workbook writer: one or more sheets of text cells,
// column widths, FONT and XF records, saved as BIFF8 records in an OLE2
// compound file.
//
// It writes only what the export needs, so no outside library is linked:
// strings go into the shared string table (SST, split into CONTINUE records
// past 8224 bytes) and cells are LABELSST records. The compound file holds a
// Root Entry and one "Workbook" stream, which is padded to at least 4096
// bytes so that it always lives in regular FAT sectors (no mini stream).
//
// BIFF8 limits are kept by construction: 65536 rows, 256 columns, 32767
// UTF-16 units per cell. A longer text is cut before the limit and ends with
// kCutMark; cells outside the grid are dropped. Both are counted so that the
// caller can report them.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <map>
#include <vector>

// One BIFF8 FONT record.
struct CXlsFont {
    QString Name = QStringLiteral("Arial");
    uint16_t Height = 200;  // twentieths of a point
    uint16_t Options = 0;
    uint16_t ColourIndex = 0x7FFF;
    uint16_t Weight = 400;
    uint16_t Escapement = 0;
    uint8_t Underline = 0;
    uint8_t Family = 0;
    uint8_t CharacterSet = 0;

    bool operator==(const CXlsFont& o) const {
        return Name == o.Name && Height == o.Height && Options == o.Options && ColourIndex == o.ColourIndex &&
               Weight == o.Weight && Escapement == o.Escapement && Underline == o.Underline &&
               Family == o.Family && CharacterSet == o.CharacterSet;
    }
};

// One BIFF8 XF record (cell or style format).
struct CXlsXf {
    uint16_t FontIndex = 0;    // BIFF8 font index (there is no index 4)
    uint16_t FormatIndex = 0;  // number format
    // bit 0 locked, bit 2 style XF, bits 4-15 parent style XF (0xFFF for a style)
    uint16_t TypeProtection = 0xFFF5;
    uint8_t Alignment = 0x20;  // general, bottom
    uint8_t Rotation = 0;
    uint8_t TextProperties = 0;
    uint8_t UsedAttributes = 0;  // bits 2-7: which attribute groups differ from the parent
    uint32_t BorderLines = 0;
    uint32_t BorderColours = 0;
    uint16_t PatternColours = 0x20C0;  // pattern colour 64, background 65
};

class CXlsWorkbook {
public:
    static constexpr int kMaxRows = 65536;
    static constexpr int kMaxColumns = 256;
    static constexpr int kMaxCellChars = 32767;
    static const QString kCutMark;

    CXlsWorkbook();

    // Drops every sheet, cell, width and added record, and starts a new
    // workbook with `sheets` empty sheets and the default fonts and formats.
    void New(int sheets = 1);
    // Releases the contents; the workbook is empty until the next New().
    void Close();

    int SheetCount() const { return static_cast<int>(sheets_.size()); }

    QList<CXlsFont>& Fonts() { return fonts_; }
    QList<CXlsXf>& Xfs() { return xfs_; }
    const QList<CXlsFont>& Fonts() const { return fonts_; }
    const QList<CXlsXf>& Xfs() const { return xfs_; }

    // Index of the XF that cells without a format of their own use.
    static constexpr uint16_t kDefaultCellXf = 15;

    // false when the sheet or column is out of range.
    bool SetColumnWidth(int sheet, int column, uint16_t width);
    // Creates the cell when missing and sets its text (copied). A text past
    // kMaxCellChars is cut. false when the cell is outside the sheet grid.
    bool SetCellText(int sheet, int row, int column, const QString& text);
    bool SetCellXf(int sheet, int row, int column, uint16_t xfIndex);

    // Cells that were cut / dropped since the last New().
    int CutCellCount() const { return cutCells_; }
    int DroppedCellCount() const { return droppedCells_; }

    // The BIFF8 "Workbook" stream and the whole compound file, in memory.
    QByteArray WorkbookStream() const;
    QByteArray CompoundFile() const;

    // Writes the compound file into a file that must not exist yet; a
    // symbolic link is never followed. false (and errorText) on failure.
    bool Save(const QByteArray& utf8Path, QString* errorText = nullptr) const;

private:
    struct Cell {
        QString Text;
        uint16_t Xf = kDefaultCellXf;
    };
    struct Sheet {
        QString Name;
        std::map<uint16_t, uint16_t> Widths;             // column -> width
        std::map<uint32_t, std::map<uint16_t, Cell>> Rows;  // row -> column -> cell
    };
    Cell* cellAt(int sheet, int row, int column);

    std::vector<Sheet> sheets_;
    QList<CXlsFont> fonts_;
    QList<CXlsXf> xfs_;
    int cutCells_ = 0;
    int droppedCells_ = 0;
};

// The compound-file container: a Root Entry and one stream, every sector in
// the regular FAT (the stream is padded to 4096 bytes when shorter).
QByteArray BuildCompoundFile(const QString& streamName, const QByteArray& stream);
