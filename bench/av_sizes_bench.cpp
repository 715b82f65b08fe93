// The audio and video size finders over a 48 MiB file on disk, against the
// floor of reading the same bytes through the same source in 64 KiB reads.
// An MP3 or Ogg walk touches every 64 KiB window of the file; an MP4 or
// Matroska walk jumps from header to header and reads a few windows only.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/format_spec.hpp"
#include "core/formats/format_functions.hpp"
#include "core/source.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kAvFileSize = 48u << 20;

void put_be32(Bytes& b, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

Bytes mp3_file() {
    Bytes b = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 0};
    while (b.size() + 417 <= kAvFileSize) {
        put_be32(b, 0xFFFB9000);  // MPEG-1 Layer III, 128 kbit/s, 44.1 kHz: 417 bytes
        b.resize(b.size() + 413, 0x55);
    }
    return b;
}

Bytes ogg_file() {
    Bytes b;
    while (b.size() + 27 + 255 + 255 * 255 <= kAvFileSize) {
        const char head[] = "OggS";
        b.insert(b.end(), head, head + 4);
        b.resize(b.size() + 22, 0);
        b.push_back(255);
        b.resize(b.size() + 255, 255);
        b.resize(b.size() + 255 * 255, 0x3C);
    }
    return b;
}

Bytes mp4_file() {
    Bytes b;
    put_be32(b, 24);
    for (const char* s : {"ftyp", "isom"}) b.insert(b.end(), s, s + 4);
    b.resize(24, 0);
    put_be32(b, 4096);
    b.insert(b.end(), {'m', 'o', 'o', 'v'});
    b.resize(24 + 4096, 0);
    put_be32(b, static_cast<std::uint32_t>(kAvFileSize - b.size()));
    b.insert(b.end(), {'m', 'd', 'a', 't'});
    b.resize(kAvFileSize, 0x11);
    return b;
}

// A file on disk (served from the page cache after the first pass), removed at exit.
class DiskFile {
public:
    explicit DiskFile(const Bytes& bytes) {
        char name[] = "/tmp/mlr-av-bench-XXXXXX";
        const int fd = mkstemp(name);
        if (fd < 0 || write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
        close(fd);
        path_ = name;
    }
    ~DiskFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

mlr::Source open_or_die(const DiskFile& f) {
    auto s = mlr::Source::open(f.path());
    if (!s) std::abort();
    return std::move(*s);
}

void read_floor(benchmark::State& state, const DiskFile& file) {
    auto src = open_or_die(file);
    Bytes buf(mlr::ProbeCtx::kWindow);
    for (auto _ : state) {
        for (std::uint64_t off = 0; off < src.size(); off += buf.size()) {
            auto got = src.read_at(off, buf);
            benchmark::DoNotOptimize(got);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

void walk(benchmark::State& state, const DiskFile& file, mlr::SizeFn fn) {
    auto src = open_or_die(file);
    for (auto _ : state) {
        mlr::ProbeCtx ctx(src, 0, src.size());
        auto size = fn(ctx);
        if (size != src.size()) state.SkipWithError("wrong size");
        benchmark::DoNotOptimize(size);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * src.size()));
}

const DiskFile& mp3() { static const DiskFile f(mp3_file()); return f; }
const DiskFile& ogg() { static const DiskFile f(ogg_file()); return f; }
const DiskFile& mp4() { static const DiskFile f(mp4_file()); return f; }

void BM_Mp3_ReadFloor(benchmark::State& s) { read_floor(s, mp3()); }
void BM_Mp3_SizeMp3(benchmark::State& s) { walk(s, mp3(), mlr::size_mp3); }
void BM_Ogg_ReadFloor(benchmark::State& s) { read_floor(s, ogg()); }
void BM_Ogg_SizeOgg(benchmark::State& s) { walk(s, ogg(), mlr::size_ogg); }
void BM_Mp4_ReadFloor(benchmark::State& s) { read_floor(s, mp4()); }
void BM_Mp4_SizeMp4(benchmark::State& s) { walk(s, mp4(), mlr::size_mp4); }

BENCHMARK(BM_Mp3_ReadFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp3_SizeMp3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ogg_ReadFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ogg_SizeOgg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp4_ReadFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mp4_SizeMp4)->Unit(benchmark::kMicrosecond);

}  // namespace
