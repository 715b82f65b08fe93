// Folder identification against `file --mime-type` (libmagic) over the same
// folder of 20,000 files: real corpus files renamed without extensions, small
// byte-built files of the other formats, and random files. Before timing, the
// corpus files are compared with the manifests and with `file`'s answers.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/sorter/sorter.hpp"

namespace fs = std::filesystem;

namespace {

// Every fifth file is a known format, giving 4,000 samples among the 20,000.
constexpr int kFiles = 20'000;

struct ManifestRow {
    fs::path path;
    std::string ext;
};

// The path is taken relative to this source file's location, so the corpus is found only where the
// sources sit at that path.
fs::path corpus_root() { return fs::path(__FILE__).parent_path().parent_path() / "tests" / "fixtures" / "corpus"; }

// The first line of each manifest is skipped. Rows with fewer than three tab-separated fields are
// dropped, and a manifest that cannot be opened adds no rows.
std::vector<ManifestRow> corpus() {
    std::vector<ManifestRow> rows;
    for (const char* group : {"images", "av", "docs"}) {
        std::ifstream in(corpus_root() / group / "manifest.tsv");
        std::string line;
        std::getline(in, line);  // header
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string file, key, ext;
            if (std::getline(fields, file, '\t') && std::getline(fields, key, '\t') && std::getline(fields, ext, '\t'))
                rows.push_back({corpus_root() / group / file, ext});
        }
    }
    return rows;
}

// Reads the whole file as binary; an unreadable file gives an empty string.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Formats no tool here makes, built from their signatures.
std::vector<std::string> byte_built() {
    // Builds a string of len 'Z' bytes with the magic written at `at`.
    auto with = [](std::string magic, std::size_t len, std::size_t at = 0) {
        std::string s(len, 'Z');
        s.replace(at, magic.size(), magic);
        return s;
    };
    // The strings with an explicit length keep their embedded NUL bytes, which the plain literal
    // constructor would cut off.
    return {
        with(std::string("II*\0\x10\0\0\0CR", 10), 4096),
        with("bplist00", 300),
        with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>", 200),
        with("{\\rtf1\\ansi hello}", 300),
        with(std::string("\xCA\xFE\xBA\xBE\0\0\0\x34", 8), 600),
        with("!BDN", 2048),
        with(std::string("ElfFile\0", 8), 4096),
    };
}

// Returns only the command's first line, up to 511 characters, with trailing CR and LF stripped.
// It is empty if the command cannot start or prints nothing.
std::string first_line_of(const std::string& cmd) {
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[512];
        if (std::fgets(buf, sizeof buf, p)) out = buf;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// The extensions that each of `file`'s answers stands for.
const std::map<std::string, std::set<std::string>>& mime_exts() {
    // Several MIME names can map to one extension. A MIME name missing from the map counts as file
    // disagreeing.
    static const std::map<std::string, std::set<std::string>> m{
        {"image/jpeg", {"jpg"}},
        {"image/png", {"png"}},
        {"image/gif", {"gif"}},
        {"image/bmp", {"bmp"}},
        {"image/x-ms-bmp", {"bmp"}},
        {"image/tiff", {"tif"}},
        {"image/x-canon-cr2", {"cr2"}},
        {"image/vnd.microsoft.icon", {"ico"}},
        {"image/x-icon", {"ico"}},
        {"image/vnd.adobe.photoshop", {"psd"}},
        {"image/webp", {"webp"}},
        {"image/avif", {"avif"}},
        {"image/heic", {"heic"}},
        {"video/mp4", {"mp4"}},
        {"video/quicktime", {"mov"}},
        {"audio/x-m4a", {"m4a"}},
        {"video/3gpp", {"3gp"}},
        {"video/x-matroska", {"mkv"}},
        {"video/webm", {"webm"}},
        {"video/x-flv", {"flv"}},
        {"video/mpeg", {"mpg"}},
        {"video/x-msvideo", {"avi"}},
        {"audio/mpeg", {"mp3"}},
        {"audio/ogg", {"ogg"}},
        {"video/ogg", {"ogg"}},
        {"application/ogg", {"ogg"}},
        {"audio/flac", {"flac"}},
        {"audio/x-flac", {"flac"}},
        {"audio/midi", {"mid"}},
        {"audio/x-wav", {"wav"}},
        {"audio/wav", {"wav"}},
        {"application/pdf", {"pdf"}},
        {"application/msword", {"doc"}},
        {"application/vnd.ms-excel", {"xls"}},
        {"application/vnd.ms-powerpoint", {"ppt"}},
        {"text/rtf", {"rtf"}},
        {"text/xml", {"xml"}},
        {"application/zip", {"zip"}},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", {"docx"}},
        {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", {"xlsx"}},
        {"application/vnd.openxmlformats-officedocument.presentationml.presentation", {"pptx"}},
        {"application/vnd.oasis.opendocument.text", {"odt"}},
        {"application/vnd.oasis.opendocument.spreadsheet", {"ods"}},
        {"application/epub+zip", {"epub"}},
        {"application/java-archive", {"jar"}},
        {"application/vnd.android.package-archive", {"apk"}},
        {"application/x-rar", {"rar"}},
        {"application/vnd.rar", {"rar"}},
        {"application/x-7z-compressed", {"7z"}},
        {"application/gzip", {"gz"}},
        {"application/x-bzip2", {"bz2"}},
        {"application/x-xz", {"xz"}},
        {"application/x-tar", {"tar"}},
        {"application/x-iso9660-image", {"iso"}},
        {"application/vnd.sqlite3", {"sqlite"}},
        {"application/x-sqlite3", {"sqlite"}},
        {"application/vnd.ms-outlook", {"pst"}},
        {"application/x-dosexec", {"exe"}},
        {"application/vnd.microsoft.portable-executable", {"exe"}},
        {"application/x-executable", {"elf"}},
        {"application/x-pie-executable", {"elf"}},
        {"application/x-sharedlib", {"elf"}},
        {"application/x-java-applet", {"class"}},
        {"application/x-ms-shortcut", {"lnk"}},
        {"application/vnd.tcpdump.pcap", {"pcap"}},
    };
    return m;
}

// The folder of the run, made once and removed at exit.
struct BenchFolder {
    fs::path dir;
    fs::path list;  // the files, one per line, for `file -f`
    int files = 0;

    // mkdtemp fills in the XXXXXX. Failing to make the folder aborts, since every benchmark
    // depends on it.
    BenchFolder() {
        char tmpl[] = "/tmp/mlr-sort-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) std::abort();
        dir = tmpl;
        const auto rows = corpus();
        // The oracle check runs before the tree is written and uses its own scratch file inside
        // dir.
        compare_with_oracle(rows);

        // Byte-built samples come first, then every corpus file's bytes; file i % 5 == 0 takes
        // sample (i / 5) % samples.size().
        std::vector<std::string> samples = byte_built();
        for (const auto& r : rows) samples.push_back(bytes_of(r.path));
        // A fixed seed makes the same folder, with the same noise, on every run.
        std::mt19937_64 rng(20261214);
        std::ofstream names(list = dir / "list.txt");
        for (int i = 0; i < kFiles; ++i) {
            // A fifth are known formats, the rest random bytes of 256 B to 16 KiB.
            const fs::path sub = dir / "tree" / ("d" + std::to_string(i % 50)) / ("s" + std::to_string(i % 7));
            // Because 50 and 7 are coprime, i % 350 fixes the pair (d, s), so the first 350 files
            // already meet all 350 directories. For example, i = 351 reuses d1/s1.
            if (i < 350) fs::create_directories(sub);
            const fs::path p = sub / ("f" + std::to_string(i));
            std::ofstream out(p, std::ios::binary);
            if (i % 5 == 0) {
                out << samples[(i / 5) % samples.size()];
            } else {
                // The size runs from 256 to 16,383 bytes.
                std::string noise(256 + rng() % (16 * 1024 - 256), '\0');
                for (char& c : noise) c = static_cast<char>(rng());
                out << noise;
            }
            names << p.string() << '\n';
        }
        files = kFiles;
    }
    // The error_code overload keeps removal from throwing during exit.
    ~BenchFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Each corpus file, renamed without its extension, against its manifest and against `file`.
    void compare_with_oracle(const std::vector<ManifestRow>& rows) const {
        // One scratch path is overwritten for each row, so identify_file sees the file without its
        // extension.
        const fs::path one = dir / "oracle";
        int ours_right = 0, file_right = 0;
        std::cerr << "corpus file\tmanifest\tours\tfile --mime-type\n";
        for (const auto& r : rows) {
            fs::copy_file(r.path, one, fs::copy_options::overwrite_existing);
            const auto id = mlr::identify_file(one);
            // An identification error and "nothing recognised" both print as "-".
            const std::string ours = id.ok() && id->has_value() ? (*id)->ext : "-";
            const std::string mime = first_line_of("file --brief --mime-type " + one.string());
            const auto it = mime_exts().find(mime);
            const bool file_agrees = it != mime_exts().end() && it->second.count(r.ext) != 0;
            ours_right += ours == r.ext;
            file_right += file_agrees;
            // Only rows where either side is wrong are listed; the totals count every row.
            if (ours != r.ext || !file_agrees)
                std::cerr << r.path.filename().string() << '\t' << r.ext << '\t' << ours << '\t' << mime
                          << (file_agrees ? "" : "\t(file disagrees)") << '\n';
        }
        fs::remove(one);
        std::cerr << "corpus: " << rows.size() << " files, ours right " << ours_right << ", file right " << file_right
                  << "\n\n";
    }
};

// A function-local static, so the folder is built on the first benchmark's first call and removed
// at program exit.
BenchFolder& folder() {
    static BenchFolder f;
    return f;
}

void BM_SortIdentifyFolder(benchmark::State& state) {
    auto& f = folder();
    (void)mlr::identify_folder(f.dir / "tree");  // warm the page cache like the first `file` run does
    for (auto _ : state) {
        const auto report = mlr::identify_folder(f.dir / "tree");
        benchmark::DoNotOptimize(report->files.data());
        // Set on every iteration, so it holds the last run's count of recognised files.
        state.counters["recognised"] = static_cast<double>(report->files.size());
    }
    // The rate counts every file in the tree, recognised or not, so it matches the file command's
    // rate.
    state.SetItemsProcessed(state.iterations() * f.files);
}

void BM_SortFileCommand(benchmark::State& state) {
    auto& f = folder();
    const std::string cmd = "file --brief --mime-type -f " + f.list.string() + " >/dev/null";
    // This untimed run checks that file runs at all and warms the page cache, as the untimed
    // identify_folder call does above.
    if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("file(1) did not run");
        return;
    }
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError("file(1) failed");
    state.SetItemsProcessed(state.iterations() * f.files);
}

}  // namespace

// Real time is needed because file works in child processes, whose CPU time this process does not
// count; the iteration counts are fixed for these long runs.
BENCHMARK(BM_SortIdentifyFolder)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SortFileCommand)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
