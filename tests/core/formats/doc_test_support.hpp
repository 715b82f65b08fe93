#pragma once
// Helpers of the container-format tests: byte images built at chosen offsets,
// and a medium whose bytes are made on the fly (for walks too long to hold in memory).
#include <cstdint>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "core/probe.hpp"
#include "core/read_at.hpp"
#include "support/mem_reader.hpp"

namespace mlr::test::doc {

// A byte image that grows to fit whatever is written into it.
struct Image {
    std::vector<std::uint8_t> b;

    explicit Image(std::size_t n = 0, std::uint8_t fill = 0) : b(n, fill) {}
    void fit(std::size_t end) {
        if (b.size() < end) b.resize(end, 0);
    }
    Image& le(std::size_t at, std::uint64_t v, int width) {
        fit(at + static_cast<std::size_t>(width));
        for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        return *this;
    }
    Image& be(std::size_t at, std::uint64_t v, int width) {
        fit(at + static_cast<std::size_t>(width));
        for (int i = 0; i < width; ++i)
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (width - 1 - i)));
        return *this;
    }
    Image& u16(std::size_t at, std::uint64_t v) { return le(at, v, 2); }
    Image& u32(std::size_t at, std::uint64_t v) { return le(at, v, 4); }
    Image& u64(std::size_t at, std::uint64_t v) { return le(at, v, 8); }
    Image& text(std::size_t at, std::string_view s) {
        fit(at + s.size());
        std::memcpy(b.data() + at, s.data(), s.size());
        return *this;
    }
    Image& append(std::string_view s) { return text(b.size(), s); }
    Image& fill(std::size_t at, std::size_t n, std::uint8_t v) {
        fit(at + n);
        std::memset(b.data() + at, v, n);
        return *this;
    }
};

// A medium of `size` bytes that `fill` writes on demand: fill(offset, buffer)
// gives the bytes at `offset`.
class MadeReader final : public ReadAt {
public:
    using Fill = std::function<void(std::uint64_t, std::span<std::uint8_t>)>;
    MadeReader(std::uint64_t size, Fill fill) : size_(size), fill_(std::move(fill)) {}
    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (offset >= size_) return std::uint64_t{0};
        const std::uint64_t n = std::min<std::uint64_t>(buf.size(), size_ - offset);
        fill_(offset, buf.first(n));
        return n;
    }
    std::uint64_t size() const override { return size_; }
    std::uint32_t sector_size() const override { return 512; }

private:
    std::uint64_t size_;
    Fill fill_;
};

// Fills with `period`-byte blocks that each hold `block` at their start, and
// zeros from `end` on; `last` (if any) stands at `end`.
inline MadeReader::Fill repeated(std::string_view block, std::uint64_t period, std::uint64_t end,
                                 std::string_view last = {}) {
    std::vector<std::uint8_t> unit(period, 0), tail(std::max<std::size_t>(last.size(), 1), 0);
    std::memcpy(unit.data(), block.data(), block.size());
    if (!last.empty()) std::memcpy(tail.data(), last.data(), last.size());
    return [unit, tail, period, end](std::uint64_t off, std::span<std::uint8_t> buf) {
        for (std::size_t i = 0; i < buf.size(); ++i) {
            const std::uint64_t at = off + i;
            if (at < end) {
                const std::uint64_t in = at % period;
                const std::uint64_t run = std::min<std::uint64_t>({period - in, buf.size() - i, end - at});
                std::memcpy(buf.data() + i, unit.data() + in, run);
                i += run - 1;
            } else {
                buf[i] = at - end < tail.size() ? tail[at - end] : 0;
            }
        }
    };
}

// A format function's answer for `bytes` seen from offset 0, with the limit at
// the end of the bytes unless given.
template <class Fn>
auto answer(Fn fn, const std::vector<std::uint8_t>& bytes, std::uint64_t limit = UINT64_MAX) {
    MemReader medium(bytes);
    ProbeCtx ctx(medium, 0, std::min<std::uint64_t>(limit, bytes.size()));
    return fn(ctx);
}

}  // namespace mlr::test::doc
