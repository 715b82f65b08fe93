// ZIP archives: the length follows the chain of records from the first local
// header to the end of central directory record; the refiner tells Office,
// OpenDocument, EPUB, Android and Java archives apart by their first entries.
#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "core/formats/doc_fields.hpp"
#include "core/formats/format_functions.hpp"

namespace mlr {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034B50;
constexpr std::uint32_t kCentralHeader = 0x02014B50;
constexpr std::uint32_t kZip64End = 0x06064B50;
constexpr std::uint32_t kZip64Locator = 0x07064B50;
constexpr std::uint32_t kDataDescriptor = 0x08074B50;
constexpr std::uint32_t kEnd = 0x06054B50;
constexpr std::uint32_t kMaxRecords = 200'000;
constexpr std::uint16_t kFlagDataDescriptor = 1u << 3;

std::optional<std::uint64_t> end_record_length(ProbeCtx& c, std::uint64_t pos) {
    auto comment = c.u16le(pos + 20);
    if (!comment) return std::nullopt;
    return fields::add(pos, 22 + std::uint64_t{*comment});
}

enum class EndRecord { Ours, Foreign, Enclosing };

// Whom the end record at `pos` belongs to. It closes the archive that starts
// at offset 0 when its central directory (or, for ZIP64, that of the ZIP64 end
// record it points to) ends exactly where the record that describes it
// begins. An end record of a later archive on the medium, or of an archive
// stored inside this one, counts its offsets from another start and fails
// that test. One whose central directory lies after offset 0 but whose
// archive began before it closes an archive that holds this candidate: the
// candidate is one of its entries, and no end record of its own can follow.
EndRecord end_record_owner(ProbeCtx& c, std::uint64_t pos) {
    auto size32 = c.u32le(pos + 12), offset32 = c.u32le(pos + 16);
    if (!size32 || !offset32) return EndRecord::Foreign;
    std::uint64_t size = *size32, offset = *offset32, directory_end = pos;
    if (*size32 == 0xFFFFFFFFu || *offset32 == 0xFFFFFFFFu) {
        if (pos < 20) return EndRecord::Foreign;
        auto locator = c.u32le(pos - 20);
        auto record = fields::u64le(c, pos - 20 + 8);
        if (!locator || *locator != kZip64Locator || !record || *record >= pos) return EndRecord::Foreign;
        auto sig = c.u32le(*record);
        auto size64 = fields::u64le(c, *record + 40), offset64 = fields::u64le(c, *record + 48);
        if (!sig || *sig != kZip64End || !size64 || !offset64) return EndRecord::Foreign;
        size = *size64;
        offset = *offset64;
        directory_end = *record;
    }
    auto end = fields::add(offset, size);
    if (!end) return EndRecord::Foreign;
    if (*end == directory_end) {
        if (size == 0) return EndRecord::Ours;
        auto first = c.u32le(offset);
        return first && *first == kCentralHeader ? EndRecord::Ours : EndRecord::Foreign;
    }
    if (*end > directory_end && size > 0 && size <= directory_end) {
        auto first = c.u32le(directory_end - size);
        if (first && *first == kCentralHeader) return EndRecord::Enclosing;
    }
    return EndRecord::Foreign;
}

// When the records cannot be followed (sizes kept in data descriptors, ZIP64
// entries, damage), the archive ends with the first end record that is its
// own; meeting the end of an archive that holds this one ends the search. Taking the last end record in reach instead would run over every later
// archive on the medium, and the file would not open: ZIP readers look for the
// end record from the end of the file.
std::optional<std::uint64_t> size_by_own_end_record(ProbeCtx& c) {
    static constexpr std::array<std::uint8_t, 4> kEndSig = {0x50, 0x4B, 0x05, 0x06};
    constexpr std::uint64_t kSpan = ProbeCtx::kSearchChunk;
    std::vector<std::uint64_t> hits;
    std::uint64_t from = 0;
    // Every turn moves `from` forward, so the loop ends by `limit`. After a hit
    // the bytes that follow it are looked through at once: searching again from
    // one byte past each hit would read a chunk per hit where hits are dense.
    while (auto hit = c.find(from, kEndSig, c.limit())) {
        hits.assign(1, *hit);
        from = *hit + 1;
        const std::uint64_t span = std::min(kSpan, c.limit() - *hit);
        if (auto view = c.bytes(*hit, span)) {
            for (std::uint64_t i = 1; i + kEndSig.size() <= span; ++i)
                if (std::equal(kEndSig.begin(), kEndSig.end(), view->begin() + static_cast<std::ptrdiff_t>(i)))
                    hits.push_back(*hit + i);
            from = *hit + span - (kEndSig.size() - 1);
        }
        for (const std::uint64_t at : hits) {
            switch (end_record_owner(c, at)) {
                case EndRecord::Ours: return end_record_length(c, at);
                case EndRecord::Enclosing: return std::nullopt;
                case EndRecord::Foreign: break;
            }
        }
    }
    return std::nullopt;
}

// How far the record at `pos` reaches, or absent when it is not a record that can be stepped over.
std::optional<std::uint64_t> record_length(ProbeCtx& c, std::uint64_t pos, std::uint32_t sig) {
    switch (sig) {
        case kCentralHeader: {
            auto name = c.u16le(pos + 28), extra = c.u16le(pos + 30), comment = c.u16le(pos + 32);
            if (!name || !extra || !comment) return std::nullopt;
            return 46 + std::uint64_t{*name} + *extra + *comment;
        }
        case kZip64End: {
            auto size = fields::u64le(c, pos + 4);
            if (!size) return std::nullopt;
            return fields::add(12, *size);
        }
        case kZip64Locator: return 20;
        case kDataDescriptor: return 16;
        default: return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint64_t> size_zip(ProbeCtx& c) {
    std::uint64_t pos = 0;
    for (std::uint32_t n = 0; n < kMaxRecords; ++n) {
        auto sig = c.u32le(pos);
        if (!sig) return std::nullopt;
        std::optional<std::uint64_t> step;
        if (*sig == kEnd) return end_record_length(c, pos);
        if (*sig == kLocalHeader) {
            auto flags = c.u16le(pos + 6), name = c.u16le(pos + 26), extra = c.u16le(pos + 28);
            auto packed = c.u32le(pos + 18);
            if (!flags || !packed || !name || !extra) return std::nullopt;
            if ((*flags & kFlagDataDescriptor) != 0 || *packed == 0xFFFFFFFFu) return size_by_own_end_record(c);
            step = 30 + std::uint64_t{*name} + *extra + *packed;
        } else if (*sig == kCentralHeader || *sig == kZip64End || *sig == kZip64Locator ||
                   *sig == kDataDescriptor) {
            step = record_length(c, pos, *sig);
            if (!step) return std::nullopt;
        } else {
            return size_by_own_end_record(c);
        }
        auto next = fields::add(pos, *step);
        if (!next || *next >= c.limit()) return std::nullopt;
        pos = *next;
    }
    return std::nullopt;
}

std::optional<std::string_view> ext_zip(ProbeCtx& c) {
    struct Marker {
        std::string_view text;
        std::string_view ext;
    };
    static constexpr Marker kMarkers[] = {
        {"word/document.xml", "docx"},
        {"xl/workbook.xml", "xlsx"},
        {"ppt/presentation.xml", "pptx"},
        {"mimetypeapplication/vnd.oasis.opendocument.text", "odt"},
        {"mimetypeapplication/vnd.oasis.opendocument.spreadsheet", "ods"},
        {"mimetypeapplication/vnd.oasis.opendocument.presentation", "odp"},
        {"mimetypeapplication/epub+zip", "epub"},
        {"AndroidManifest.xml", "apk"},
        {"META-INF/MANIFEST.MF", "jar"},
    };
    for (const auto& m : kMarkers) {
        std::span<const std::uint8_t> pattern(reinterpret_cast<const std::uint8_t*>(m.text.data()), m.text.size());
        if (c.find(0, pattern, 65'536)) return m.ext;
    }
    return std::nullopt;
}

}  // namespace mlr
