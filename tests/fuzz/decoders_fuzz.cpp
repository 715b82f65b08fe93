// The text decoders, time texts and the LZNT1 decompressor over any bytes.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "core/text_decode.hpp"
#include "core/fs/lznt1.hpp"
#include "core/fs/time_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)mlr::utf16le_to_utf8(bytes);
    (void)mlr::latin1_to_utf8(bytes);
    (void)mlr::trim_white(mlr::utf8_lossy(bytes));
    // An output of any size up to two compression units; the first byte chooses it.
    std::vector<std::uint8_t> unit(size > 0 ? std::size_t{data[0]} * 512 : 0);
    (void)mlr::lznt1_decompress(bytes, unit);
    if (size >= 8) {
        std::uint64_t ft = 0;
        std::memcpy(&ft, data, 8);
        (void)mlr::format_filetime(ft);
        std::int64_t secs = 0;
        std::memcpy(&secs, data, 8);
        (void)mlr::format_unix_time(secs);
        (void)mlr::format_fat_time(static_cast<std::uint16_t>(ft), static_cast<std::uint16_t>(ft >> 16));
    }
    return 0;
}
