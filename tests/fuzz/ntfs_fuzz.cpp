// The NTFS reader over damaged volumes. The first byte chooses how the rest is
// used: as a whole volume, or in place of the boot sector or of the MFT of a
// small valid volume (which reaches the record walk, the paths and the bins
// far more often than random bytes do). The rest is also read as one record
// and as a recycle bin's index file and an attribute list. Every file found
// is read as a preview.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/fs/ntfs.hpp"
#include "core/fs/ntfs_attribute_list.hpp"
#include "core/fs/restore.hpp"
#include "core/fs/ntfs_builder.hpp"  // tests/core/fs
#include "core/fs/ntfs_paths.hpp"
#include "core/fs/ntfs_record.hpp"
#include "support/mem_reader.hpp"

namespace {

const std::vector<std::uint8_t>& template_volume() {
    static const std::vector<std::uint8_t> image = [] {
        using mlr::test::RecordBuilder;
        mlr::test::VolumeBuilder v;
        v.set(16, RecordBuilder(3).file_name(5, u"$Recycle.Bin"));
        v.set(17, RecordBuilder(3).file_name(16, u"$RABC"));
        v.set(18, RecordBuilder(1).file_name(17, u"x.txt").data({1, 2, 3}));
        v.set(19, RecordBuilder(0).file_name(5, u"gone.bin").runs(mlr::test::run_list({{30, 2}}), 8000));
        // A file that goes on in an extension record, and a compressed one.
        v.set(20, RecordBuilder(0).sequence(2).attribute_list({{0x30, 0, 21, 1}, {0x80, 0, 20, 1}, {0x80, 2, 21, 1}})
                      .runs(mlr::test::run_list({{34, 2}}), 16000));
        v.set(21, RecordBuilder(0).sequence(2).base(20, 1).file_name(5, u"long.avi")
                      .runs(mlr::test::run_list({{40, 2}}), 0, 2));
        v.set(22, RecordBuilder(0).file_name(5, u"packed.txt")
                      .runs(mlr::test::run_list({{44, 1}, {std::nullopt, 15}}), 60000, 0, 4));
        return v.image();
    }();
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);

    std::vector<std::uint8_t> record(input.begin(), input.end());
    if (record.size() >= 8) (void)mlr::ntfs_apply_fixups(record, 512);
    (void)mlr::ntfs_parse_record(record);
    (void)mlr::parse_recycle_info(input);
    (void)mlr::ntfs_parse_attribute_list(input);

    std::vector<std::uint8_t> image;
    if (data[0] % 3 == 0) {
        image.assign(input.begin(), input.end());
    } else {
        image = template_volume();
        const std::size_t at =
            data[0] % 3 == 1 ? 0 : mlr::test::VolumeBuilder::kMftLcn * mlr::test::VolumeBuilder::kCluster;
        for (std::size_t i = 0; i < input.size() && at + i < image.size(); ++i) image[at + i] = input[i];
    }
    mlr::test::MemReader medium(std::move(image));
    // Every find read as a preview: compressed units and gathered runs included.
    if (auto scan = mlr::ntfs_scan(medium, 0, medium.size()))
        for (const mlr::DeletedFile& f : scan->files) (void)mlr::read_file_data(medium, f, 1 << 16);
    return 0;
}
