// Reading a workbook in a child process. orcus can still crash or abort on input nobody has met yet,
// and a crash in the program's own process would take the window, and whatever the user had not
// saved, with it. So the program forks; the child reads the file into a cell store of its own and
// writes that store through a pipe in a compact binary form, then ends with _exit(); the parent reads
// the store back, checks every index in it, and waits for the child. The child's death (a signal, an
// abort, memory or processor time running out) and anything short of a complete, consistent result
// read as a damaged file.
//
// Only the thread that calls fork() lives on in the child: the child runs the reader and plain
// malloc'ed data structures (glibc keeps its allocator usable across fork), no event loop, no
// widgets, no locks of other threads. It leaves with _exit(), so neither the parent's atexit
// handlers nor its stdio buffers nor the leak checker run twice.
//
// Why a child rather than only guards in this process: the guards (sizes checked before anything
// unpacks, orcus's XML parser never meeting the end of a part) mend the faults found so far, but
// orcus 0.17 is a library of its own whose .ods import has crashed on 512-byte files and whose
// assertions abort; fuzzing finds such faults only as fast as it runs. The cost is small: a
// 1,000,000-cell workbook (bench/workbook.sh) read in the child took 2.0-2.2 s and 0.95 s of
// processor time against 1.8-2.0 s and 0.72 s in the process itself (a Release build on a busy
// two-core machine), and the program's own peak fell from 90 MB to 56 MB, since the reader's
// passing memory is the child's (82 MB at its peak, the pages it shares with the program included).

#include "workbook/workbook_import.h"
#include "workbook/workbook_read.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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
/// A string the child sends is never longer than a part.
constexpr std::uint32_t MaxStringBytes = 512U * 1024 * 1024;

using Clock = std::chrono::steady_clock;

// ---- The child's side ----

/// Writes through a buffer to the pipe; after a failed write it writes nothing more.
class PipeWriter {
public:
    explicit PipeWriter(int fd)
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
    void bytes(const void* data, std::size_t size) {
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
    bool m_ok = true;
};

void writeStore(PipeWriter& out, const Workbook::Store& store) {
    out.put(static_cast<std::int32_t>(store.active));
    out.put(static_cast<std::uint64_t>(store.strings.size()));
    for (const std::string& text : store.strings)
        out.text(text);
    out.put(static_cast<std::uint64_t>(store.stringIndex.size()));
    for (const auto& entry : store.stringIndex)
        out.put(entry.second);
    out.put(static_cast<std::uint64_t>(store.formulas.size()));
    for (const Formula& formula : store.formulas) {
        // Field by field: the struct's padding holds nothing worth sending.
        out.put(formula.text);
        out.put(formula.shared);
        out.put(static_cast<std::uint8_t>(formula.grammar));
        out.put(static_cast<std::uint8_t>(formula.resultKind));
        out.put(formula.result);
    }
    out.put(static_cast<std::uint64_t>(store.sheets.size()));
    for (const Sheet& sheet : store.sheets) {
        out.text(sheet.name);
        out.put(static_cast<std::uint64_t>(sheet.cells.size()));
        static_assert(std::is_trivially_copyable_v<Cell> && sizeof(Cell) == 16);
        out.bytes(sheet.cells.data(), sheet.cells.size() * sizeof(Cell));
        out.put(static_cast<std::uint64_t>(sheet.sharedMasters.size()));
        for (const auto& [group, formula] : sheet.sharedMasters) {
            out.put(group);
            out.put(formula);
        }
    }
}

/// Limits of the child: address space beyond what it has at its start, processor time.
void limitChild() {
    rlimit cpu{static_cast<rlim_t>(cpuLimit), static_cast<rlim_t>(cpuLimit + 5)};
    setrlimit(RLIMIT_CPU, &cpu);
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
    for (const int signal : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS})
        std::signal(signal, SIG_DFL);
    limitChild();
    if (childHook)
        childHook();
    bool ok = false;
    try {
        Workbook::Store store;
        const ReadResult result = readWorkbook(store, bytes, path);
        PipeWriter out(fd);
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

/// Reads the pipe until a deadline; every count is checked before anything is allocated for it, and
/// arrays grow with the data that has arrived.
class PipeReader {
public:
    PipeReader(int fd, Clock::time_point deadline)
        : m_fd(fd)
        , m_deadline(deadline) {}

    template <typename T> T get() {
        static_assert(std::is_trivially_copyable_v<T>);
        T value;
        exact(&value, sizeof value);
        return value;
    }
    std::uint64_t count(std::uint64_t limit) {
        const auto n = get<std::uint64_t>();
        if (n > limit)
            throw BadResult{BadResult::Inconsistent};
        return n;
    }
    std::string text() {
        const auto size = get<std::uint32_t>();
        if (size > MaxStringBytes)
            throw BadResult{BadResult::Inconsistent};
        std::string value;
        constexpr std::size_t Piece = 1024 * 1024;
        while (value.size() < size) {
            const std::size_t have = value.size();
            value.resize(have + std::min<std::size_t>(Piece, size - have));
            exact(value.data() + have, value.size() - have);
        }
        return value;
    }
    template <typename T> void array(std::vector<T>& values, std::uint64_t n) {
        constexpr std::size_t Piece = 65536;
        values.clear();
        while (values.size() < n) {
            const std::size_t have = values.size();
            values.resize(have + std::min<std::size_t>(Piece, static_cast<std::size_t>(n) - have));
            exact(values.data() + have, (values.size() - have) * sizeof(T));
        }
    }
    /// Whether the pipe is at its end (the child wrote nothing after its result).
    bool atEnd() {
        if (m_next != m_buffered)
            return false;
        char c = 0;
        return readSome(&c, 1) == 0;
    }

private:
    static constexpr std::size_t Capacity = 1024 * 1024;

    /// Small values come from a buffer, so that a field is not a system call; large arrays go
    /// straight to where they belong.
    void exact(void* data, std::size_t size) {
        auto* p = static_cast<char*>(data);
        while (size > 0) {
            if (m_next == m_buffered) {
                if (size >= Capacity) {
                    const std::size_t got = readSome(p, size);
                    if (got == 0)
                        throw BadResult{BadResult::Incomplete};
                    p += got;
                    size -= got;
                    continue;
                }
                m_buffer.resize(Capacity);
                m_next = 0;
                m_buffered = readSome(m_buffer.data(), m_buffer.size());
                if (m_buffered == 0)
                    throw BadResult{BadResult::Incomplete};
            }
            const std::size_t take = std::min(size, m_buffered - m_next);
            std::memcpy(p, m_buffer.data() + m_next, take);
            m_next += take;
            p += take;
            size -= take;
        }
    }
    std::size_t readSome(char* data, std::size_t size) {
        while (true) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline - Clock::now());
            if (left.count() <= 0)
                throw BadResult{BadResult::Late};
            pollfd poller{m_fd, POLLIN, 0};
            const int ready = ::poll(&poller, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
            if (ready < 0 && errno != EINTR)
                throw BadResult{BadResult::Incomplete};
            if (ready <= 0)
                continue;
            const ssize_t got = ::read(m_fd, data, size);
            if (got < 0) {
                if (errno == EINTR || errno == EAGAIN)
                    continue;
                throw BadResult{BadResult::Incomplete};
            }
            return static_cast<std::size_t>(got);
        }
    }

    int m_fd;
    Clock::time_point m_deadline;
    std::vector<char> m_buffer;
    std::size_t m_next = 0;
    std::size_t m_buffered = 0;
};

bool validKind(std::uint8_t kind) {
    return kind <= static_cast<std::uint8_t>(CellKind::Formula);
}

/// Reads the store the child wrote and checks that every index in it points at something, so that
/// no query or edit on it can reach outside it.
void readStore(PipeReader& in, Workbook::Store& store) {
    store.active = in.get<std::int32_t>();
    const std::uint64_t stringCount = in.count(MaxStrings);
    for (std::uint64_t i = 0; i < stringCount; ++i)
        store.strings.push_back(in.text());
    const std::uint64_t indexed = in.count(stringCount);
    store.stringIndex.reserve(static_cast<std::size_t>(indexed));
    for (std::uint64_t i = 0; i < indexed; ++i) {
        const auto index = in.get<std::uint32_t>();
        if (index >= stringCount)
            throw BadResult{BadResult::Inconsistent};
        store.stringIndex.emplace(store.strings[index], index);
    }
    const auto isString = [stringCount](std::uint32_t index) { return index < stringCount; };

    const std::uint64_t formulaCount = in.count(MaxCells);
    for (std::uint64_t i = 0; i < formulaCount; ++i) {
        Formula formula;
        formula.text = in.get<std::uint32_t>();
        formula.shared = in.get<std::uint32_t>();
        const auto grammar = in.get<std::uint8_t>();
        const auto resultKind = in.get<std::uint8_t>();
        formula.result = in.get<Cell::Payload>();
        if (grammar > static_cast<std::uint8_t>(Grammar::OpenFormula) || !validKind(resultKind) ||
            (formula.text != Formula::None && !isString(formula.text)))
            throw BadResult{BadResult::Inconsistent};
        formula.grammar = static_cast<Grammar>(grammar);
        formula.resultKind = static_cast<CellKind>(resultKind);
        if ((formula.resultKind == CellKind::Text || formula.resultKind == CellKind::Error) &&
            !isString(formula.result.index))
            throw BadResult{BadResult::Inconsistent};
        if (formula.text == Formula::None && formula.shared == Formula::None)
            throw BadResult{BadResult::Inconsistent};
        store.formulas.push_back(formula);
    }

    const std::uint64_t sheetCount = in.count(MaxSheets);
    std::size_t cells = 0;
    for (std::uint64_t s = 0; s < sheetCount; ++s) {
        Sheet& sheet = store.sheets.emplace_back();
        sheet.name = in.text();
        in.array(sheet.cells, in.count(MaxCells - cells));
        cells += sheet.cells.size();
        std::uint64_t previous = 0;
        for (std::size_t i = 0; i < sheet.cells.size(); ++i) {
            const Cell& cell = sheet.cells[i];
            if (cell.row >= static_cast<std::uint32_t>(SheetRows) ||
                cell.column >= static_cast<std::uint32_t>(SheetColumns) ||
                !validKind(static_cast<std::uint8_t>(cell.kind)) || (i > 0 && cell.key() <= previous))
                throw BadResult{BadResult::Inconsistent};
            if ((cell.kind == CellKind::Text || cell.kind == CellKind::Error) &&
                !isString(cell.payload.index))
                throw BadResult{BadResult::Inconsistent};
            if (cell.kind == CellKind::Formula && cell.payload.index >= formulaCount)
                throw BadResult{BadResult::Inconsistent};
            previous = cell.key();
            sheet.used.rows = std::max(sheet.used.rows, static_cast<int>(cell.row) + 1);
            sheet.used.columns = std::max(sheet.used.columns, static_cast<int>(cell.column) + 1);
        }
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

/// The child's end: its exit status once it has ended (killed when it has not by the deadline).
int reap(pid_t child, Clock::time_point deadline, bool& killed) {
    killed = false;
    int status = 0;
    while (true) {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child)
            return status;
        if (done < 0 && errno != EINTR)
            return 0; // reaped elsewhere: the result alone tells
        if (Clock::now() >= deadline && !killed) {
            kill(child, SIGKILL);
            killed = true;
            while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
            }
            return status;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

} // namespace

void setReaderChildHook(void (*hook)()) {
    childHook = hook;
}

void setReaderChildTimes(int cpuSeconds, int waitSeconds) {
    cpuLimit = cpuSeconds > 0 ? cpuSeconds : ChildCpuSeconds;
    waitLimit = waitSeconds > 0 ? waitSeconds : ChildWaitSeconds;
}

ReadResult readWorkbookInChild(Workbook::Store& store, std::string_view bytes, const QString& path) {
    const auto cannotRead = [&path](const QString& why) {
        return ReadResult{QStringLiteral("%1 cannot be read as a workbook: %2").arg(path, why),
                          Workbook::Failure::Other};
    };
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return cannotRead(QStringLiteral("its reader cannot be started: %1.")
                              .arg(QString::fromLocal8Bit(std::strerror(errno))));
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) {
        const int error = errno;
        ::close(fds[0]);
        ::close(fds[1]);
        return cannotRead(QStringLiteral("its reader cannot be started: %1.")
                              .arg(QString::fromLocal8Bit(std::strerror(error))));
    }
    if (child == 0) {
        ::close(fds[0]);
        runChild(fds[1], parent, bytes, path);
    }
    ::close(fds[1]);

    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(waitLimit);
    PipeReader in(fds[0], deadline);
    ReadResult result;
    bool complete = false;
    BadResult::Kind problem = BadResult::Incomplete;
    try {
        if (in.get<std::uint32_t>() != Magic)
            throw BadResult{BadResult::Inconsistent};
        const auto status = in.get<std::uint8_t>();
        if (status == StatusFailed) {
            const auto failure = in.get<std::uint8_t>();
            if (failure != static_cast<std::uint8_t>(Workbook::Failure::OldBinary) &&
                failure != static_cast<std::uint8_t>(Workbook::Failure::Other))
                throw BadResult{BadResult::Inconsistent};
            result.failure = static_cast<Workbook::Failure>(failure);
            result.error = QString::fromStdString(in.text());
            if (result.error.isEmpty())
                throw BadResult{BadResult::Inconsistent};
        } else if (status == StatusRead) {
            readStore(in, store);
        } else {
            throw BadResult{BadResult::Inconsistent};
        }
        if (in.get<std::uint32_t>() != EndMagic || !in.atEnd())
            throw BadResult{BadResult::Inconsistent};
        complete = true;
    } catch (const BadResult& bad) {
        problem = bad.kind;
    } catch (const std::bad_alloc&) {
        problem = BadResult::Inconsistent;
    }
    ::close(fds[0]);
    bool killed = false;
    // A child that has sent all it had ends at once, and one whose result broke off is ending; one
    // that is late, or alive but sending what does not check, is stopped.
    const auto grace =
        complete || problem == BadResult::Incomplete ? std::chrono::seconds(5) : std::chrono::seconds(0);
    const int status = reap(child, Clock::now() + grace, killed);
    if (complete && !killed && (status == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 0)))
        return result;

    store = Workbook::Store();
    if (problem == BadResult::Late)
        return cannotRead(QStringLiteral("reading it took longer than %1 seconds.").arg(waitLimit));
    if (problem == BadResult::Inconsistent)
        return cannotRead(QStringLiteral("the file is damaged; its reader gave no complete result."));
    if (WIFSIGNALED(status) && !killed) {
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
