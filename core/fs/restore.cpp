#include "core/fs/restore.hpp"

#include <algorithm>
#include <system_error>

#include "core/checked.hpp"
#include "core/fs/lznt1.hpp"
#include "core/destination_dir.hpp"
#include "core/names.hpp"

namespace mlr {

namespace {

constexpr std::uint64_t kPreviewStep = 64 * 1024;
constexpr std::uint64_t kCopyStep = 1024 * 1024;
constexpr std::uint64_t kCompressedBound = 64;  // times the medium's size

// Zeros that stand for a sparse run or bytes that could not be read: a hole
// where the destination keeps holes, so that they take no room there.
// Told in steps as data is, so that a stop is heard within a long one too.
Status write_zeros(OutputFile& out, std::uint64_t n, const ByteCallback& step) {
    while (n > 0) {
        const std::uint64_t k = std::min(n, kCopyStep);
        if (auto st = out.skip(k); !st) return st;
        if (auto h = tell_step(step, k); !h) return h;
        n -= k;
    }
    return {};
}

// Walks the extents of a Runs location up to `budget` bytes, handing each
// piece to `data` (offset, n) or `sparse` (extent, n).
template <class Data, class Sparse>
Status walk_runs(const Runs& runs, std::uint64_t budget, Data&& data, Sparse&& sparse) {
    std::uint64_t remaining = budget;
    if (runs.extents.empty() || remaining == 0) return {};
    for (const Extent& e : runs.extents) {
        const std::uint64_t n = std::min(remaining, e.len);
        Status st = e.offset ? data(*e.offset, n) : sparse(e, n);
        if (!st) return st;
        if (n == remaining) break;
        remaining -= n;
    }
    return {};
}

// `out`.size() bytes at `offset`; what cannot be read stays zero and is
// added to `unread`.
Status fill_from(ReadAt& source, std::uint64_t offset, std::span<std::uint8_t> out, std::uint64_t& unread) {
    std::fill(out.begin(), out.end(), std::uint8_t{0});
    std::uint64_t done = 0;
    while (done < out.size()) {
        const auto at = checked_add(offset, done);
        if (!at || *at >= source.size()) {
            unread += out.size() - done;
            return {};
        }
        auto got = source.read_at(*at, out.subspan(static_cast<std::size_t>(done)));
        if (!got) return source_error(got.error());
        if (*got > 0) {
            done += *got;
            continue;
        }
        // An unreadable sector: skip to the next one.
        const std::uint64_t sector = std::max<std::uint32_t>(source.sector_size(), 1);
        const std::uint64_t skip = std::min<std::uint64_t>(sector - *at % sector, out.size() - done);
        unread += skip;
        done += skip;
    }
    return {};
}

// The bytes of a compressed location, unit by unit, handed to `emit` (a span,
// and what of it stands for the file: `Unit::read` from the medium,
// `Unit::sparse` zeros of a unit without data, `Unit::unread` not known) up
// to `budget` bytes. A unit the extents cover with data whole is stored as
// is; one with a sparse tail holds LZNT1 chunks; one without data is zeros.
// A compressed unit with any byte unread, outside the volume or a broken
// stream is not known at all: its bytes cannot be told apart. The bytes end
// with the extents, as an uncompressed location's do.
enum class Unit : std::uint8_t { read, sparse, unread };

template <class Emit>
Status walk_compressed(ReadAt& source, const Runs& runs, std::uint64_t budget, Emit&& emit) {
    const std::uint64_t unit = runs.compression_unit;
    if (unit == 0 || unit > kMaxCompressionUnit) return Error::make(ErrorKind::InvalidData, error_text::compression_unit);
    std::vector<std::uint8_t> plain(static_cast<std::size_t>(unit));
    std::vector<std::uint8_t> packed;
    std::size_t ext = 0;
    std::uint64_t used = 0;  // bytes of extents[ext] already taken
    while (budget > 0 && ext < runs.extents.size()) {
        struct Piece {
            std::uint64_t offset;
            std::uint64_t len;
        };
        std::vector<Piece> stored;
        std::uint64_t covered = 0, held = 0, unread = 0;
        bool lost = false;
        while (covered < unit && ext < runs.extents.size()) {
            const Extent& e = runs.extents[ext];
            const std::uint64_t n = std::min(e.len - used, unit - covered);
            if (e.offset) {
                if (const auto at = checked_add(*e.offset, used)) stored.push_back({*at, n});
                else unread += n;
                held += n;
            }
            lost = lost || e.lost;
            covered += n;
            used += n;
            if (used == e.len) {
                ++ext;
                used = 0;
            }
        }
        const std::uint64_t give = std::min(covered, budget);
        std::fill(plain.begin(), plain.end(), std::uint8_t{0});
        Unit what = Unit::sparse;
        if (held == unit) {
            std::size_t at = 0;
            for (const Piece& p : stored) {
                if (auto st = fill_from(source, p.offset, std::span(plain).subspan(at, p.len), unread); !st) return st;
                at += static_cast<std::size_t>(p.len);
            }
            what = Unit::read;  // stored as is: every byte read is the file's own
        } else if (held > 0) {
            packed.assign(static_cast<std::size_t>(held), 0);
            std::size_t at = 0;
            for (const Piece& p : stored) {
                if (auto st = fill_from(source, p.offset, std::span(packed).subspan(at, p.len), unread); !st) return st;
                at += static_cast<std::size_t>(p.len);
            }
            const bool damaged = lznt1_decompress(packed, plain).damaged;
            what = damaged || lost || unread != 0 ? Unit::unread : Unit::read;
        } else if (lost) {
            what = Unit::unread;
        }
        // Of a unit stored as is, only its unreadable bytes are unknown.
        const std::uint64_t unknown = what == Unit::unread ? give : std::min(unread, give);
        if (auto st = emit(std::span<const std::uint8_t>(plain).first(static_cast<std::size_t>(give)), what, unknown); !st)
            return st;
        budget -= give;
    }
    return {};
}

}  // namespace

Status append_range(ReadAt& source, std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(length, kPreviewStep)));
    std::uint64_t done = 0;
    while (done < length) {
        const auto at = checked_add(offset, done);
        if (!at) return {};  // past any medium: nothing to read
        const std::size_t k = static_cast<std::size_t>(std::min(length - done, kPreviewStep));
        auto got = source.read_at(*at, std::span(buf).first(k));
        if (!got) return source_error(got.error());
        if (*got == 0) return {};
        out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*got));
        done += *got;
    }
    return {};
}

Status copy_range(ReadAt& source, std::uint64_t offset, std::uint64_t length, OutputFile& out,
                  const ByteCallback& step, WriteCount* count) {
    std::vector<std::uint8_t> buf(static_cast<std::size_t>(std::min(length, kCopyStep)));
    std::uint64_t done = 0;
    while (done < length) {
        const std::size_t k = static_cast<std::size_t>(std::min(length - done, kCopyStep));
        const auto at = checked_add(offset, done);  // nothing lies past 2^64
        std::uint64_t got = 0;
        if (at) {
            auto r = source.read_at(*at, std::span(buf).first(k));
            if (!r) return source_error(r.error());
            got = std::min<std::uint64_t>(*r, k);
        }
        if (got > 0) {
            if (auto st = out.write_all(std::span(buf).first(static_cast<std::size_t>(got))); !st) return st;
            if (count) count->bytes += got;
            if (auto h = tell_step(step, got); !h) return h;
            done += got;
        } else {
            // An unreadable or missing stretch keeps its place as zeros. Inside
            // the medium only the one unreadable sector is zeroed, so that the
            // readable sectors after it in the same step are still copied.
            std::uint64_t n = k;
            if (at && *at < source.size()) {
                const std::uint64_t sector = std::max<std::uint32_t>(source.sector_size(), 1);
                n = std::min<std::uint64_t>(k, sector - *at % sector);
            }
            if (count) count->unread += n;
            if (auto st = write_zeros(out, n, step); !st) return st;
            done += n;
        }
    }
    return {};
}

Result<std::vector<std::uint8_t>> read_file_data(ReadAt& source, const DeletedFile& file, std::uint64_t max) {
    if (file.health == Health::Encrypted) return source_error(Error::make(ErrorKind::InvalidData, error_text::efs_encrypted));
    std::vector<std::uint8_t> out;
    Status st;
    if (const auto* c = std::get_if<Contiguous>(&file.data)) {
        st = append_range(source, c->offset, std::min(max, c->len), out);
    } else if (const auto* r = std::get_if<Resident>(&file.data)) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(max, r->bytes.size()));
        out.assign(r->bytes.begin(), r->bytes.begin() + static_cast<std::ptrdiff_t>(n));
    } else if (const auto& runs = std::get<Runs>(file.data); runs.compression_unit != 0) {
        st = walk_compressed(source, runs, std::min(max, runs.total), [&](std::span<const std::uint8_t> bytes, Unit, std::uint64_t) {
            out.insert(out.end(), bytes.begin(), bytes.end());
            return Status{};
        });
    } else {
        st = walk_runs(
            runs, std::min(max, runs.total),
            [&](std::uint64_t offset, std::uint64_t n) { return append_range(source, offset, n, out); },
            [&](const Extent& e, std::uint64_t n) {
                // A piece outside the volume has no bytes to show.
                if (!e.lost) out.resize(out.size() + static_cast<std::size_t>(n), 0);
                return Status{};
            });
    }
    if (!st) return st.error();
    return out;
}

Result<std::filesystem::path> restore_file(ReadAt& source, const DeletedFile& file,
                                           const std::filesystem::path& destination, const ByteCallback& step,
                                           WriteCount* count) {
    auto opened = DestinationDir::open(destination);
    if (!opened) return opened.error();
    return restore_file(source, file, *opened, step, count);
}

Result<std::filesystem::path> restore_file(ReadAt& source, const DeletedFile& file, const DestinationDir& destination,
                                           const ByteCallback& step, WriteCount* count) {
    // Its clusters hold ciphertext: written out, it would pass for the file.
    if (file.health == Health::Encrypted) return source_error(Error::make(ErrorKind::InvalidData, error_text::efs_encrypted));
    std::vector<std::string> folders;
    std::size_t start = 0;
    while (start <= file.dir.size()) {
        std::size_t slash = file.dir.find('/', start);
        if (slash == std::string::npos) slash = file.dir.size();
        if (slash > start)
            folders.push_back(fit_name(sanitize_component(std::string_view(file.dir).substr(start, slash - start))));
        start = slash + 1;
    }
    auto created = destination.create(folders, sanitize_component(file.name));
    if (!created) return created.error();
    OutputFile& out = *created;

    // A damaged length must not fill the destination disk: nothing restored
    // grows beyond the size of the medium it came from.
    const std::uint64_t medium = source.size();
    // Every byte of the location that neither came from the medium nor is a
    // sparse piece's zero could not be read: it is told, the file is incomplete.
    WriteCount copied;
    std::uint64_t sparse = 0;
    Status st;
    if (const auto* c = std::get_if<Contiguous>(&file.data)) {
        st = copy_range(source, c->offset, std::min(c->len, medium), out, step, &copied);
    } else if (const auto* r = std::get_if<Resident>(&file.data)) {
        st = out.write_all(r->bytes);
        if (st) st = tell_step(step, r->bytes.size());
        copied.bytes = r->bytes.size();
    } else if (const auto& runs = std::get<Runs>(file.data); runs.compression_unit != 0) {
        // Compressed and sparse data stands for more bytes than it takes on
        // the medium, but not for unbounded amounts.
        st = walk_compressed(source, runs, std::min(runs.total, saturating_mul(medium, kCompressedBound)),
                             [&](std::span<const std::uint8_t> bytes, Unit what, std::uint64_t unknown) {
                                 if (what == Unit::sparse) {
                                     sparse += bytes.size();
                                     return write_zeros(out, bytes.size(), step);
                                 }
                                 if (auto w = out.write_all(bytes); !w) return w;
                                 copied.bytes += bytes.size() - unknown;
                                 return tell_step(step, bytes.size());
                             });
    } else {
        st = walk_runs(
            runs, std::min(runs.total, medium),
            [&](std::uint64_t offset, std::uint64_t n) { return copy_range(source, offset, n, out, step, &copied); },
            [&](const Extent& e, std::uint64_t n) {
                // A piece outside the volume keeps its place as zeros too.
                if (!e.lost) sparse += n;
                return write_zeros(out, n, step);
            });
    }
    if (!st) return st.error();  // the unfinished file goes with `out`
    const std::uint64_t length = out.size();
    auto path = out.commit();
    if (path && count) {
        // No file holds more than its medium could: a damaged size is told as
        // such, and what could not be read stops there.
        const std::uint64_t recorded = location_byte_count(file.data);
        const bool packed = std::holds_alternative<Runs>(file.data) && std::get<Runs>(file.data).compression_unit != 0;
        const std::uint64_t room = std::holds_alternative<Resident>(file.data) ? recorded
                                   : packed ? saturating_mul(medium, kCompressedBound)
                                            : medium;
        const std::uint64_t held = std::min(recorded, room);
        count->bytes = length;
        count->unread = held - std::min(held, saturating_add(copied.bytes, sparse));
        count->impossible_size = recorded > room;
    }
    return path;
}

}  // namespace mlr
