#include "workbook/workbook.h"

#include "core/dates.h"
#include "workbook/workbook_import.h"
#include "workbook/workbook_read.h"
#include "workbook/workbook_recalc.h"
#include "workbook/workbook_store.h"
#include "workbook/zip_archive.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>

#include <openssl/evp.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <vector>

namespace workbook {

namespace {

// A workbook file larger than this is not read; nor one whose parts unpack to more (a small file that
// unpacks to gigabytes must not take the memory with it).
constexpr qint64 MaxFileBytes = 256LL * 1024 * 1024;
constexpr zip_uint64_t MaxUnpackedBytes = 512ULL * 1024 * 1024;

const QString SaveAsXlsx = QStringLiteral(
    "This is an old binary Excel workbook (.xls), which cannot be read here. Open it in your spreadsheet "
    "program, save it as an Excel workbook (.xlsx) and choose that file.");
const QString PasswordProtected = QStringLiteral(
    "The workbook is protected by a password and cannot be read. Save a copy without the password and "
    "choose that file.");

bool startsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

/// The name of a stream of a compound document file as its directory stores it (UTF-16LE).
bool holdsStreamName(std::string_view bytes, std::string_view ascii) {
    std::string wide;
    for (const char c : ascii) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return bytes.find(wide) != std::string_view::npos;
}

struct ZipCheck {
    QString error; ///< empty when the archive may be read; else why it may not, after "... cannot be read as
                   ///< a workbook: "
    bool encrypted = false;
    std::optional<FileFormat> format; ///< what the archive holds, when it is a workbook
};

/// The part whole when the archive holds it and it unpacks to at most limit bytes; empty otherwise.
std::string smallPart(zip_t* archive, const zip_stat_t& st, zip_uint64_t index, zip_uint64_t limit) {
    if ((st.valid & ZIP_STAT_SIZE) == 0 || st.size > limit)
        return {};
    std::string data(st.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, index, 0);
    if (!file)
        return {};
    const zip_int64_t got = zip_fread(file, data.data(), data.size());
    zip_fclose(file);
    if (got < 0 || static_cast<zip_uint64_t>(got) != st.size)
        return {};
    return data;
}

/// The archive in memory, opened read-only; null with the reason in error when it cannot be opened.
zip_t* openArchive(std::string_view bytes, int flags, QString& why) {
    ZipArchive opened(bytes, flags);
    if (!opened.get()) {
        why = opened.sourceMade() ? QStringLiteral("the file is damaged or incomplete: %1.")
                                        .arg(QString::fromStdString(opened.error()))
                                  : QStringLiteral("its archive cannot be opened; the file is damaged.");
    }
    return opened.release();
}

/// Checks a zip archive before anything unpacks it: the sizes its directory declares, packed and
/// unpacked, for each part and in total (a reader allocates what they say), whether a part is
/// encrypted, and whether it is a workbook of a kind read here. Reads nothing but the directory, the
/// local headers and the two small parts that tell the kind.
ZipCheck checkZip(std::string_view bytes) {
    ZipCheck result;
    zip_t* archive = openArchive(bytes, 0, result.error);
    if (!archive)
        return result;
    zip_uint64_t total = 0;
    zip_uint64_t packed = 0;
    bool oversized = false;
    bool inconsistent = false;
    std::string mimetype;
    std::string contentTypes;
    const zip_int64_t entries = zip_get_num_entries(archive, 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(archive, index, 0, &st) != 0)
            continue;
        if ((st.valid & ZIP_STAT_SIZE) != 0) {
            oversized = oversized || st.size > MaxUnpackedBytes;
            total += std::min<zip_uint64_t>(st.size, MaxUnpackedBytes + 1);
        }
        if ((st.valid & ZIP_STAT_COMP_SIZE) != 0) {
            // Packed data lies within the file, and parts do not share it.
            inconsistent = inconsistent || st.comp_size > bytes.size();
            packed += std::min<zip_uint64_t>(st.comp_size, bytes.size() + 1);
        }
        if ((st.valid & ZIP_STAT_ENCRYPTION_METHOD) != 0 && st.encryption_method != ZIP_EM_NONE)
            result.encrypted = true;
        if ((st.valid & ZIP_STAT_NAME) == 0 || result.encrypted || inconsistent)
            continue;
        if (std::strcmp(st.name, "META-INF/manifest.xml") == 0) {
            // An ODF document with a password names its encryption in the manifest.
            const std::string manifest = smallPart(archive, st, index, 1024 * 1024);
            if (manifest.find("encryption-data") != std::string::npos)
                result.encrypted = true;
        } else if (std::strcmp(st.name, "mimetype") == 0) {
            mimetype = smallPart(archive, st, index, 256);
        } else if (std::strcmp(st.name, "[Content_Types].xml") == 0) {
            contentTypes = smallPart(archive, st, index, 1024 * 1024);
        }
    }
    zip_discard(archive);
    if (inconsistent || packed > bytes.size()) {
        result.error = QStringLiteral("the file is damaged: its archive declares more packed data than the "
                                      "file holds.");
        return result;
    }
    if (result.encrypted)
        return result;
    if (oversized || total > MaxUnpackedBytes) {
        result.error = QStringLiteral("it unpacks to more than 512 MB and is not read.");
        return result;
    }
    // The stricter check compares every local header with the directory: a reader that trusts the one
    // must not find other sizes in the other.
    archive = openArchive(bytes, ZIP_CHECKCONS, result.error);
    if (!archive)
        return result;
    zip_discard(archive);
    // The kind as the archive names it: an OpenDocument spreadsheet by its mimetype part, a workbook of
    // Office Open XML by the content type of its workbook part.
    while (!mimetype.empty() &&
           (mimetype.back() == '\n' || mimetype.back() == '\r' || mimetype.back() == ' '))
        mimetype.pop_back();
    if (mimetype == "application/vnd.oasis.opendocument.spreadsheet" ||
        mimetype == "application/vnd.oasis.opendocument.spreadsheet-template")
        result.format = FileFormat::Ods;
    else if (contentTypes.find("spreadsheetml.sheet.main+xml") != std::string::npos ||
             contentTypes.find("spreadsheetml.template.main+xml") != std::string::npos ||
             contentTypes.find("ms-excel.sheet.macroEnabled.main+xml") != std::string::npos ||
             contentTypes.find("ms-excel.template.macroEnabled.main+xml") != std::string::npos)
        result.format = FileFormat::Xlsx;
    return result;
}

struct GzipCheck {
    QString error;         ///< as ZipCheck::error
    bool gnumeric = false; ///< whether it unpacks to a Gnumeric workbook
};

/// Whether gzip-packed bytes unpack to at most MaxUnpackedBytes of a Gnumeric workbook: unpacked in
/// pieces that are counted and dropped, so that a small file that unpacks to gigabytes costs time
/// only until the limit.
GzipCheck checkGzip(std::string_view bytes) {
    GzipCheck result;
    z_stream stream{};
    if (inflateInit2(&stream, 15 + 16) != Z_OK) {
        result.error = QStringLiteral("it cannot be unpacked.");
        return result;
    }
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(std::min<std::size_t>(bytes.size(), MaxFileBytes));
    std::vector<unsigned char> piece(256 * 1024);
    std::string head;
    zip_uint64_t total = 0;
    int status = Z_OK;
    while (status == Z_OK) {
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        status = inflate(&stream, Z_NO_FLUSH);
        const std::size_t got = piece.size() - stream.avail_out;
        if (head.size() < 4096)
            head.append(reinterpret_cast<const char*>(piece.data()), std::min<std::size_t>(got, 4096));
        total += got;
        if (total > MaxUnpackedBytes) {
            inflateEnd(&stream);
            result.error = QStringLiteral("it unpacks to more than 512 MB and is not read.");
            return result;
        }
        if (status == Z_OK && got == 0 && stream.avail_in == 0)
            break;
    }
    inflateEnd(&stream);
    if (status != Z_STREAM_END)
        result.error = QStringLiteral("the file is damaged: its packed data is incomplete.");
    else
        result.gnumeric = head.find("http://www.gnumeric.org/v10.dtd") != std::string::npos;
    return result;
}

/// Whether the bytes are an XML workbook of Excel 2003: an XML document that names the spreadsheet
/// namespace near its beginning.
bool isXlsXml(std::string_view bytes) {
    std::size_t start = startsWith(bytes, "\xEF\xBB\xBF") ? 3 : 0;
    while (start < bytes.size() &&
           (bytes[start] == ' ' || bytes[start] == '\t' || bytes[start] == '\r' || bytes[start] == '\n'))
        ++start;
    if (start >= bytes.size() || bytes[start] != '<')
        return false;
    return bytes.substr(0, 64 * 1024).find("urn:schemas-microsoft-com:office:spreadsheet") !=
           std::string_view::npos;
}

} // namespace

QString plainNumberText(double value) {
    if (std::isnan(value) || std::isinf(value))
        return QStringLiteral("#NUM!");
    if (value == 0)
        return QStringLiteral("0");
    // Most numbers of a ledger: the shortest text that reads back as the number is already plain, with
    // no more than fifteen digits (a count that may include zeros that are not significant, so never
    // too few).
    char plain[40];
    const std::to_chars_result shortest = std::to_chars(plain, plain + sizeof plain, value);
    if (shortest.ec == std::errc()) {
        const std::string_view text(plain, static_cast<std::size_t>(shortest.ptr - plain));
        if (text.find('e') == std::string_view::npos) {
            std::size_t digits = 0;
            bool leading = true;
            for (const char c : text) {
                leading = leading && (c == '0' || c == '-' || c == '.');
                digits += !leading && c >= '0' && c <= '9';
            }
            if (digits <= 15)
                return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
        }
    }
    // The shortest digits that read back as the same number; a number that needs more than fifteen
    // is rounded to fifteen significant digits. Fifteen digits or fewer read back as the digits they
    // came from, so both give the number's fifteen-digit form.
    char sci[40];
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
    char digits[20];
    std::size_t count = 0;
    for (const char c : text.substr(0, ePos)) {
        if (c != '.')
            digits[count++] = c;
    }
    int exponent = 0;
    std::from_chars(text.data() + ePos + 1 + (text[ePos + 1] == '+' ? 1 : 0), text.data() + text.size(),
                    exponent);
    while (count > 1 && digits[count - 1] == '0')
        --count;
    // A sign, "0.", up to 323 zeros of the smallest numbers and 15 digits.
    char out[400];
    std::size_t n = 0;
    if (negative)
        out[n++] = '-';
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
        for (std::size_t i = 0; i < count; ++i) {
            if (i == static_cast<std::size_t>(intDigits))
                out[n++] = '.';
            out[n++] = digits[i];
        }
    }
    return QString::fromLatin1(out, static_cast<qsizetype>(n));
}

const Cell* Sheet::find(int row, int column) const {
    if (row < 0 || column < 0 || column > 0xFFFF)
        return nullptr;
    const std::uint64_t key = cellKey(static_cast<std::uint32_t>(row), static_cast<std::uint32_t>(column));
    // Cells are mostly asked for in order: the one after the last found, or that one again.
    if (m_lastFound + 1 < cells.size() && cells[m_lastFound + 1].key() == key)
        return &cells[++m_lastFound];
    if (m_lastFound < cells.size() && cells[m_lastFound].key() == key)
        return &cells[m_lastFound];
    const auto it = std::lower_bound(cells.begin(), cells.end(), key,
                                     [](const Cell& cell, std::uint64_t k) { return cell.key() < k; });
    if (it == cells.end() || it->key() != key)
        return nullptr;
    m_lastFound = static_cast<std::size_t>(it - cells.begin());
    return &*it;
}

Cell* Sheet::find(int row, int column) {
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
        if (std::adjacent_find(secondRun, cells.end(), notBefore) == cells.end())
            std::inplace_merge(cells.begin(), secondRun, cells.end(), before);
        else
            std::stable_sort(cells.begin(), cells.end(), before);
        // Of cells at the same place the one set last counts.
        std::size_t out = 0;
        for (std::size_t i = 1; i < cells.size(); ++i) {
            if (cells[i].key() == cells[out].key())
                cells[out] = cells[i];
            else
                cells[++out] = cells[i];
        }
        cells.resize(out + 1);
    }
    // An array in large pages keeps its spare room: the pages nothing was written to take no memory.
    if (cells.capacity() * sizeof(Cell) < LargeArrayBytes)
        cells.shrink_to_fit();
    used = UsedRange();
    for (const Cell& cell : cells) {
        used.rows = std::max(used.rows, static_cast<int>(cell.row) + 1);
        used.columns = std::max(used.columns, static_cast<int>(cell.column) + 1);
    }
}

std::uint32_t Workbook::Store::addString(std::string_view text) {
    const std::size_t hash = std::hash<std::string_view>()(text);
    const auto [first, last] = stringIndex.equal_range(hash);
    for (auto it = first; it != last; ++it) {
        if (strings[it->second] == text)
            return it->second;
    }
    const std::uint32_t index = appendString(text);
    stringIndex.emplace(hash, index);
    return index;
}

const Formula* Workbook::Store::textOf(const Sheet& sheet, const Formula& formula) const {
    if (formula.text != Formula::None)
        return &formula;
    const auto master = sheet.sharedMasters.find(formula.shared);
    if (master == sheet.sharedMasters.end())
        return nullptr;
    return &formulas[master->second];
}

Workbook::Workbook()
    : m_store(std::make_unique<Store>()) {}

Workbook::~Workbook() = default;

void Workbook::clear() {
    m_store = std::make_unique<Store>();
    m_source = Source{};
    m_edited.clear();
}

namespace {

ReadResult cannotRead(const QString& path, const QString& why) {
    return {QStringLiteral("%1 cannot be read as a workbook: %2").arg(path, why), Workbook::Failure::Other};
}

/// What the bytes are, told by their content (CSV by the name's extension); an error when they are not
/// a workbook read here or may not be unpacked.
ReadResult formatOf(std::string_view bytes, const QString& path, FileFormat& format) {
    const std::string_view compoundDocument("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    if (startsWith(bytes, compoundDocument)) {
        // Office's binary container holds either an old .xls workbook or a password-protected one.
        if (holdsStreamName(bytes, "EncryptedPackage"))
            return {PasswordProtected, Workbook::Failure::Other};
        return {SaveAsXlsx, Workbook::Failure::OldBinary};
    }
    const QString notAWorkbook =
        QStringLiteral("%1 is not a workbook that can be read here (.xlsx, .xlsm, .ods, .csv).").arg(path);
    if (startsWith(bytes, "PK")) {
        // A zip archive (or what is left of one). Before any reader looks inside: readers unpack a part
        // into a buffer of the size the archive declares.
        const ZipCheck check = checkZip(bytes);
        if (check.encrypted)
            return {PasswordProtected, Workbook::Failure::Other};
        if (!check.error.isEmpty())
            return cannotRead(path, check.error);
        if (!check.format)
            return {notAWorkbook, Workbook::Failure::Other};
        format = *check.format;
        return {};
    }
    if (startsWith(bytes, "\x1F\x8B")) {
        const GzipCheck check = checkGzip(bytes);
        if (!check.error.isEmpty())
            return cannotRead(path, check.error);
        if (!check.gnumeric)
            return {notAWorkbook, Workbook::Failure::Other};
        format = FileFormat::Gnumeric;
        return {};
    }
    if (isXlsXml(bytes)) {
        format = FileFormat::XlsXml;
        return {};
    }
    if (QFileInfo(path).suffix().compare(QStringLiteral("csv"), Qt::CaseInsensitive) == 0) {
        format = FileFormat::Csv;
        return {};
    }
    return {notAWorkbook, Workbook::Failure::Other};
}

// After the last byte given to orcus's XML parser: its parser may look at the byte after a construct
// the input ends in, and may step one past the end when the input ends just after a character
// reference ("&amp;"). Both a quote mark and a "<" ahead of the end end any open attribute value or
// text, so it stops with an error before the end instead. A well-formed document ends at its root
// element's end tag, before these bytes.
constexpr std::string_view xmlTrailer("\"'<", 3);

} // namespace

ReadResult readWorkbook(Workbook::Store& store, std::string_view bytes, const QString& path) {
    try {
        FileFormat format = FileFormat::Csv;
        ReadResult result = formatOf(bytes, path, format);
        if (!result.error.isEmpty())
            return result;
        if (format == FileFormat::XlsXml) {
            std::string padded;
            padded.reserve(bytes.size() + xmlTrailer.size());
            padded.append(bytes).append(xmlTrailer);
            importWorkbook(store, padded, format);
        } else {
            importWorkbook(store, bytes, format);
        }
        if (store.sheets.empty())
            return {QStringLiteral("%1 holds no sheet.").arg(path), Workbook::Failure::Other};
        if (format == FileFormat::Csv)
            store.sheets.front().name = QFileInfo(path).completeBaseName().toStdString();
        store.cellCount = 0;
        for (const Sheet& sheet : store.sheets)
            store.cellCount += sheet.cells.size();
        return {};
    } catch (const std::bad_alloc&) {
        return cannotRead(path, QStringLiteral("it needs more memory than a workbook may take."));
    } catch (const std::exception& e) {
        return cannotRead(path, QString::fromUtf8(e.what()));
    } catch (...) {
        return cannotRead(path, QStringLiteral("its content is damaged."));
    }
}

namespace {

/// The SHA-256 of the bytes in hexadecimal. OpenSSL's digest uses the processor's SHA instructions
/// where it has them: the 10 MB ledger of bench/workbook.sh took QCryptographicHash some 70 ms of
/// processor time, as much as a tenth of reading it, and takes OpenSSL under 10 ms.
QByteArray sha256Hex(std::string_view bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1)
        return QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(size)).toHex();
    return QCryptographicHash::hash(QByteArrayView(bytes.data(), qsizetype(bytes.size())),
                                    QCryptographicHash::Sha256)
        .toHex();
}

} // namespace

bool Workbook::load(const QString& path, Isolation isolation) {
    clear();
    m_error.clear();
    m_failure = Failure::None;
    const QFileInfo info(path);
    if (info.isDir())
        return fail({QStringLiteral("%1 is a folder, not a workbook file.").arg(path), Failure::Other});
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(
            {QStringLiteral("%1 cannot be opened: %2.").arg(path, file.errorString()), Failure::Other});
    if (file.size() == 0)
        return fail({QStringLiteral("%1 is empty.").arg(path), Failure::Other});
    if (file.size() > MaxFileBytes)
        return fail({QStringLiteral("%1 is larger than 256 MB and is not read.").arg(path), Failure::Other});
    // Read into large pages: a file of megabytes read into fresh small pages costs a page fault
    // every 4 kB.
    LargeVector<char> data(static_cast<std::size_t>(file.size()));
    if (file.read(data.data(), file.size()) != file.size())
        return fail({QStringLiteral("%1 cannot be read: %2.").arg(path, file.errorString()), Failure::Other});
    file.close();
    // The hash of exactly the bytes the reader gets, worked out while the reading child parses them.
    const std::string_view bytes(data.data(), data.size());
    QByteArray sha256;
    const auto hash = [&] { sha256 = sha256Hex(bytes); };
    if (!loadView(bytes, path, isolation, hash))
        return false;
    if (sha256.isEmpty())
        hash();
    m_source = {QString::fromLatin1(sha256), qint64(bytes.size()), info.lastModified().toUTC()};
    return true;
}

bool Workbook::loadBytes(const QByteArray& data, const QString& path, Isolation isolation) {
    return loadView(std::string_view(data.constData(), static_cast<std::size_t>(data.size())), path,
                    isolation);
}

bool Workbook::loadView(std::string_view bytes, const QString& path, Isolation isolation,
                        const std::function<void()>& meanwhile) {
    clear();
    m_error.clear();
    m_failure = Failure::None;
    if (bytes.empty())
        return fail({QStringLiteral("%1 is empty.").arg(path), Failure::Other});
    if (bytes.size() > static_cast<std::size_t>(MaxFileBytes))
        return fail({QStringLiteral("%1 is larger than 256 MB and is not read.").arg(path), Failure::Other});
    const ReadResult result = isolation == Isolation::ChildProcess
                                  ? readWorkbookInChild(*m_store, bytes, path, meanwhile)
                                  : readWorkbook(*m_store, bytes, path);
    if (!result.error.isEmpty())
        return fail(result);
    return true;
}

bool Workbook::fail(const ReadResult& why) {
    clear();
    m_error = why.error;
    m_failure = why.failure;
    return false;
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

const Cell* findCell(const Workbook::Store& store, int sheet, int row, int column) {
    if (sheet < 0 || static_cast<std::size_t>(sheet) >= store.sheets.size())
        return nullptr;
    return store.sheets[static_cast<std::size_t>(sheet)].find(row, column);
}

QString valueOf(const Workbook::Store& store, CellKind kind, Cell::Payload payload) {
    switch (kind) {
    case CellKind::Number:
        return plainNumberText(payload.number);
    case CellKind::Date:
        return core::serialDateText(payload.number);
    case CellKind::Text:
    case CellKind::Error: {
        const std::string_view text = store.string(payload.index);
        return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    }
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
    if (cell->kind == CellKind::Formula) {
        const std::string text = formulaText(*m_store, sheet, *cell);
        if (!text.empty())
            return QString::fromStdString(text);
    }
    return valueText(sheet, row, column);
}

bool Workbook::setCellText(int sheet, int row, int column, const QString& text) {
    if (sheet < 0 || sheet >= sheetCount() || row < 0 || row >= 1'048'576 || column < 0 || column >= 16'384)
        return false;
    setCell(*m_store, sheet, row, column, text.toStdString());
    const std::tuple<int, int, int> cell{sheet, row, column};
    if (std::find(m_edited.begin(), m_edited.end(), cell) == m_edited.end())
        m_edited.push_back(cell);
    return true;
}

std::vector<std::pair<int, int>> Workbook::editedCells(int sheet) const {
    std::vector<std::pair<int, int>> out;
    for (const auto& [s, row, column] : m_edited)
        if (s == sheet)
            out.emplace_back(row, column);
    return out;
}

void Workbook::forEachCellImpl(void (*visit)(void*, int, int, int), void* context) const {
    for (std::size_t s = 0; s < m_store->sheets.size(); ++s) {
        for (const Cell& cell : m_store->sheets[s].cells)
            visit(context, static_cast<int>(s), static_cast<int>(cell.row), static_cast<int>(cell.column));
    }
}

} // namespace workbook
