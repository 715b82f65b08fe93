#include "core/probe.hpp"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/byte_order.hpp"

namespace mlr {

std::optional<std::span<const std::uint8_t>> ProbeCtx::bytes(std::uint64_t off, std::uint64_t len) {
    if (len == 0) return std::span<const std::uint8_t>{};
    if (off > std::numeric_limits<std::uint64_t>::max() - len || off + len > limit_) return std::nullopt;
    if (win_len_ != 0 && off >= win_start_ && off + len <= win_start_ + win_len_)
        return std::span<const std::uint8_t>(cache_.data() + (off - win_start_), len);

    const std::uint64_t wanted = std::max(len, kWindow);
    if (cache_.size() < wanted) cache_.resize(wanted);
    const std::uint64_t ask = std::min<std::uint64_t>(cache_.size(), limit_ - off);
    auto got = source_->read_at(base_ + off, std::span<std::uint8_t>(cache_.data(), ask));
    if (!got) return std::nullopt;  // window left as it was
    if (*got < len) {
        win_len_ = 0;
        return std::nullopt;
    }
    win_start_ = off;
    win_len_ = *got;
    return std::span<const std::uint8_t>(cache_.data(), len);
}

std::optional<std::uint16_t> ProbeCtx::u16le(std::uint64_t off) {
    auto b = bytes(off, 2);
    if (!b) return std::nullopt;
    return le16(b->data());
}

std::optional<std::uint32_t> ProbeCtx::u32le(std::uint64_t off) {
    auto b = bytes(off, 4);
    if (!b) return std::nullopt;
    return le32(b->data());
}

std::optional<std::uint32_t> ProbeCtx::u32be(std::uint64_t off) {
    auto b = bytes(off, 4);
    if (!b) return std::nullopt;
    return be32(b->data());
}

std::optional<std::uint64_t> ProbeCtx::find(std::uint64_t from, std::span<const std::uint8_t> pattern,
                                            std::uint64_t max_len) {
    const std::uint64_t plen = pattern.size();
    if (plen == 0) return std::nullopt;
    const std::uint64_t reach =
        from > std::numeric_limits<std::uint64_t>::max() - max_len ? std::numeric_limits<std::uint64_t>::max()
                                                                    : from + max_len;
    const std::uint64_t end = std::min(reach, limit_);
    if (search_buf_.size() < kSearchChunk) search_buf_.resize(kSearchChunk);

    std::uint64_t pos = from;
    while (pos < end) {
        const std::uint64_t chunk = std::min(end - pos, kSearchChunk);
        if (chunk < plen) return std::nullopt;
        auto got = source_->read_at(base_ + pos, std::span<std::uint8_t>(search_buf_.data(), chunk));
        if (!got || *got < plen) return std::nullopt;
        const std::uint64_t n = *got;
        const std::uint8_t* data = search_buf_.data();
        const std::uint8_t* last = data + (n - plen);  // last place a whole pattern fits
        for (const std::uint8_t* p = data; p <= last;) {
            p = static_cast<const std::uint8_t*>(std::memchr(p, pattern[0], static_cast<std::size_t>(last - p + 1)));
            if (p == nullptr) break;
            if (std::memcmp(p, pattern.data(), plen) == 0) return pos + static_cast<std::uint64_t>(p - data);
            ++p;
        }
        pos += n - plen + 1;
    }
    return std::nullopt;
}

}  // namespace mlr
