/*
 * Reads a workbook file into an in-memory store and answers questions about its sheets and cells.
 * load() checks the file first: that it is not a folder, its size, the binary-container signature,
 * and the zip archive's unpacked size and encryption. It then hands the bytes to importWorkbook in
 * a format chosen from orcus's detection or the .csv extension. Any failure empties the store and
 * records a message and a failure kind. Each sheet keeps its cells sorted by key: finish()
 * restores that order after import and find() depends on it. The value queries turn stored
 * numbers, date serials and string indices into text, and formula cells report the cached result
 * held in the store's formula table.
 */
#include "template/workbook.h"

#include "template/workbook_import.h"
#include "template/workbook_recalc.h"
#include "template/workbook_store.h"

#include <QFile>
#include <QFileInfo>

#include <orcus/format_detection.hpp>

#include <zip.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>

namespace tmpl {

namespace {

// A workbook file larger than this is not read; nor one whose parts unpack to more (a small file that
// unpacks to gigabytes must not take the memory with it).
constexpr qint64 MaxFileBytes = 256LL * 1024 * 1024;
// Compared with the sum of the sizes that every entry of the archive declares, as checkZip adds
// them up.
constexpr zip_uint64_t MaxUnpackedBytes = 512ULL * 1024 * 1024;

// load's fail() tells an old binary workbook from other failures by comparing its message with
// this text. This is the only message that yields Failure::OldBinary.
const QString SaveAsXlsx = QStringLiteral(
    "This is an old binary Excel workbook (.xls), which cannot be read here. Open it in your spreadsheet "
    "program, save it as an Excel workbook (.xlsx) and choose that file.");
const QString PasswordProtected = QStringLiteral(
    "The workbook is protected by a password and cannot be read. Save a copy without the password and "
    "choose that file.");

// substr clamps to the input, so input shorter than the prefix compares unequal and gives false.
bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

/// The name of a stream of a compound document file as its directory stores it (UTF-16LE).
bool holdsStreamName(std::string_view bytes, std::string_view ascii) {
    // A zero byte follows each ASCII character, so "Ab" becomes 'A',0,'b',0. The whole file is
    // searched, not only the directory.
    std::string wide;
    for (const char c : ascii) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return bytes.find(wide) != std::string_view::npos;
}

// The result of checkZip: an error message when the archive must not be read, and whether any part
// is encrypted.
struct ZipCheck {
    QString error; ///< empty when the archive may be read
    bool encrypted = false;
};

/// Checks a zip archive before it is unpacked: the unpacked size of its parts and whether they are
/// encrypted.
ZipCheck checkZip(std::string_view bytes) {
    ZipCheck result;
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0, libzip does not take the buffer, so the bytes must outlive the archive; the
    // archive is discarded before this function returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    if (!source) {
        result.error = QStringLiteral("The workbook file is damaged: its archive cannot be opened.");
        zip_error_fini(&error);
        return result;
    }
    // When the open fails the source still belongs to the caller and is freed here. After a
    // successful open the archive owns it and zip_discard frees it.
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (!archive) {
        zip_source_free(source);
        result.error = QStringLiteral("The workbook file is damaged or incomplete: %1.")
                           .arg(QString::fromUtf8(zip_error_strerror(&error)));
        zip_error_fini(&error);
        return result;
    }
    // Entries whose stat fails add nothing, and a size is added only when libzip marks it valid,
    // so the total counts only the sizes the archive declares.
    zip_uint64_t total = 0;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) != 0)
            continue;
        if ((st.valid & ZIP_STAT_SIZE) != 0)
            total += st.size;
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
            result.encrypted = true;
        // The manifest is read only when it declares less than 1 MB, so this lookup cannot
        // allocate much itself.
        if ((st.valid & ZIP_STAT_NAME) != 0 && std::strcmp(st.name, "META-INF/manifest.xml") == 0 &&
            st.size < 1024 * 1024) {
            // An ODF document with a password names its encryption in the manifest.
            std::string manifest(st.size, '\0');
            if (zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0)) {
                const zip_int64_t got = zip_fread(file, manifest.data(), manifest.size());
                zip_fclose(file);
                if (got > 0 && manifest.find("encryption-data") != std::string::npos)
                    result.encrypted = true;
            }
        }
    }
    zip_discard(archive);
    zip_error_fini(&error);
    // An encrypted archive is reported as password-protected even when it is also too large.
    if (result.encrypted)
        result.error = PasswordProtected;
    else if (total > MaxUnpackedBytes)
        result.error = QStringLiteral("The workbook unpacks to more than 512 MB and is not read.");
    return result;
}

// Days since 1970-01-01 of a proleptic Gregorian date, counting years from March so that a leap
// day falls at the end of the year. Example: 1970-01-01 gives era 4, yoe 369, doy 306, doe 135080,
// and 4*146097 + 135080 - 719468 = 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: splits days since 1970-01-01 into year, month and day, taking
// 400-year eras of 146097 days and March-based years.
void civilFromDays(std::int64_t z, int& year, int& month, int& day) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    year = static_cast<int>(y + (month <= 2));
}

// Day 0 of the serial count, 30 December 1899, in days since 1 January 1970.
const std::int64_t SerialEpoch = daysFromCivil(1899, 12, 30);

} // namespace

// Month and day are clamped to 1–12 and 1–31, so 31 April rolls over to 1 May through the day
// arithmetic. Example: 2000-01-01 12:00 gives 10957 - (-25569) = 36526 days plus 0.5.
double serialDate(int year, int month, int day, int hour, int minute, double second) {
    const std::int64_t days = daysFromCivil(year, static_cast<unsigned>(std::clamp(month, 1, 12)),
                                            static_cast<unsigned>(std::clamp(day, 1, 31))) -
                              SerialEpoch;
    return static_cast<double>(days) + (hour * 3600.0 + minute * 60.0 + second) / 86400.0;
}

// Serials that are not finite, or beyond ±3e6 days, give "#VALUE!" rather than a date. floor()
// puts a negative serial on the day before zero, with the fraction as time of day.
std::string dateText(double serial) {
    if (!std::isfinite(serial) || std::abs(serial) > 3e6)
        return "#VALUE!";
    auto days = static_cast<std::int64_t>(std::floor(serial));
    auto seconds = static_cast<std::int64_t>(std::llround((serial - static_cast<double>(days)) * 86400.0));
    // A fraction within half a second of a whole day rounds to 86400 seconds. Example: 0.999999995
    // rounds up to the next day's midnight, printed without a time.
    if (seconds >= 86400) {
        ++days;
        seconds -= 86400;
    }
    int year = 0, month = 0, day = 0;
    civilFromDays(days + SerialEpoch, year, month, day);
    char buffer[40];
    if (seconds == 0) {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", year, month, day);
    } else {
        std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day,
                      static_cast<int>(seconds / 3600), static_cast<int>(seconds / 60 % 60),
                      static_cast<int>(seconds % 60));
    }
    return buffer;
}

// Zero returns before to_chars, so the digit handling below never sees an empty digit run.
QString plainNumberText(double value) {
    if (std::isnan(value) || std::isinf(value))
        return QStringLiteral("#NUM!");
    if (value == 0)
        return QStringLiteral("0");
    // The shortest digits that read back as the same number; a number that needs more than fifteen
    // is rounded to fifteen significant digits. Fifteen digits or fewer read back as the digits they
    // came from, so both give the number's fifteen-digit form.
    char sci[40];
    // The shortest round-trip scientific form, such as "1.2345e+03". Its digits before 'e' are
    // counted to decide whether a 15-digit rounding is needed.
    std::to_chars_result written = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific);
    std::size_t significant = 0;
    for (const char* p = sci; p != written.ptr && *p != 'e'; ++p)
        significant += *p >= '0' && *p <= '9';
    if (written.ec != std::errc() || significant > 15)
        written = std::to_chars(sci, sci + sizeof sci, value, std::chars_format::scientific, 14);
    if (written.ec != std::errc())
        return QStringLiteral("#NUM!");
    std::string_view text(sci, static_cast<std::size_t>(written.ptr - sci));
    const bool negative = text.front() == '-';
    if (negative)
        text.remove_prefix(1);
    const std::size_t ePos = text.find('e');
    // At most 17 digits come from the shortest form and 15 from the rounded one, so 20 places
    // suffice.
    char digits[20];
    std::size_t count = 0;
    for (const char c : text.substr(0, ePos)) {
        if (c != '.')
            digits[count++] = c;
    }
    int exponent = 0;
    // from_chars does not accept a leading '+', so a "+" after 'e' is stepped over; a '-' is read
    // as the sign.
    std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    // Trailing zeros go, keeping at least one digit. The rounded 0.3 above becomes digit "3" with
    // exponent -1.
    while (count > 1 && digits[count - 1] == '0')
        --count;
    // A sign, "0.", up to 323 zeros of the smallest numbers and 15 digits.
    char out[400];
    std::size_t n = 0;
    if (negative)
        out[n++] = '-';
    // intDigits is the count of digits before the decimal point. When it is 0 or less the result
    // is "0." followed by -intDigits zeros, so 0.3 gives "0.3".
    const int intDigits = exponent + 1;
    if (intDigits <= 0) {
        out[n++] = '0';
        out[n++] = '.';
        for (int i = intDigits; i < 0; ++i)
            out[n++] = '0';
        for (std::size_t i = 0; i < count; ++i)
            out[n++] = digits[i];
    } else if (static_cast<std::size_t>(intDigits) >= count) {
        for (std::size_t i = 0; i < count; ++i)
            out[n++] = digits[i];
        for (std::size_t i = count; i < static_cast<std::size_t>(intDigits); ++i)
            out[n++] = '0';
    } else {
        // The point falls inside the digits. Example: 1234.5 has digits 12345 and intDigits 4,
        // giving "1234.5".
        for (std::size_t i = 0; i < count; ++i) {
            if (i == static_cast<std::size_t>(intDigits))
                out[n++] = '.';
            out[n++] = digits[i];
        }
    }
    return QString::fromLatin1(out, static_cast<qsizetype>(n));
}

// Depends on cells being sorted by key with one cell per place, as finish() leaves them.
// m_lastFound caches the position of the last hit, so scans in order cost no search.
const Cell* Sheet::find(int row, int column) const {
    if (row < 0 || column < 0 || column > 0xFFFF)
        return nullptr;
    const std::uint64_t key = cellKey(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column));
    // Cells are mostly asked for in order: the one after the last found, or that one again.
    if (m_lastFound + 1 < cells.size() && cells[m_lastFound + 1].key() == key)
        return &cells[++m_lastFound];
    if (m_lastFound < cells.size() && cells[m_lastFound].key() == key)
        return &cells[m_lastFound];
    // Binary search for the key. A hit moves the cache; a miss leaves it as it was.
    const auto it = std::lower_bound(cells.begin(), cells.end(), key,
                                     [](const Cell& cell, std::uint64_t k) { return cell.key() < k; });
    if (it == cells.end() || it->key() != key)
        return nullptr;
    m_lastFound = static_cast<std::size_t>(it - cells.begin());
    return &*it;
}

Cell* Sheet::find(int row, int column) {
    // Shares the const lookup and its cache; the const_cast is sound because this object is not
    // const here.
    return const_cast<Cell*>(static_cast<const Sheet&>(*this).find(row, column));
}

void Sheet::finish() {
    const auto before = [](const Cell& a, const Cell& b) { return a.key() < b.key(); };
    const auto notBefore = [](const Cell& a, const Cell& b) { return a.key() >= b.key(); };
    // Readers mostly give the cells in order, each place once; a reader may give the formulas after
    // all other cells, which makes two ordered runs to merge.
    const auto firstRunEnd = std::adjacent_find(cells.begin(), cells.end(), notBefore);
    if (firstRunEnd != cells.end()) {
        const auto secondRun = firstRunEnd + 1;
        // One drop means two ascending runs, merged in place. Example: [1,3,5,2,4] breaks at 5,
        // and the merge gives [1,2,3,4,5]. Anything else is stable-sorted. Both keep cells with
        // equal keys in the order they were set.
        if (std::adjacent_find(secondRun, cells.end(), notBefore) == cells.end())
            std::inplace_merge(cells.begin(), secondRun, cells.end(), before);
        else
            std::stable_sort(cells.begin(), cells.end(), before);
        // Of cells at the same place the one set last counts.
        std::size_t out = 0;
        // Compacts in place: a cell with the key of the one last kept overwrites it, so the later
        // duplicate wins. Example: [1,2,2',3] becomes [1,2',3].
        for (std::size_t i = 1; i < cells.size(); ++i) {
            if (cells[i].key() == cells[out].key())
                cells[out] = cells[i];
            else
                cells[++out] = cells[i];
        }
        cells.resize(out + 1);
    }
    cells.shrink_to_fit();
    // The used range is rebuilt from every remaining cell: each extent is the largest row or
    // column index plus one.
    used = UsedRange();
    for (const Cell& cell : cells) {
        used.rows = std::max(used.rows, static_cast<int>(cell.row) + 1);
        used.columns = std::max(used.columns, static_cast<int>(cell.column) + 1);
    }
}

// Interns text: equal text returns the index already stored. Strings added through appendString
// are never registered in stringIndex, so they are not found here.
std::uint32_t Workbook::Store::addString(std::string_view text) {
    const auto found = stringIndex.find(text);
    if (found != stringIndex.end())
        return found->second;
    const std::uint32_t index = appendString(text);
    stringIndex.emplace(strings.back(), index);
    return index;
}

std::uint32_t Workbook::Store::appendString(std::string_view text) {
    strings.emplace_back(text);
    return static_cast<std::uint32_t>(strings.size() - 1);
}

// A formula that carries its own text is returned as is. A member of a shared group returns the
// master formula the sheet records for its group, or null when there is none.
const Formula* Workbook::Store::textOf(const Sheet& sheet, const Formula& formula) const {
    if (formula.text != Formula::None)
        return &formula;
    const auto master = sheet.sharedMasters.find(formula.shared);
    if (master == sheet.sharedMasters.end())
        return nullptr;
    return &formulas[master->second];
}

// The store exists from construction on, and clear() replaces it rather than resetting it, so
// every accessor dereferences m_store without a check.
Workbook::Workbook()
    : m_store(std::make_unique<Store>()) {}

Workbook::~Workbook() = default;

QString Workbook::fileDialogFilter() {
    return QStringLiteral(
        "Workbooks (*.xlsx *.xlsm *.ods *.csv);;Excel workbooks (*.xlsx *.xlsm);;OpenDocument spreadsheets "
        "(*.ods);;Comma-separated values (*.csv);;All files (*)");
}

void Workbook::clear() {
    m_store = std::make_unique<Store>();
}

bool Workbook::load(const QString& path) {
    clear();
    m_error.clear();
    m_failure = Failure::None;
    // Each failure empties the store again, because an import that throws can leave it partly
    // filled.
    auto fail = [this](const QString& why) {
        clear();
        m_error = why;
        m_failure = why == SaveAsXlsx ? Failure::OldBinary : Failure::Other;
        return false;
    };
    const QFileInfo info(path);
    if (info.isDir())
        return fail(QStringLiteral("%1 is a folder, not a workbook file.").arg(path));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1 cannot be opened: %2.").arg(path, file.errorString()));
    if (file.size() == 0)
        return fail(QStringLiteral("%1 is empty.").arg(path));
    if (file.size() > MaxFileBytes)
        return fail(QStringLiteral("%1 is larger than 256 MB and is not read.").arg(path));
    const QByteArray data = file.readAll();
    // A read shorter than the size reported for the file counts as a failure.
    if (data.size() != file.size())
        return fail(QStringLiteral("%1 cannot be read: %2.").arg(path, file.errorString()));
    file.close();
    const std::string_view bytes(data.constData(), static_cast<std::size_t>(data.size()));

    const std::string_view compoundDocument("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    // The eight-byte signature of Office's binary container. The stream-name search decides
    // between a password message and the save-as-.xlsx advice.
    if (startsWith(bytes, compoundDocument)) {
        // Office's binary container holds either an old .xls workbook or a password-protected one.
        if (holdsStreamName(bytes, "EncryptedPackage"))
            return fail(PasswordProtected);
        return fail(SaveAsXlsx);
    }

    FileFormat format = FileFormat::Csv;
    const bool zipped = startsWith(bytes, "PK\x03\x04");
    // A zip archive is checked before orcus sees it, so an oversized or encrypted archive is
    // refused with a message of its own.
    if (zipped) {
        // Before orcus looks inside: it unpacks a part into a buffer of the size the archive declares.
        const ZipCheck check = checkZip(bytes);
        if (!check.error.isEmpty())
            return fail(check.error);
    }
    const auto detected = orcus::detect(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    const bool csvName = info.suffix().compare(QStringLiteral("csv"), Qt::CaseInsensitive) == 0;
    // A zip archive must detect as xlsx or ods. Other content must detect as Excel XML or
    // Gnumeric, or else carry a .csv extension; otherwise it is refused. A CSV under another
    // extension is therefore refused.
    if (zipped) {
        if (detected == orcus::format_t::xlsx)
            format = FileFormat::Xlsx;
        else if (detected == orcus::format_t::ods)
            format = FileFormat::Ods;
        else
            return fail(
                QStringLiteral("%1 is not a workbook that can be read here (.xlsx, .xlsm, .ods, .csv).")
                    .arg(path));
    } else if (detected == orcus::format_t::xls_xml) {
        format = FileFormat::XlsXml;
    } else if (detected == orcus::format_t::gnumeric) {
        format = FileFormat::Gnumeric;
    } else if (csvName) {
        format = FileFormat::Csv;
    } else {
        return fail(QStringLiteral("%1 is not a workbook that can be read here (.xlsx, .xlsm, .ods, .csv).")
                        .arg(path));
    }

    // Any exception from the readers, including those not derived from std::exception, becomes a
    // failure message and an empty workbook.
    try {
        importWorkbook(*m_store, bytes, format);
    } catch (const std::exception& e) {
        return fail(
            QStringLiteral("%1 cannot be read as a workbook: %2").arg(path, QString::fromUtf8(e.what())));
    } catch (...) {
        return fail(QStringLiteral("%1 cannot be read as a workbook.").arg(path));
    }
    if (m_store->sheets.empty())
        return fail(QStringLiteral("%1 holds no sheet.").arg(path));
    // A CSV yields one sheet, named after the file without its last suffix: "costs.q1.csv" gives
    // "costs.q1".
    if (format == FileFormat::Csv)
        m_store->sheets.front().name = info.completeBaseName().toStdString();
    // The total is counted once here, after import, over the sheets' cell vectors.
    m_store->cellCount = 0;
    for (const Sheet& sheet : m_store->sheets)
        m_store->cellCount += sheet.cells.size();
    return true;
}

bool Workbook::isLoaded() const {
    return !m_store->sheets.empty();
}

int Workbook::sheetCount() const {
    return static_cast<int>(m_store->sheets.size());
}

QString Workbook::sheetName(int sheet) const {
    if (sheet < 0 || sheet >= sheetCount())
        return {};
    return QString::fromStdString(m_store->sheets[static_cast<std::size_t>(sheet)].name);
}

int Workbook::activeSheet() const {
    return m_store->active;
}

void Workbook::setActiveSheet(int sheet) {
    if (sheet >= 0 && sheet < sheetCount())
        m_store->active = sheet;
}

UsedRange Workbook::usedRange(int sheet) const {
    if (sheet < 0 || sheet >= sheetCount())
        return {};
    return m_store->sheets[static_cast<std::size_t>(sheet)].used;
}

std::size_t Workbook::cellCount() const {
    return m_store->cellCount;
}

namespace {

// An out-of-range sheet gives null like a missing cell, so callers need no separate sheet check.
const Cell* findCell(const Workbook::Store& store, int sheet, int row, int column) {
    if (sheet < 0 || static_cast<std::size_t>(sheet) >= store.sheets.size())
        return nullptr;
    return store.sheets[static_cast<std::size_t>(sheet)].find(row, column);
}

// Text and error cells both hold an index into the store's strings. A logical value is any
// non-zero index, and a result of kind Formula yields empty text.
QString valueOf(const Workbook::Store& store, CellKind kind, Cell::Payload payload) {
    switch (kind) {
    case CellKind::Number:
        return plainNumberText(payload.number);
    case CellKind::Date:
        return QString::fromStdString(dateText(payload.number));
    case CellKind::Text:
    case CellKind::Error:
        return QString::fromStdString(store.string(payload.index));
    case CellKind::Boolean:
        return payload.index != 0 ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
    case CellKind::Formula:
        return {};
    }
    return {};
}

} // namespace

bool Workbook::hasCell(int sheet, int row, int column) const {
    return findCell(*m_store, sheet, row, column) != nullptr;
}

QString Workbook::valueText(int sheet, int row, int column) const {
    const Cell* cell = findCell(*m_store, sheet, row, column);
    if (!cell)
        return {};
    // A formula cell shows the cached result that the formula table holds, never the formula
    // itself.
    if (cell->kind == CellKind::Formula) {
        const Formula& formula = m_store->formulas[cell->payload.index];
        return valueOf(*m_store, formula.resultKind, formula.result);
    }
    return valueOf(*m_store, cell->kind, cell->payload);
}

std::optional<double> Workbook::number(int sheet, int row, int column) const {
    const Cell* cell = findCell(*m_store, sheet, row, column);
    if (!cell)
        return std::nullopt;
    // A date cell yields its serial. A formula counts only when its result kind is Number, so
    // text, logical and error results give nullopt.
    if (cell->kind == CellKind::Number || cell->kind == CellKind::Date)
        return cell->payload.number;
    if (cell->kind == CellKind::Formula) {
        const Formula& formula = m_store->formulas[cell->payload.index];
        if (formula.resultKind == CellKind::Number)
            return formula.result.number;
    }
    return std::nullopt;
}

QString Workbook::editText(int sheet, int row, int column) const {
    const Cell* cell = findCell(*m_store, sheet, row, column);
    if (!cell)
        return {};
    // The formula text is shown when formulaText gives any; an empty text falls back to the cached
    // value.
    if (cell->kind == CellKind::Formula) {
        const std::string text = formulaText(*m_store, sheet, *cell);
        if (!text.empty())
            return QString::fromStdString(text);
    }
    return valueText(sheet, row, column);
}

bool Workbook::setCellText(int sheet, int row, int column, const QString& text) {
    // The sheet must exist, and the place must lie within 1,048,576 rows and 16,384 columns.
    if (sheet < 0 || sheet >= sheetCount() || row < 0 || row >= 1'048'576 || column < 0 || column >= 16'384)
        return false;
    setCell(*m_store, sheet, row, column, text.toStdString());
    return true;
}

// A plain function pointer with a context pointer lets the forEachCell template pass any callable
// without a std::function. Cells come in stored order, which finish() keeps sorted by key.
void Workbook::forEachCellImpl(void (*visit)(void*, int, int, int), void* context) const {
    for (std::size_t s = 0; s < m_store->sheets.size(); ++s) {
        for (const Cell& cell : m_store->sheets[s].cells)
            visit(context, static_cast<int>(s), static_cast<int>(cell.row), static_cast<int>(cell.column));
    }
}

} // namespace tmpl
