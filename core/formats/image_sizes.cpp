// Size finders of the image formats: each walks the file's own structure from
// its first byte to its last and gives the length, or nothing as soon as the
// structure stops making sense. Every walk has a fixed bound and stays below
// the candidate's limit, so damaged or hostile data costs a bounded effort.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "core/byte_order.hpp"
#include "core/checked.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint32_t kMaxSteps = 200'000;  // markers, chunks, blocks, sub-blocks, skipped FF bytes

std::optional<std::uint8_t> byte_at(ProbeCtx& c, std::uint64_t off) {
    auto v = c.bytes(off, 1);
    if (!v) return std::nullopt;
    return (*v)[0];
}

// ---- JPEG ----------------------------------------------------------------

// Single bytes and FF searches served from one window-sized view of the
// context: entropy-coded data holds an FF every few hundred bytes, and a
// search that re-read the medium for each would read it a hundred times over.
// Where no whole view can be had (a short read), it falls back to the
// context's own search and byte reads, so its answers are theirs.
class EntropyScan {
public:
    explicit EntropyScan(ProbeCtx& c) : c_(c) {}

    std::optional<std::uint64_t> find_ff(std::uint64_t from) {
        std::uint64_t pos = from;
        while (pos < c_.limit()) {
            if (!holds(pos) && !load(pos)) {
                static constexpr std::array<std::uint8_t, 1> kFF{0xFF};
                return c_.find(pos, kFF, UINT64_MAX);
            }
            const std::uint8_t* p = view_.data() + (pos - start_);
            const std::size_t n = view_.size() - static_cast<std::size_t>(pos - start_);
            if (const void* hit = std::memchr(p, 0xFF, n))
                return pos + static_cast<std::uint64_t>(static_cast<const std::uint8_t*>(hit) - p);
            pos += n;
        }
        return std::nullopt;
    }

    std::optional<std::uint8_t> byte(std::uint64_t off) {
        if (holds(off) || load(off)) return view_[static_cast<std::size_t>(off - start_)];
        return byte_at(c_, off);
    }

private:
    bool holds(std::uint64_t off) const { return off >= start_ && off - start_ < view_.size(); }
    bool load(std::uint64_t off) {
        view_ = {};  // any other use of the context may have overwritten it
        if (off >= c_.limit()) return false;
        auto v = c_.bytes(off, std::min(ProbeCtx::kWindow, c_.limit() - off));
        if (!v) return false;
        start_ = off;
        view_ = *v;
        return true;
    }

    ProbeCtx& c_;
    std::uint64_t start_ = 0;
    std::span<const std::uint8_t> view_;
};

// After a start-of-scan segment: the position of the FF of the next marker.
// FF 00 (a stuffed byte), FF D0..D7 (restarts) and FF FF (fill) belong to the
// scan. After too many of them the walk goes on from the byte after the last.
std::optional<std::uint64_t> skip_entropy_data(ProbeCtx& c, std::uint64_t from) {
    EntropyScan scan(c);
    std::uint64_t pos = from;
    for (std::uint32_t skips = 0;;) {
        auto ff = scan.find_ff(pos);
        if (!ff) return std::nullopt;
        auto next = scan.byte(*ff + 1);
        if (!next) return std::nullopt;
        const bool in_scan = *next == 0x00 || (*next >= 0xD0 && *next <= 0xD7) || *next == 0xFF;
        if (!in_scan) return *ff;
        if (++skips == kMaxSteps) return *ff + 1;
        pos = *ff + 1;
    }
}

// ---- TIFF ----------------------------------------------------------------

class TiffView {
public:
    TiffView(ProbeCtx& c, bool little_endian) : c_(c), le_(little_endian) {}
    ProbeCtx& ctx() { return c_; }
    bool little_endian() const { return le_; }

    std::optional<std::uint16_t> u16(std::uint64_t off) {
        auto v = c_.bytes(off, 2);
        if (!v) return std::nullopt;
        return decode16(v->data());
    }
    std::optional<std::uint32_t> u32(std::uint64_t off) {
        auto v = c_.bytes(off, 4);
        if (!v) return std::nullopt;
        return decode32(v->data());
    }
    std::uint16_t decode16(const std::uint8_t* p) const {
        return static_cast<std::uint16_t>(le_ ? p[0] | (p[1] << 8) : (p[0] << 8) | p[1]);
    }
    std::uint32_t decode32(const std::uint8_t* p) const {
        return le_ ? std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
                         (std::uint32_t{p[3]} << 24)
                   : (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
                         std::uint32_t{p[3]};
    }

private:
    ProbeCtx& c_;
    bool le_;
};

constexpr std::uint32_t kMaxTiffDirs = 65;
constexpr std::uint32_t kMaxTiffEntries = 4096;
constexpr std::uint32_t kMaxTiffValues = 4096;

// Bytes of one value by TIFF 6.0 field type; BYTE, ASCII and unknown types count as 1.
std::uint64_t tiff_type_size(std::uint16_t type) {
    switch (type) {
        case 3: case 8: return 2;
        case 4: case 9: case 11: return 4;
        case 5: case 10: case 12: return 8;
        default: return 1;
    }
}

struct TiffEntry {
    std::uint16_t tag;
    std::uint16_t type;
    std::uint32_t count;
    std::uint32_t value_field;  // decoded in the file's byte order
    std::uint64_t data_size;    // count × value size: below 2^35, no overflow
};

// Appends the values of one entry to `out`; false when a value cannot be read.
// Data of up to 4 bytes lies in the value field itself: SHORTs are packed
// there from its first byte, so one or two SHORTs are read as such (reading
// the whole field as a u32 would make a big-endian SHORT 65,536 times its
// value, and a sound file far too long to keep); any other type gives one
// value, the whole field. Longer data gives its first 4096 values.
bool tiff_tag_values(TiffView& t, const TiffEntry& e, std::vector<std::uint32_t>& out) {
    const std::uint64_t size = tiff_type_size(e.type);
    if (e.data_size < 5) {
        if (size != 2) {
            out.push_back(e.value_field);
            return true;
        }
        const std::uint32_t first = t.little_endian() ? e.value_field & 0xFFFF : e.value_field >> 16;
        const std::uint32_t second = t.little_endian() ? e.value_field >> 16 : e.value_field & 0xFFFF;
        if (e.count >= 1) out.push_back(first);
        if (e.count >= 2) out.push_back(second);
        return true;
    }
    const std::uint32_t n = std::min(e.count, kMaxTiffValues);
    for (std::uint32_t j = 0; j < n; ++j) {
        const std::uint64_t at = e.value_field + j * size;  // < 2^32 + 2^15: no overflow
        auto v = size == 2 ? std::optional<std::uint32_t>(t.u16(at)) : t.u32(at);
        if (!v) return false;
        out.push_back(*v);
    }
    return true;
}

// The directories still to visit. Visiting is last-in first-out, an offset of
// 0 or one already visited is passed over, and at most 65 directories are
// visited: so only the topmost distinct unvisited offsets can ever be reached.
// Keeping just those bounds the memory that hostile SubIFD lists could claim
// (65 directories × 4096 entries × 4096 values) without changing the order of
// the visits.
class DirStack {
public:
    void push(std::uint32_t off, const std::vector<std::uint32_t>& visited) {
        if (off == 0 || contains(visited, off)) return;
        items_.push_back(off);
        if (items_.size() > kCompactAt) compact(visited);
    }
    bool empty() const { return items_.empty(); }
    std::uint32_t pop() {
        const std::uint32_t v = items_.back();
        items_.pop_back();
        return v;
    }

private:
    static constexpr std::size_t kCompactAt = 4096;
    static bool contains(const std::vector<std::uint32_t>& v, std::uint32_t x) {
        return std::find(v.begin(), v.end(), x) != v.end();
    }
    void compact(const std::vector<std::uint32_t>& visited) {
        const std::size_t room = kMaxTiffDirs - std::min<std::size_t>(visited.size(), kMaxTiffDirs);
        std::vector<std::uint32_t> kept;  // top first
        for (auto it = items_.rbegin(); it != items_.rend() && kept.size() < room; ++it)
            if (!contains(visited, *it) && !contains(kept, *it)) kept.push_back(*it);
        items_.assign(kept.rbegin(), kept.rend());
    }
    std::vector<std::uint32_t> items_;
};

enum Tag : std::uint16_t {
    kStripOffsets = 273,
    kStripByteCounts = 279,
    kTileOffsets = 324,
    kTileByteCounts = 325,
    kSubIfds = 330,
    kJpegIfOffset = 513,
    kJpegIfLength = 514,
    kExifIfd = 34665,
    kGpsIfd = 34853,
};

// Visits one directory: widens `furthest`, pushes the directories it points to.
// False when a read fails.
bool visit_directory(TiffView& t, std::uint32_t dir, std::uint64_t& furthest, DirStack& stack,
                     const std::vector<std::uint32_t>& visited) {
    auto count = t.u16(dir);
    if (!count) return false;
    if (*count == 0 || *count > kMaxTiffEntries) return true;  // not a directory: passed over
    const std::uint64_t entries = std::uint64_t{dir} + 2;
    const std::uint64_t next_ptr = entries + 12 * std::uint64_t{*count};
    furthest = std::max(furthest, next_ptr + 4);

    std::vector<std::uint32_t> offsets, lengths, pointers;
    for (std::uint32_t i = 0; i < *count; ++i) {
        auto raw = t.ctx().bytes(entries + 12 * std::uint64_t{i}, 12);
        if (!raw) return false;
        const std::uint8_t* p = raw->data();
        TiffEntry e{t.decode16(p), t.decode16(p + 2), t.decode32(p + 4), t.decode32(p + 8), 0};
        e.data_size = e.count * tiff_type_size(e.type);
        if (e.data_size >= 5) furthest = std::max(furthest, e.value_field + e.data_size);
        switch (e.tag) {
            case kStripOffsets: case kTileOffsets: case kJpegIfOffset:
                if (!tiff_tag_values(t, e, offsets)) return false;
                break;
            case kStripByteCounts: case kTileByteCounts: case kJpegIfLength:
                if (!tiff_tag_values(t, e, lengths)) return false;
                break;
            case kSubIfds: case kExifIfd: case kGpsIfd:
                pointers.clear();
                if (!tiff_tag_values(t, e, pointers)) return false;
                for (std::uint32_t p32 : pointers) stack.push(p32, visited);
                break;
            default:
                break;
        }
    }
    const std::size_t pairs = std::min(offsets.size(), lengths.size());
    for (std::size_t i = 0; i < pairs; ++i) furthest = std::max(furthest, std::uint64_t{offsets[i]} + lengths[i]);

    auto next = t.u32(next_ptr);
    if (!next) return false;
    stack.push(*next, visited);  // on top: the next directory of the chain comes before its sub-directories
    return true;
}

}  // namespace

std::optional<std::uint64_t> size_jpeg(ProbeCtx& c) {
    std::uint64_t pos = 2;
    for (std::uint32_t step = 0; step < kMaxSteps; ++step) {
        auto mk = c.bytes(pos, 2);
        if (!mk || (*mk)[0] != 0xFF) return std::nullopt;
        const std::uint8_t m = (*mk)[1];
        if (m == 0xD9) return pos + 2;
        if (m == 0xFF) {  // fill byte
            pos += 1;
            continue;
        }
        if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7)) {  // markers without a length
            pos += 2;
            continue;
        }
        pos += 2;
        auto len = c.bytes(pos, 2);
        if (!len) return std::nullopt;
        const std::uint16_t seg = static_cast<std::uint16_t>(((*len)[0] << 8) | (*len)[1]);
        if (seg < 2) return std::nullopt;
        auto after = checked_add(pos, seg);
        if (!after) return std::nullopt;
        pos = *after;
        if (m == 0xDA) {
            auto next = skip_entropy_data(c, pos);
            if (!next) return std::nullopt;
            pos = *next;
        }
        if (pos >= c.limit()) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> size_png(ProbeCtx& c) {
    std::uint64_t pos = 8;
    for (std::uint32_t chunk = 0; chunk < kMaxSteps; ++chunk) {
        auto len = c.u32be(pos);
        if (!len || *len >= 0x8000'0000u) return std::nullopt;
        auto type = c.bytes(pos + 4, 4);
        if (!type) return std::nullopt;
        const bool iend = std::memcmp(type->data(), "IEND", 4) == 0;
        const bool letters = std::all_of(type->begin(), type->end(), [](std::uint8_t ch) {
            return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z');
        });
        auto next = checked_add(pos, std::uint64_t{*len} + 12);
        if (!next) return std::nullopt;
        pos = *next;
        if (iend) return pos;  // whatever length the IEND chunk states
        if (!letters || pos >= c.limit()) return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> size_gif(ProbeCtx& c) {
    auto colour_table = [](std::uint8_t packed) -> std::uint64_t {
        return (packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0;
    };
    // Data sub-blocks from `pos` up to and including the 0 terminator.
    auto skip_sub_blocks = [&c](std::uint64_t pos) -> std::optional<std::uint64_t> {
        for (std::uint32_t n = 0; n < kMaxSteps; ++n) {
            auto s = byte_at(c, pos);
            if (!s) return std::nullopt;
            auto next = checked_add(pos, std::uint64_t{*s} + 1);
            if (!next) return std::nullopt;
            if (*s == 0) return next;
            pos = *next;
        }
        return std::nullopt;
    };

    auto screen = byte_at(c, 10);
    if (!screen) return std::nullopt;
    std::uint64_t pos = 13 + colour_table(*screen);
    for (std::uint32_t block = 0; block < kMaxSteps; ++block) {
        auto intro = byte_at(c, pos);
        if (!intro) return std::nullopt;
        std::optional<std::uint64_t> next;
        if (*intro == 0x21) {  // extension: introducer, label, sub-blocks
            auto data = checked_add(pos, 2);
            if (!data) return std::nullopt;
            next = skip_sub_blocks(*data);
        } else if (*intro == 0x2C) {  // image: descriptor, local colour table, LZW code size, sub-blocks
            auto packed = byte_at(c, pos + 9);
            if (!packed) return std::nullopt;
            auto data = checked_add(pos, 10 + colour_table(*packed) + 1);
            if (!data) return std::nullopt;
            next = skip_sub_blocks(*data);
        } else if (*intro == 0x3B) {
            return pos + 1;
        } else {
            return std::nullopt;
        }
        if (!next || *next >= c.limit()) return std::nullopt;
        pos = *next;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> size_bmp(ProbeCtx& c) {
    auto size = c.u32le(2);
    if (!size || *size <= 25) return std::nullopt;
    return *size;
}

std::optional<std::uint64_t> size_ico(ProbeCtx& c) {
    auto count = c.u16le(4);
    if (!count || *count < 1 || *count > 512) return std::nullopt;
    std::uint64_t size = 6 + 16 * std::uint64_t{*count};
    // Only the directory is read, in one piece from the first entry's image
    // length (each 16-byte entry ends with its image's length and offset):
    // images that lie past the limit still count.
    auto dir = c.bytes(14, 16 * std::uint64_t{*count} - 8);
    if (!dir) return std::nullopt;
    for (std::uint64_t i = 0; i < *count; ++i) {
        const std::uint8_t* entry = dir->data() + 16 * i;
        size = std::max(size, std::uint64_t{le32(entry + 4)} + le32(entry));
    }
    return size;
}

std::optional<std::uint64_t> size_tiff(ProbeCtx& c) {
    auto order = c.bytes(0, 2);
    if (!order) return std::nullopt;
    const bool le = (*order)[0] == 'I' && (*order)[1] == 'I';
    if (!le && !((*order)[0] == 'M' && (*order)[1] == 'M')) return std::nullopt;
    TiffView t(c, le);
    auto first = t.u32(4);
    if (!first) return std::nullopt;

    std::uint64_t furthest = 8;
    std::vector<std::uint32_t> visited;
    DirStack stack;
    stack.push(*first, visited);
    while (!stack.empty() && visited.size() < kMaxTiffDirs) {
        const std::uint32_t dir = stack.pop();
        if (std::find(visited.begin(), visited.end(), dir) != visited.end()) continue;
        visited.push_back(dir);
        if (!visit_directory(t, dir, furthest, stack, visited)) return std::nullopt;
    }
    if (furthest <= 8) return std::nullopt;
    return furthest;
}

}  // namespace mlr
