#pragma once

// A zip archive read from memory, as the workbook readers and the archive check open one.

#include <zip.h>

#include <string>
#include <string_view>
#include <utility>

namespace workbook {

/// A zip archive opened read-only from bytes that outlive it; closed when it goes.
class ZipArchive final {
public:
    explicit ZipArchive(std::string_view bytes, int flags = 0) {
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
        m_sourceMade = source != nullptr;
        m_archive = source ? zip_open_from_source(source, ZIP_RDONLY | flags, &error) : nullptr;
        if (!m_archive) {
            // The error's text lives in the error: kept before it is finished.
            if (source) {
                m_error = zip_error_strerror(&error);
                zip_source_free(source);
            }
        }
        zip_error_fini(&error);
    }
    ~ZipArchive() {
        if (m_archive)
            zip_discard(m_archive);
    }
    ZipArchive(const ZipArchive&) = delete;
    ZipArchive& operator=(const ZipArchive&) = delete;

    /// Null when the bytes could not be opened as an archive.
    zip_t* get() const { return m_archive; }
    /// False when libzip could not even take the bytes as a source (error() is empty then).
    bool sourceMade() const { return m_sourceMade; }
    /// libzip's reason when the archive could not be opened.
    const std::string& error() const { return m_error; }
    /// Hands the open archive over: the caller discards it.
    zip_t* release() { return std::exchange(m_archive, nullptr); }

private:
    zip_t* m_archive = nullptr;
    bool m_sourceMade = false;
    std::string m_error;
};

} // namespace workbook
