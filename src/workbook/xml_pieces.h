#pragma once

// Reading an XML part of a zip archive piece by piece with orcus's XML parser, while a second thread
// unpacks the next piece: the whole part is never held in memory, and unpacking (about as long as
// parsing, for a sheet of numbers) runs beside the parser on another core.
//
// orcus's parser reads one byte past the end of its buffer in places, and steps past the end when a
// part ends inside an attribute value or just after a character reference; it asserts on a comment or
// CDATA section cut short and on a character reference beyond Unicode. Every piece it is given therefore
// ends in a padding (an element of its own, then quotes) that closes whatever the piece left open before
// the parser reaches the end, and character references are checked before the parser sees them.

#include "workbook/large_pages.h"
#include "workbook/workbook_import.h"

#include <orcus/exception.hpp>
#include <orcus/sax_parser.hpp>

#include <zip.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace workbook {

/// Bytes of a part unpacked at a time.
inline constexpr std::size_t PieceBytes = 4 * 1024 * 1024;
/// Elements open inside one another beyond this are refused (each piece starts by reopening them).
inline constexpr std::size_t MaxDepth = 4096;

// What ends every piece given to the parser: an element that tells the reader the piece's own bytes
// are over, and quotes that end an attribute value left open.
inline constexpr std::string_view Padding = "<_/>\"\"\"\"\"\"\"\"";
inline constexpr std::string_view Reopen = "<_>";

/// What the reader of one part has in common: where the parser's buffer holds the piece's own bytes,
/// and how deep the elements are open.
class PieceReader {
public:
    void start_declaration(std::string_view) {}
    void end_declaration(std::string_view) {}
    void doctype(const orcus::sax::doctype_declaration&) {}

    /// The piece's own bytes lie between these in the parser's buffer.
    void setPiece(const char* begin, const char* end) {
        m_pieceBegin = begin;
        m_pieceEnd = end;
        m_inPadding = false;
    }
    std::size_t depth() const { return m_depth; }
    bool rootClosed() const { return m_rootClosed; }

protected:
    /// Whether an element belongs to the reopening prefix or the padding, not to the part.
    bool outsidePiece(const orcus::sax::parser_element& elem) {
        if (elem.name.data() < m_pieceBegin)
            return true;
        if (elem.name.data() >= m_pieceEnd)
            m_inPadding = true;
        return m_inPadding;
    }
    /// Counts an element of the part opening; false when it is outside the piece.
    bool open(const orcus::sax::parser_element& elem) {
        if (outsidePiece(elem))
            return false;
        if (++m_depth > MaxDepth)
            throw std::runtime_error("elements are nested too deeply");
        return true;
    }
    bool close(const orcus::sax::parser_element& elem) {
        if (m_inPadding || elem.name.data() >= m_pieceEnd)
            return false;
        if (m_depth == 0)
            throw std::runtime_error("an element closes that was never opened");
        if (--m_depth == 0)
            m_rootClosed = true;
        return true;
    }
    bool inPadding() const { return m_inPadding; }

private:
    const char* m_pieceBegin = nullptr;
    const char* m_pieceEnd = nullptr;
    bool m_inPadding = false;
    std::size_t m_depth = 0;
    bool m_rootClosed = false;
};

/// Parses one piece of a part: the elements left open by the pieces before it are reopened first, and
/// the padding ends it. orcus's own exceptions become the reader's.
template <typename Handler>
void parsePiece(const char* name, std::string& buffer, std::size_t prefix, Handler& handler) {
    const std::size_t pieceEnd = buffer.size();
    checkCharacterReferences(std::string_view(buffer).substr(prefix));
    buffer.append(Padding);
    handler.setPiece(buffer.data() + prefix, buffer.data() + pieceEnd);
    try {
        orcus::sax_parser<Handler>(buffer.data(), buffer.size(), handler).parse();
    } catch (const orcus::general_error&) {
        // orcus's message may quote bytes of the file: the part's name says enough.
        throw std::runtime_error(std::string("the part ") + name + " is not well-formed XML");
    }
}

/// Where a piece may be cut: before its last "<", unless that lies in a comment, CDATA section or
/// declaration (which may hold a "<" of its own) or before the end of the last of them; npos when there
/// is no such place.
inline std::size_t cutPlace(std::string_view piece) {
    const std::size_t cut = piece.rfind('<');
    const std::size_t special = piece.rfind("<!");
    if (cut == std::string_view::npos || special == std::string_view::npos)
        return cut;
    std::size_t close = std::string_view::npos;
    if (piece.compare(special, 4, "<!--") == 0)
        close = piece.find("-->", special + 4);
    else if (piece.compare(special, 9, "<![CDATA[") == 0)
        close = piece.find("]]>", special + 9);
    else
        close = piece.find('>', special);
    if (close == std::string_view::npos)
        return std::string_view::npos;
    const std::size_t after = piece.find('>', close);
    return cut > after ? cut : std::string_view::npos;
}

/// Unpacks a part of an archive: the next piece on a thread of its own while the caller parses the one
/// before, when the part is larger than one piece.
class PartInflater final {
public:
    /// Throws std::runtime_error when the archive does not hold the part or it cannot be unpacked.
    PartInflater(zip_t* archive, const char* name);
    ~PartInflater();
    PartInflater(const PartInflater&) = delete;
    PartInflater& operator=(const PartInflater&) = delete;

    /// Appends the part's next bytes to out; false once the part has ended. Throws std::runtime_error
    /// when it is damaged (its checksum is checked at its end).
    bool next(std::string& out);

private:
    struct Block {
        LargeVector<char> bytes;
        long long size = 0; ///< what zip_fread() gave: bytes, 0 at the end, negative for damage
    };
    void unpack();

    std::string m_name;
    zip_file_t* m_file = nullptr;
    std::vector<Block> m_blocks;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::size_t> m_filled; ///< blocks unpacked, in order
    std::deque<std::size_t> m_free;
    bool m_stop = false;
    bool m_ended = false;
    std::thread m_thread;
};

/// Reads a part of the archive piece by piece into the handler; the handler's root element must close,
/// and the part is unpacked to its end (where its checksum is checked) even when the root closes early.
template <typename Handler> void readPart(zip_t* archive, const char* name, Handler& handler) {
    PartInflater part(archive, name);
    std::string buffer;
    std::string rest; // bytes after the last cut of the piece before
    bool end = false;
    while (!end && !handler.rootClosed()) {
        buffer.clear();
        for (std::size_t i = 0; i < handler.depth(); ++i)
            buffer.append(Reopen);
        const std::size_t prefix = buffer.size();
        buffer.append(rest);
        end = !part.next(buffer);
        rest.clear();
        if (!end) {
            // Cut before the last "<": no element or text runs across the cut.
            const std::string_view piece = std::string_view(buffer).substr(prefix);
            const std::size_t cut = cutPlace(piece);
            if (cut == std::string_view::npos || cut == 0) {
                rest.assign(piece);
                if (rest.size() > 64 * PieceBytes)
                    throw std::runtime_error(std::string("the part ") + name +
                                             " has no place to be read in pieces");
                continue;
            }
            rest.assign(piece.substr(cut));
            buffer.resize(prefix + cut);
        }
        if (buffer.size() > prefix)
            parsePiece(name, buffer, prefix, handler);
    }
    if (!handler.rootClosed())
        throw std::runtime_error(std::string("the part ") + name + " ends before its last element closes");
    std::string after;
    while (!end) {
        after.clear();
        end = !part.next(after);
    }
}

} // namespace workbook
