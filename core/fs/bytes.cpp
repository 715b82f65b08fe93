#include "core/fs/bytes.hpp"

namespace mlr {

Result<std::uint64_t> read_fully(ReadAt& source, std::uint64_t offset, std::span<std::uint8_t> buf) {
    std::uint64_t done = 0;
    while (done < buf.size()) {
        std::uint64_t at = 0;
        if (__builtin_add_overflow(offset, done, &at)) break;
        auto got = source.read_at(at, buf.subspan(done));
        if (!got) return got.error();
        if (*got == 0) break;
        done += *got;
    }
    return done;
}

}  // namespace mlr
