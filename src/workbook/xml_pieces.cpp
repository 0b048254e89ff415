/*
 * Unpacks one zip part in blocks for readPart. A part declared smaller than PieceBytes is read
 * into a single block on each next() call, while a larger one gets three blocks that a background
 * thread fills in turn. Block indices pass between m_free and m_filled under m_mutex, with
 * m_changed waking whichever side waits, so next() receives blocks in the order they were unpacked
 * and hands each back once its bytes are copied.
 */
#include "workbook/xml_pieces.h"

namespace workbook {

PartInflater::PartInflater(zip_t* archive, const char* name)
    : m_name(name) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat(archive, name, 0, &st) != 0)
        throw std::runtime_error(std::string("the archive holds no ") + name);
    m_file = zip_fopen(archive, name, 0);
    if (!m_file)
        throw std::runtime_error(std::string("the part ") + name + " cannot be unpacked");
    // A part of one piece is unpacked when it is asked for, into a block no larger than it; a larger
    // one by a thread, into three blocks taking turns: one parsed, one unpacked, one ready.
    const zip_uint64_t declared = (st.valid & ZIP_STAT_SIZE) != 0 ? st.size : PieceBytes;
    const bool large = declared >= PieceBytes;
    // The extra byte lets one read take a small part whole: a part declaring 10 bytes gets an
    // 11-byte block, the first read returns 10 and the next returns 0.
    const std::size_t blockSize = large ? PieceBytes : static_cast<std::size_t>(declared + 1);
    m_blocks.resize(large ? 3 : 1);
    for (std::size_t i = 0; i < m_blocks.size(); ++i) {
        m_blocks[i].bytes.resize(blockSize);
        m_free.push_back(i);
    }
    if (large) {
        try {
            // Started only after the blocks and m_free are set up, since unpack() reads them at
            // once.
            m_thread = std::thread([this] { unpack(); });
        } catch (const std::system_error&) {
            // No thread to be had: unpacked when asked for.
        }
    }
}

PartInflater::~PartInflater() {
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        // Joined before zip_fclose, because the thread may still be reading m_file.
        m_thread.join();
    }
    zip_fclose(m_file);
}

void PartInflater::unpack() {
    while (true) {
        std::size_t index = 0;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return m_stop || !m_free.empty(); });
            if (m_stop)
                return;
            index = m_free.front();
            m_free.pop_front();
        }
        Block& block = m_blocks[index];
        block.size = zip_fread(m_file, block.bytes.data(), block.bytes.size());
        {
            const std::lock_guard lock(m_mutex);
            m_filled.push_back(index);
        }
        m_changed.notify_all();
        // At the end or on damage the thread stops, leaving that size in the filled block for
        // next() to report.
        if (block.size <= 0)
            return;
    }
}

bool PartInflater::next(std::string& out) {
    if (m_ended)
        return false;
    std::size_t index = 0;
    if (m_thread.joinable()) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_filled.empty(); });
        index = m_filled.front();
        m_filled.pop_front();
    } else {
        // Without a thread, block 0 is refilled on each call.
        Block& block = m_blocks.front();
        block.size = zip_fread(m_file, block.bytes.data(), block.bytes.size());
    }
    const Block& block = m_blocks[index];
    if (block.size < 0)
        throw std::runtime_error("the part " + m_name + " is damaged");
    m_ended = block.size == 0;
    out.append(block.bytes.data(), static_cast<std::size_t>(block.size));
    if (m_thread.joinable()) {
        {
            const std::lock_guard lock(m_mutex);
            m_free.push_back(index);
        }
        m_changed.notify_all();
    }
    return !m_ended;
}

} // namespace workbook
