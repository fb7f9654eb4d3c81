// One TIniFile::WriteString on files of 1 KB, 100 KB and 10 MB: a write
// reads the file, rebuilds it and saves it whole, so its cost must grow
// linearly and its memory stay a small multiple of the file size.

#include "tinifile.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstddef>
#include <malloc.h>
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

BENCHMARK_MAIN();
