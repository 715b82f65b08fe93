/*
 * Fills a buffer from a medium by repeated positioned reads, giving the byte count gathered.
 */
#include "core/fs/bytes.hpp"

#include "core/checked.hpp"

namespace mlr {

Result<std::uint64_t> read_fully(ReadAt& source, std::uint64_t offset, std::span<std::uint8_t> buf) {
    std::uint64_t done = 0;
    while (done < buf.size()) {
        const auto at = checked_add(offset, done);
        // An offset that would overflow ends the loop with what was read.
        if (!at) break;
        auto got = source.read_at(*at, buf.subspan(done));
        if (!got) return got.error();
        if (*got == 0) break;
        done += *got;
    }
    return done;
}

}  // namespace mlr
