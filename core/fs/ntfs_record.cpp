/*
 * Reads one MFT record by itself. Fixups are applied to the raw bytes first, as the MFT walk does,
 * so the parser sees the restored words at the end of each block. ntfs_parse_record walks the
 * attribute chain from the header's first-attribute offset. It keeps the time, the encryption
 * signs, the preferred name, the unnamed $DATA and the attribute list. ntfs_decode_runs turns a
 * run list into absolute cluster numbers, each one stepped from the one before. Malformed input
 * shortens the result instead of failing.
 */
#include "core/fs/ntfs_record.hpp"

#include <algorithm>
#include <limits>

#include "core/checked.hpp"
#include "core/fs/bytes.hpp"
#include "core/text_decode.hpp"
#include "core/fs/time_text.hpp"

namespace mlr {


namespace {

constexpr std::uint32_t kStandardInformation = 0x10;
constexpr std::uint32_t kAttributeList = 0x20;
constexpr std::uint32_t kLoggedUtilityStream = 0x100;
constexpr std::uint32_t kEncryptedAttribute = 0x4000;  // FILE_ATTRIBUTE_ENCRYPTED
constexpr std::uint16_t kCompressionMask = 0x00FF;     // attribute flags: compressed
constexpr std::uint32_t kEndOfAttributes = 0xFFFFFFFF;
constexpr int kMaxAttributes = 256;
constexpr std::size_t kMaxRuns = 65'537;
// Runs whose cluster number is above this value end the list, so every kept lcn fits a signed
// 64-bit value.
constexpr std::uint64_t kMaxLcn = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t kNonResidentHeader = 56;  // up to and including the data size
constexpr std::uint8_t kDosNamespace = 2;
constexpr std::uint64_t kUpdateBlock = 512;

}  // namespace

// Take a 1,024-byte record with count 3. The words at bytes 510–511 and 1,022–1,023 must equal the
// first array entry, and they are replaced by entries 1 and 2.
Result<void> ntfs_apply_fixups(std::span<std::uint8_t> record, std::uint64_t stride) {
    const std::uint64_t n = record.size();
    if (n < 8) return Error::make(ErrorKind::InvalidData, error_text::usa_bounds);
    const std::uint64_t array = le16(record.data() + 4);
    const std::uint64_t count = le16(record.data() + 6);
    if (count < 2 || array + 2 * count > n) return Error::make(ErrorKind::InvalidData, error_text::usa_bounds);
    // A stride below 2 would put the fixup word before the sector; the boot
    // checks refuse such volumes, this keeps the function safe by itself.
    if (stride < 2) return Error::make(ErrorKind::InvalidData, error_text::usa_bounds);
    // NTFS guards every 512 bytes of a record whatever the sector size: a
    // 4,096-byte record on 4,096-byte sectors carries 9 entries. When the count
    // says so, the sector size as stride would repair the wrong words.
    if (count - 1 == (n + kUpdateBlock - 1) / kUpdateBlock) stride = kUpdateBlock;
    const std::uint16_t usn = le16(record.data() + array);
    for (std::uint64_t i = 1; i < count; ++i) {
        const auto end = checked_mul(i, stride);
        if (!end) break;
        const std::uint64_t p = *end - 2;
        if (p + 2 > n) break;  // a record shorter than its sectors is repaired as far as it goes
        // When a word does not match, the record is rejected, but the words already repaired
        // earlier in the loop stay changed in the buffer.
        if (le16(record.data() + p) != usn)
            return Error::make(ErrorKind::InvalidData, error_text::fixup);
        record[p] = record[array + 2 * i];
        record[p + 1] = record[array + 2 * i + 1];
    }
    return {};
}

Error ntfs_mft_error(const Error& inner) { return Error::wrap(ErrorKind::InvalidData, error_text::mft, inner); }

bool ntfs_has_file_signature(std::span<const std::uint8_t> record) {
    return record.size() >= 4 && record[0] == 'F' && record[1] == 'I' && record[2] == 'L' && record[3] == 'E';
}

// In each header byte, the low nibble is the width of the length field and the high nibble the
// width of the offset field. An offset width of 0 is a sparse run and leaves `previous` as it was.
// For example, the bytes 21 18 34 56 give 0x18 clusters at cluster 0x5634.
std::vector<DataRun> ntfs_decode_runs(std::span<const std::uint8_t> list) {
    std::vector<DataRun> runs;
    std::size_t pos = 0;
    std::uint64_t previous = 0;
    while (pos < list.size() && list[pos] != 0 && runs.size() < kMaxRuns) {
        const std::uint8_t h = list[pos];
        const std::size_t len_size = h & 15;
        const std::size_t off_size = h >> 4;
        if (len_size == 0 || len_size > 8 || off_size > 8) break;
        // The check is written as a subtraction so it cannot overflow; pos < size holds here.
        if (1 + len_size + off_size > list.size() - pos) break;
        std::uint64_t clusters = 0;
        for (std::size_t i = 0; i < len_size; ++i) clusters |= std::uint64_t{list[pos + 1 + i]} << (8 * i);
        const std::size_t off_at = pos + 1 + len_size;
        pos = off_at + off_size;
        if (off_size == 0) {
            runs.push_back({std::nullopt, clusters});
            continue;
        }
        // The field is a signed step from the previous cluster number, which
        // is never negative and, as the field's own width says, below 2^63.
        std::uint64_t raw = 0;
        for (std::size_t i = 0; i < off_size; ++i) raw |= std::uint64_t{list[off_at + i]} << (8 * i);
        const bool back = (list[off_at + off_size - 1] & 0x80) != 0;
        // This sign-extends a short field: the single byte 0xF0 becomes a step of −16.
        if (back && off_size < 8) raw |= ~std::uint64_t{0} << (8 * off_size);
        std::optional<std::uint64_t> lcn;
        if (!back) lcn = checked_add(previous, raw);
        else if (const std::uint64_t step = 0 - raw; step <= previous) lcn = previous - step;
        if (!lcn || *lcn > kMaxLcn) break;
        runs.push_back({*lcn, clusters});
        previous = *lcn;
    }
    return runs;
}

// Fewer than 28 bytes give an empty record, and the base reference needs 40. The walk stops at the
// end marker, at an attribute shorter than 16 bytes or running past `end`, or after kMaxAttributes
// attributes.
MftRecord ntfs_parse_record(std::span<const std::uint8_t> record) {
    MftRecord out;
    if (record.size() < 28) return out;
    out.lsn = le64(record.data() + 8);
    out.sequence = le16(record.data() + 16);
    if (record.size() >= 40) out.base_reference = le64(record.data() + 32);
    // The end is the buffer size or the 32-bit header field, whichever is smaller, so a larger
    // stated size cannot take the walk past the buffer.
    const std::size_t end = std::min<std::uint64_t>(record.size(), le32(record.data() + 24));
    std::size_t pos = le16(record.data() + 20);
    // The lowest rank wins: a non-DOS name ranks 0 and a DOS name 2. The first non-DOS name is
    // kept, and a DOS name only until another name appears.
    int best_rank = 255;
    for (int seen = 0; seen < kMaxAttributes; ++seen) {
        if (pos + 16 > end) break;
        const std::uint32_t type = le32(record.data() + pos);
        if (type == kEndOfAttributes) break;
        const std::uint32_t length = le32(record.data() + pos + 4);
        if (length < 16 || length > end - pos) break;
        const bool non_resident = record[pos + 8] != 0;
        const std::uint8_t attr_name_len = record[pos + 9];
        // Resident content: offset and length inside the record.
        auto content = [&](std::size_t min_len) -> std::optional<std::size_t> {
            if (pos + 22 > end) return std::nullopt;
            const std::size_t at = pos + le16(record.data() + pos + 20);
            if (at + min_len > end) return std::nullopt;
            return at;
        };
        if (type == kStandardInformation && !non_resident) {
            if (auto at = content(24)) {
                out.modified = format_filetime(le64(record.data() + *at + 8));
                if (*at + 36 <= end && (le32(record.data() + *at + 32) & kEncryptedAttribute)) out.encrypted = true;
            }
        } else if (type == kAttrFileName && !non_resident) {
            if (auto base = content(66)) {
                const std::size_t units = record[*base + 64];
                // The flag counts even when the name is too long to fit and is not taken.
                if (le32(record.data() + *base + 56) & kEncryptedAttribute) out.encrypted = true;
                if (*base + 66 + 2 * units <= end) {
                    const int rank = record[*base + 65] == kDosNamespace ? 2 : 0;
                    if (rank < best_rank) {
                        out.name = utf16le_to_utf8(record.subspan(*base + 66, 2 * units));
                        // Only the low 48 bits, the record number, are kept as the parent.
                        out.parent = le64(record.data() + *base) & 0xFFFF'FFFF'FFFFull;
                        out.name_is_dos = rank == 2;
                        best_rank = rank;
                    }
                }
            }
        } else if (type == kAttrData && attr_name_len == 0) {
            if (!non_resident) {
                const std::uint64_t content_len = le32(record.data() + pos + 16);
                if (auto at = content(0); at && content_len <= end - *at) {
                    out.resident.emplace(record.begin() + static_cast<std::ptrdiff_t>(*at),
                                         record.begin() + static_cast<std::ptrdiff_t>(*at + content_len));
                }
            } else if (length >= kNonResidentHeader) {
                // A header that does not fit inside its attribute, or a run list
                // that starts past the attribute's end, is ignored.
                const std::size_t list_at = le16(record.data() + pos + 32);
                if (list_at <= length) {
                    out.data_size = le64(record.data() + pos + 48);
                    out.data_vcn = le64(record.data() + pos + 16);
                    out.compressed = (le16(record.data() + pos + 12) & kCompressionMask) != 0;
                    // Uncompressed data keeps a shift of 0.
                    out.compression_shift = out.compressed ? record[pos + 34] : 0;
                    out.runs = ntfs_decode_runs(record.subspan(pos + list_at, length - list_at));
                }
            }
        } else if (type == kAttributeList) {
            if (!non_resident) {
                const std::uint64_t content_len = le32(record.data() + pos + 16);
                if (auto at = content(0); at && content_len <= end - *at) {
                    out.attribute_list.emplace(record.begin() + static_cast<std::ptrdiff_t>(*at),
                                               record.begin() + static_cast<std::ptrdiff_t>(*at + content_len));
                }
            } else if (length >= kNonResidentHeader) {
                const std::size_t list_at = le16(record.data() + pos + 32);
                if (list_at <= length) {
                    out.attribute_list_size = le64(record.data() + pos + 48);
                    out.attribute_list_runs = ntfs_decode_runs(record.subspan(pos + list_at, length - list_at));
                }
            }
        } else if (type == kLoggedUtilityStream && attr_name_len == 4 && pos + 10 + 2 <= end) {
            // Only the stream named "$EFS" says the file is encrypted.
            const std::size_t name_at = pos + le16(record.data() + pos + 10);
            if (name_at + 8 <= end && utf16le_to_utf8(record.subspan(name_at, 8)) == "$EFS") out.encrypted = true;
        }
        // `length` is at least 16 and no more than end − pos, so each step moves forward and stays
        // inside the record.
        pos += length;
    }
    return out;
}

}  // namespace mlr
