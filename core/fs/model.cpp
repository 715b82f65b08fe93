#include "core/fs/model.hpp"

namespace mlr {

std::string_view fs_kind_name(FsKind kind) {
    switch (kind) {
        case FsKind::FAT12: return "FAT12";
        case FsKind::FAT16: return "FAT16";
        case FsKind::FAT32: return "FAT32";
        case FsKind::NTFS: return "NTFS";
        case FsKind::exFAT: return "exFAT";
        case FsKind::Unknown: break;
    }
    return "inconnu";
}

namespace {
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;
}  // namespace

std::uint64_t location_byte_count(const DataLocation& data) {
    return std::visit(Overloaded{[](const Contiguous& c) { return c.len; },
                                 [](const Runs& r) { return r.total; },
                                 [](const Resident& r) { return static_cast<std::uint64_t>(r.bytes.size()); }},
                      data);
}

}  // namespace mlr
