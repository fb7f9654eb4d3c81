// One TIniFile::WriteString on files of 1 KB, 100 KB and 10 MB: a write
// reads the file, rebuilds it and saves it whole, so its cost must grow
// linearly and its memory stay a small multiple of the file size.
//
// Then the same write of a 1 KB file in a sticky folder that another user
// has filled with files named like a killed save's leftovers, beside the
// time it takes to list that folder: what the save spends on those names
// beyond an empty folder's save ("extra_per_listing") must stay under two
// listings.

#include "tinifile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <cstddef>
#include <malloc.h>
#include <map>
#include <memory>
#include <unistd.h>

// Heap accounting. glibc lets a program replace malloc; these forward to the
// real allocator and keep the bytes in use and their high-water mark.
extern "C" {
void *__libc_malloc(size_t);
void *__libc_calloc(size_t, size_t);
void *__libc_realloc(void *, size_t);
void *__libc_memalign(size_t, size_t);
void __libc_free(void *);
}

namespace {

std::atomic<long long> inUse{0};
std::atomic<long long> peak{0};

void *counted(void *p)
{
    if (p) {
        const long long now = inUse += static_cast<long long>(malloc_usable_size(p));
        long long high = peak.load(std::memory_order_relaxed);
        while (now > high && !peak.compare_exchange_weak(high, now)) {
        }
    }
    return p;
}

void uncount(void *p)
{
    if (p)
        inUse -= static_cast<long long>(malloc_usable_size(p));
}

} // namespace

extern "C" {
void *malloc(size_t n) { return counted(__libc_malloc(n)); }
void *calloc(size_t n, size_t size) { return counted(__libc_calloc(n, size)); }
void free(void *p)
{
    uncount(p);
    __libc_free(p);
}
void *realloc(void *p, size_t n)
{
    const long long before = p ? static_cast<long long>(malloc_usable_size(p)) : 0;
    void *q = __libc_realloc(p, n);
    if (q || n == 0) {
        inUse -= before;
        counted(q);
    }
    return q;
}
void *memalign(size_t align, size_t n) { return counted(__libc_memalign(align, n)); }
void *aligned_alloc(size_t align, size_t n) { return memalign(align, n); }
int posix_memalign(void **out, size_t align, size_t n)
{
    void *p = memalign(align, n);
    if (!p)
        return 12; // ENOMEM
    *out = p;
    return 0;
}
void *valloc(size_t n) { return memalign(size_t(::sysconf(_SC_PAGESIZE)), n); }
void *pvalloc(size_t n)
{
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    return memalign(page, (n + page - 1) / page * page);
}
}

namespace {

// A launcher section with the key in the middle, padded with engine-like keys.
QByteArray engineFile(qsizetype size)
{
    QByteArray head = "; written by the engine\r\n[engine]\r\n";
    QByteArray tail = "[TKL]\r\ntkfullscreen=0\r\nlanguage=english\r\n\r\n[ruvivizo]\r\n";
    QByteArray file = head;
    file.reserve(size + 256);
    for (int i = 0; file.size() + tail.size() < size / 2; ++i)
        file += "option" + QByteArray::number(i) + "=some value of an engine option\r\n";
    file += "\r\n" + tail;
    for (int i = 0; file.size() < size; ++i)
        file += "heart_beep" + QByteArray::number(i) + "=1\r\n";
    return file;
}

void BM_WriteString(benchmark::State &state)
{
    const qsizetype size = qsizetype(state.range(0));
    QTemporaryDir dir;
    if (!dir.isValid()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir.path());
    {
        const QByteArray bytes = engineFile(size);
        QFile f(QStringLiteral("ov.cfg"));
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            state.SkipWithError("cannot write the file");
    }
    {
        TIniFile ini(QStringLiteral("ov.cfg"));
        // Same length either way, so every write handles the same bytes.
        const QByteArray values[2] = {"1", "0"};
        int turn = 0;
        const long long base = inUse.load();
        peak = base;
        for (auto _ : state)
            ini.WriteString("TKL", "tkfullscreen", values[turn++ & 1]);
        state.SetBytesProcessed(int64_t(state.iterations()) * size);
        state.counters["heap_peak_MB"] = double(peak.load() - base) / (1 << 20);
        state.counters["heap_per_file_byte"] = double(peak.load() - base) / double(size);
    }
    QDir::setCurrent(previous);
}

} // namespace

BENCHMARK(BM_WriteString)->Arg(1 << 10)->Arg(100 << 10)->Arg(10 << 20)->Unit(benchmark::kMicrosecond);

namespace {

constexpr int kLookalikes = 100000;
constexpr uid_t kAnotherUser = 1003;

// A 1777 folder with ov.cfg and `count` empty files of another user, each
// named as a leftover of a save of ov.cfg; made once for every benchmark
// that asks for the same count.
const QTemporaryDir *floodedFolder(int count)
{
    static std::map<int, std::unique_ptr<QTemporaryDir>> made;
    std::unique_ptr<QTemporaryDir> &dir = made[count];
    if (dir)
        return dir.get();
    dir = std::make_unique<QTemporaryDir>();
    const QByteArray path = QFile::encodeName(dir->path());
    bool ok = dir->isValid() && ::chmod(path.constData(), 01777) == 0;
    const QByteArray file = engineFile(1 << 10);
    QFile ini(dir->filePath(QStringLiteral("ov.cfg")));
    ok = ok && ini.open(QIODevice::WriteOnly) && ini.write(file) == file.size();
    ini.close();
    for (int i = 0; ok && i < count; ++i) {
        const QByteArray name = path + "/.ov.cfg.tkl-save." + QByteArray::number(i).rightJustified(16, '0');
        const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        ok = fd >= 0 && ::fchown(fd, kAnotherUser, kAnotherUser) == 0;
        if (fd >= 0)
            ::close(fd);
    }
    if (!ok)
        dir.reset();
    return dir.get();
}

// The flooded folder for the run's count, or null with the run skipped.
const QTemporaryDir *floodedFolderFor(benchmark::State &state)
{
    if (::geteuid() != 0) {
        state.SkipWithError("needs root to give the files to another user");
        return nullptr;
    }
    const QTemporaryDir *dir = floodedFolder(int(state.range(0)));
    if (!dir)
        state.SkipWithError("cannot fill the folder");
    return dir;
}

using Clock = std::chrono::steady_clock;
double listingSeconds = 0; // per listing of the flooded folder
double emptySaveSeconds = 0; // per save beside no such names

// Lists the folder as a save does, every name and no look at any file.
void BM_ListFolder(benchmark::State &state)
{
    const QTemporaryDir *dir = floodedFolderFor(state);
    if (!dir)
        return;
    const QByteArray path = QFile::encodeName(dir->path());
    long names = 0;
    const Clock::time_point start = Clock::now();
    for (auto _ : state) {
        DIR *listing = ::opendir(path.constData());
        while (const struct dirent *entry = listing ? ::readdir(listing) : nullptr)
            benchmark::DoNotOptimize(entry->d_name[0]);
        if (listing)
            ::closedir(listing);
        ++names;
    }
    listingSeconds = std::chrono::duration<double>(Clock::now() - start).count() / double(names);
}

void BM_WriteStringAmongLookalikes(benchmark::State &state)
{
    const QTemporaryDir *dir = floodedFolderFor(state);
    if (!dir)
        return;
    const QString previous = QDir::currentPath();
    QDir::setCurrent(dir->path());
    {
        TIniFile ini(QStringLiteral("ov.cfg"));
        const QByteArray values[2] = {"1", "0"};
        int turn = 0;
        const Clock::time_point start = Clock::now();
        for (auto _ : state)
            ini.WriteString("TKL", "tkfullscreen", values[turn++ & 1]);
        const double perSave = std::chrono::duration<double>(Clock::now() - start).count() / double(state.iterations());
        if (state.range(0) == 0)
            emptySaveSeconds = perSave;
        else if (listingSeconds > 0 && emptySaveSeconds > 0)
            state.counters["extra_per_listing"] = (perSave - emptySaveSeconds) / listingSeconds;
    }
    QDir::setCurrent(previous);
}

} // namespace

// In this order: the flooded save's counter needs the other two.
BENCHMARK(BM_ListFolder)->Arg(kLookalikes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteStringAmongLookalikes)->Arg(0)->Arg(kLookalikes)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
