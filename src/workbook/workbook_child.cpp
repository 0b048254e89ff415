// Reading a workbook in a child process. orcus can still crash or abort on input nobody has met yet,
// and a crash in the program's own process would take the window, and whatever the user had not
// saved, with it. So the program forks; the child reads the file into a cell store of its own, writes
// that store in a compact binary form into an anonymous shared file (a memfd) made before the fork,
// and ends with _exit(); the parent waits for it, maps what it wrote, checks every index in it while
// it copies it into its own store. The child's death (a signal, an abort, memory, processor time or
// file size running out), a late child and anything short of a complete, consistent result read as a
// damaged file, and leave the parent's store empty.
//
// Only the thread that calls fork() lives on in the child: the child runs the reader and plain
// malloc'ed data structures (glibc keeps its allocator usable across fork), no event loop, no
// widgets, no locks of other threads (the reader starts a thread of its own to unpack a large part,
// xml_pieces.h; the child's limits cover it). It leaves with _exit(), so neither the parent's atexit
// handlers nor its stdio buffers nor the leak checker run twice.
//
// Why a child rather than only guards in this process: the guards (sizes checked before anything
// unpacks, orcus's XML parser never meeting the end of a part) mend the faults found so far, but
// orcus 0.17 is a library of its own whose .ods import has crashed on 512-byte files and whose
// assertions abort; fuzzing finds such faults only as fast as it runs.
//
// Why a shared file rather than a pipe: through a pipe of 64 kB the two processes took turns some
// 500 times for a million-cell sheet, and the parent rebuilt the store piece by piece as it came;
// the child now writes its result at its own pace, every array whole (the texts in one pool, the
// formulas and cells as they lie), and the parent reads it once, after the child has ended, copying
// each array and checking the copy in one pass. On the 1,000,000-cell ledger of bench/workbook.sh the
// child costs about 0.07 s over reading in the process itself (0.44 s against 0.36 s, unpacking the
// sheet alone 0.22 s, on an otherwise idle two-core machine).

#include "workbook/workbook_import.h"
#include "workbook/workbook_read.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>

namespace workbook {

namespace {

void (*childHook)() = nullptr;
int cpuLimit = ChildCpuSeconds;
int waitLimit = ChildWaitSeconds;

constexpr std::uint32_t Magic = 0x4B565742;    // "KVWB"
constexpr std::uint32_t EndMagic = 0x4B564E44; // "KVND"
constexpr std::uint8_t StatusRead = 0;
constexpr std::uint8_t StatusFailed = 1;
/// The store's strings: the shared string table, a formula text per formula, other cell texts.
constexpr std::size_t MaxStrings = 2 * MaxCells + 5'000'000;
/// A string the child writes is never longer than a part.
constexpr std::uint32_t MaxStringBytes = 512U * 1024 * 1024;
/// What the child may write: more than the largest store it can read within its memory.
constexpr std::uint64_t MaxResultBytes = ChildMemoryBytes;
/// Arrays in the result start at offsets that are multiples of this, so that they can be copied as
/// they lie.
constexpr std::size_t ArrayAlignment = 16;

using Clock = std::chrono::steady_clock;

// ---- The child's side ----

/// Writes through a buffer to the result file; after a failed write it writes nothing more.
class ResultWriter {
public:
    explicit ResultWriter(int fd)
        : m_fd(fd) {
        m_buffer.reserve(Capacity);
    }
    bool ok() const { return m_ok; }

    template <typename T> void put(T value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes(&value, sizeof value);
    }
    void text(std::string_view value) {
        put(static_cast<std::uint32_t>(value.size()));
        bytes(value.data(), value.size());
    }
    /// An array: its length, then its elements as they lie, from a multiple of ArrayAlignment.
    template <typename Vector> void array(const Vector& values) {
        static_assert(std::is_trivially_copyable_v<typename Vector::value_type>);
        put(static_cast<std::uint64_t>(values.size()));
        align();
        bytes(values.data(), values.size() * sizeof(typename Vector::value_type));
    }
    /// Zeros up to the next multiple of ArrayAlignment.
    void align() {
        static constexpr char zeros[ArrayAlignment] = {};
        bytes(zeros, (ArrayAlignment - m_written % ArrayAlignment) % ArrayAlignment);
    }
    void bytes(const void* data, std::size_t size) {
        m_written += size;
        if (m_buffer.size() + size > Capacity) {
            flush();
            if (size >= Capacity) {
                writeAll(static_cast<const char*>(data), size);
                return;
            }
        }
        m_buffer.insert(m_buffer.end(), static_cast<const char*>(data),
                        static_cast<const char*>(data) + size);
    }
    void flush() {
        writeAll(m_buffer.data(), m_buffer.size());
        m_buffer.clear();
    }

private:
    static constexpr std::size_t Capacity = 1024 * 1024;

    void writeAll(const char* data, std::size_t size) {
        while (size > 0 && m_ok) {
            const ssize_t written = ::write(m_fd, data, size);
            if (written < 0) {
                if (errno == EINTR)
                    continue;
                m_ok = false;
                return;
            }
            data += written;
            size -= static_cast<std::size_t>(written);
        }
    }

    int m_fd;
    std::vector<char> m_buffer;
    std::size_t m_written = 0;
    bool m_ok = true;
};

void writeStore(ResultWriter& out, const Workbook::Store& store) {
    out.put(static_cast<std::int32_t>(store.active));
    out.array(store.strings.bytes());
    out.array(store.strings.ends());
    out.put(static_cast<std::uint64_t>(store.stringIndex.size()));
    for (const auto& entry : store.stringIndex)
        out.put(entry.second);
    static_assert(std::is_trivially_copyable_v<Formula>);
    out.array(store.formulas);
    out.put(static_cast<std::uint64_t>(store.sheets.size()));
    for (const Sheet& sheet : store.sheets) {
        out.text(sheet.name);
        static_assert(std::is_trivially_copyable_v<Cell> && sizeof(Cell) == 16);
        out.array(sheet.cells);
        out.put(static_cast<std::uint64_t>(sheet.sharedMasters.size()));
        for (const auto& [group, formula] : sheet.sharedMasters) {
            out.put(group);
            out.put(formula);
        }
    }
}

/// Limits of the child: address space beyond what it has at its start, processor time, and the size
/// of what it writes.
void limitChild() {
    rlimit cpu{static_cast<rlim_t>(cpuLimit), static_cast<rlim_t>(cpuLimit + 5)};
    setrlimit(RLIMIT_CPU, &cpu);
    rlimit written{static_cast<rlim_t>(MaxResultBytes), static_cast<rlim_t>(MaxResultBytes)};
    setrlimit(RLIMIT_FSIZE, &written);
    // What the child has mapped at its start: the parent's whole address space (a sanitizer build
    // maps terabytes of shadow that are never touched), so the limit is what it may map beyond.
    if (std::FILE* statm = std::fopen("/proc/self/statm", "r")) {
        unsigned long long pages = 0;
        const bool read = std::fscanf(statm, "%llu", &pages) == 1;
        std::fclose(statm);
        rlimit current{};
        if (read && getrlimit(RLIMIT_AS, &current) == 0) {
            const auto mapped =
                static_cast<rlim_t>(pages * static_cast<unsigned long long>(sysconf(_SC_PAGESIZE)));
            const rlim_t wanted = mapped + static_cast<rlim_t>(ChildMemoryBytes);
            if (current.rlim_max == RLIM_INFINITY || wanted < current.rlim_max) {
                rlimit memory{wanted, wanted};
                setrlimit(RLIMIT_AS, &memory);
            }
        }
    }
}

[[noreturn]] void runChild(int fd, pid_t parent, std::string_view bytes, const QString& path) {
    // The child must not outlive a parent that dies while it reads.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(3);
    // Handlers the parent set for its own crashes (a test framework's, a sanitizer's) are not the
    // child's: a fault here ends the child, and the parent reports it.
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGXFSZ})
        std::signal(signal, SIG_DFL);
    limitChild();
    if (childHook)
        childHook();
    bool ok = false;
    try {
        Workbook::Store store;
        const ReadResult result = readWorkbook(store, bytes, path);
        ResultWriter out(fd);
        out.put(Magic);
        if (result.error.isEmpty()) {
            out.put(StatusRead);
            writeStore(out, store);
        } else {
            out.put(StatusFailed);
            out.put(static_cast<std::uint8_t>(result.failure));
            out.text(result.error.toStdString());
        }
        out.put(EndMagic);
        out.flush();
        ok = out.ok();
    } catch (...) {
        ok = false;
    }
    _exit(ok ? 0 : 2);
}

// ---- The parent's side ----

/// Thrown when the child's result ends early, is late or does not check.
struct BadResult {
    enum Kind { Incomplete, Late, Inconsistent } kind;
};

/// Reads the child's result where it is mapped; every read is checked against its end, and every
/// count before anything is allocated for it.
class ResultReader {
public:
    ResultReader(const char* data, std::size_t size)
        : m_data(data)
        , m_size(size) {}

    template <typename T> T get() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        std::memcpy(&value, take(sizeof value), sizeof value);
        return value;
    }
    std::uint64_t count(std::uint64_t limit) {
        const auto n = get<std::uint64_t>();
        if (n > limit)
            throw BadResult{BadResult::Inconsistent};
        return n;
    }
    std::string_view text() {
        const auto size = get<std::uint32_t>();
        if (size > MaxStringBytes)
            throw BadResult{BadResult::Inconsistent};
        return {take(size), size};
    }
    /// n elements, copied into values as they lie.
    template <typename Vector> void array(Vector& values, std::uint64_t n) {
        using T = typename Vector::value_type;
        static_assert(std::is_trivially_copyable_v<T>);
        take((ArrayAlignment - m_next % ArrayAlignment) % ArrayAlignment);
        if (n > (m_size - m_next) / sizeof(T))
            throw BadResult{BadResult::Incomplete};
        const auto elements = static_cast<std::size_t>(n);
        values.reserve(roomyCapacity<T>(elements));
        values.resize(elements);
        if (elements > 0)
            std::memcpy(values.data(), take(elements * sizeof(T)), elements * sizeof(T));
    }
    bool atEnd() const { return m_next == m_size; }

private:
    const char* take(std::size_t size) {
        if (size > m_size - m_next)
            throw BadResult{BadResult::Incomplete};
        const char* at = m_data + m_next;
        m_next += size;
        return at;
    }

    const char* m_data;
    std::size_t m_size;
    std::size_t m_next = 0;
};

bool validKind(std::uint8_t kind) {
    return kind <= static_cast<std::uint8_t>(CellKind::Formula);
}

/// Reads the store the child wrote and checks that every index in it points at something, so that
/// no query or edit on it can reach outside it. What is checked is the copy in this process.
void readStore(ResultReader& in, Workbook::Store& store) {
    store.active = in.get<std::int32_t>();
    LargeVector<char> bytes;
    in.array(bytes, in.count(MaxResultBytes));
    LargeVector<std::uint64_t> ends;
    in.array(ends, in.count(MaxStrings));
    if (!store.strings.adopt(std::move(bytes), std::move(ends)))
        throw BadResult{BadResult::Inconsistent};
    const std::uint64_t stringCount = store.strings.size();
    const std::uint64_t indexed = in.count(stringCount);
    store.stringIndex.reserve(static_cast<std::size_t>(indexed));
    for (std::uint64_t i = 0; i < indexed; ++i) {
        const auto index = in.get<std::uint32_t>();
        if (index >= stringCount)
            throw BadResult{BadResult::Inconsistent};
        store.stringIndex.emplace(std::hash<std::string_view>()(store.strings[index]), index);
    }
    const auto isString = [stringCount](std::uint32_t index) { return index < stringCount; };

    in.array(store.formulas, in.count(MaxCells));
    const std::uint64_t formulaCount = store.formulas.size();
    // One pass over the copy, as over the cells below.
    bool valid = true;
    for (const Formula& formula : store.formulas) {
        const auto resultKind = static_cast<std::uint8_t>(formula.resultKind);
        const bool stringResult =
            formula.resultKind == CellKind::Text || formula.resultKind == CellKind::Error;
        valid &=
            static_cast<std::uint8_t>(formula.grammar) <= static_cast<std::uint8_t>(Grammar::OpenFormula) &&
            validKind(resultKind) && (formula.text == Formula::None || isString(formula.text)) &&
            (!stringResult || isString(formula.result.index)) &&
            (formula.text != Formula::None || formula.shared != Formula::None);
    }
    if (!valid)
        throw BadResult{BadResult::Inconsistent};

    const std::uint64_t sheetCount = in.count(MaxSheets);
    std::size_t cells = 0;
    for (std::uint64_t s = 0; s < sheetCount; ++s) {
        Sheet& sheet = store.sheets.emplace_back();
        sheet.name = in.text();
        in.array(sheet.cells, in.count(MaxCells - cells));
        cells += sheet.cells.size();
        // One pass over the copy: order, places, kinds and indices, and the used range.
        std::uint64_t previous = 0;
        std::uint32_t lastRow = 0;
        std::uint32_t lastColumn = 0;
        valid = true;
        for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
            const Cell& cell = sheet.cells[i];
            const auto kind = static_cast<std::uint8_t>(cell.kind);
            const bool stringKind = cell.kind == CellKind::Text || cell.kind == CellKind::Error;
            valid &= cell.row < static_cast<std::uint32_t>(SheetRows) &&
                     cell.column < static_cast<std::uint32_t>(SheetColumns) && validKind(kind) &&
                     (i == 0 || cell.key() > previous) && (!stringKind || isString(cell.payload.index)) &&
                     (cell.kind != CellKind::Formula || cell.payload.index < formulaCount);
            previous = cell.key();
            lastRow = cell.row; // the cells are in order: the last one's row is the largest
            lastColumn = std::max<std::uint32_t>(lastColumn, cell.column);
        }
        if (!valid)
            throw BadResult{BadResult::Inconsistent};
        if (!sheet.cells.empty())
            sheet.used = {static_cast<int>(lastRow) + 1, static_cast<int>(lastColumn) + 1};
        const std::uint64_t groups = in.count(formulaCount);
        for (std::uint64_t g = 0; g < groups; ++g) {
            const auto group = in.get<std::uint32_t>();
            const auto formula = in.get<std::uint32_t>();
            if (formula >= formulaCount || store.formulas[formula].text == Formula::None)
                throw BadResult{BadResult::Inconsistent};
            sheet.sharedMasters.emplace(group, formula);
        }
    }
    if (store.sheets.empty())
        throw BadResult{BadResult::Inconsistent};
    if (store.active < 0 || static_cast<std::size_t>(store.active) >= store.sheets.size())
        store.active = 0;
    store.cellCount = cells;
}

/// Reads the result the child wrote into the file fd: a failure's reason into result, or the store.
void readResult(int fd, Workbook::Store& store, ReadResult& result) {
    struct stat st {};
    if (fstat(fd, &st) != 0)
        throw BadResult{BadResult::Incomplete};
    if (st.st_size <= 0)
        throw BadResult{BadResult::Incomplete};
    if (static_cast<std::uint64_t>(st.st_size) > MaxResultBytes)
        throw BadResult{BadResult::Inconsistent};
    const auto size = static_cast<std::size_t>(st.st_size);
    // Mapped privately and whole at once: one call in place of a page fault for every 4 kB.
    void* mapped = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
    if (mapped == MAP_FAILED)
        throw std::bad_alloc();
    struct Unmap {
        void* data;
        std::size_t size;
        ~Unmap() { munmap(data, size); }
    } unmap{mapped, size};
    ResultReader in(static_cast<const char*>(mapped), size);
    if (in.get<std::uint32_t>() != Magic)
        throw BadResult{BadResult::Inconsistent};
    const auto status = in.get<std::uint8_t>();
    if (status == StatusFailed) {
        const auto failure = in.get<std::uint8_t>();
        if (failure != static_cast<std::uint8_t>(Workbook::Failure::OldBinary) &&
            failure != static_cast<std::uint8_t>(Workbook::Failure::Other))
            throw BadResult{BadResult::Inconsistent};
        result.failure = static_cast<Workbook::Failure>(failure);
        const std::string_view why = in.text();
        result.error = QString::fromUtf8(why.data(), static_cast<qsizetype>(why.size()));
        if (result.error.isEmpty())
            throw BadResult{BadResult::Inconsistent};
    } else if (status == StatusRead) {
        readStore(in, store);
    } else {
        throw BadResult{BadResult::Inconsistent};
    }
    if (in.get<std::uint32_t>() != EndMagic || !in.atEnd())
        throw BadResult{BadResult::Inconsistent};
}

/// Waits for the child's end until the deadline and kills it then: its exit status, and whether it
/// was killed.
int reap(pid_t child, Clock::time_point deadline, bool& killed) {
    killed = false;
    int status = 0;
    // A descriptor that becomes readable when the child ends, where the system has one; else a look
    // every millisecond.
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
    while (true) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            break;
        if (done < 0 && errno != EINTR) {
            status = 0; // reaped elsewhere: the result alone tells
            break;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) {
            kill(child, SIGKILL);
            killed = true;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        if (pidfd >= 0) {
            pollfd ended{pidfd, POLLIN, 0};
            ::poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    if (pidfd >= 0)
        ::close(pidfd);
    return status;
}

} // namespace

void setReaderChildHook(void (*hook)()) {
    childHook = hook;
}

void setReaderChildTimes(int cpuSeconds, int waitSeconds) {
    cpuLimit = cpuSeconds > 0 ? cpuSeconds : ChildCpuSeconds;
    waitLimit = waitSeconds > 0 ? waitSeconds : ChildWaitSeconds;
}

ReadResult readWorkbookInChild(Workbook::Store& store, std::string_view bytes, const QString& path,
                               const std::function<void()>& meanwhile) {
    const auto cannotRead = [&path](const QString& why) {
        return ReadResult{QStringLiteral("%1 cannot be read as a workbook: %2").arg(path, why),
                          Workbook::Failure::Other};
    };
    const int fd = memfd_create("korvex-workbook-result", MFD_CLOEXEC);
    if (fd < 0)
        return cannotRead(QStringLiteral("its reader cannot be started: %1.")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        ::close(fd);
        return cannotRead(QStringLiteral("its reader cannot be started: %1.")
                              .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (child == 0)
        runChild(fd, parent, bytes, path);
    if (meanwhile)
        meanwhile();

    bool killed = false;
    const int status = reap(child, Clock::now() + std::chrono::seconds(waitLimit), killed);
    const bool exitedWell = !killed && (status == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0));
    ReadResult result;
    BadResult::Kind problem = killed ? BadResult::Late : BadResult::Incomplete;
    if (exitedWell) {
        try {
            readResult(fd, store, result);
            ::close(fd);
            return result;
        } catch (const BadResult& bad) {
            problem = bad.kind;
        } catch (const std::bad_alloc&) {
            problem = BadResult::Inconsistent;
        }
    }
    ::close(fd);

    store = Workbook::Store();
    if (problem == BadResult::Late)
        return cannotRead(QStringLiteral("reading it took longer than %1 seconds.").arg(waitLimit));
    if (problem == BadResult::Inconsistent)
        return cannotRead(QStringLiteral("the file is damaged; its reader gave no complete result."));
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        if (signal == SIGXCPU)
            return cannotRead(QStringLiteral("reading it took longer than %1 seconds.").arg(cpuLimit));
        return cannotRead(QStringLiteral("the file is damaged; reading it stopped with signal %1 (%2).")
                              .arg(signal)
                              .arg(QString::fromLocal8Bit(strsignal(signal))));
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return cannotRead(QStringLiteral("the file is damaged; reading it stopped without a result (exit "
                                         "status %1).")
                              .arg(WEXITSTATUS(status)));
    return cannotRead(QStringLiteral("the file is damaged; its reader gave no complete result."));
}

} // namespace workbook
