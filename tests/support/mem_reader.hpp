#pragma once
// An in-memory medium for tests: chosen sector size, unreadable ranges (a read
// stops short at the first unreadable byte), injected positioning errors, a
// count of reads, and readers for other threads when asked.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "core/read_at.hpp"

namespace mlr::test {

class MemReader final : public ReadAt {
public:
    explicit MemReader(std::vector<std::uint8_t> data, std::uint32_t sector = 512)
        : data_(std::move(data)), sector_(sector) {}
    explicit MemReader(std::string_view text, std::uint32_t sector = 512)
        : data_(text.begin(), text.end()), sector_(sector) {}

    // Bytes in [from, to) cannot be read.
    void add_bad_range(std::uint64_t from, std::uint64_t to) { bad_.emplace_back(from, to); }
    // A read at or past `offset` fails as if the system could not position there.
    void fail_positioning_from(std::uint64_t offset) { fail_from_ = offset; }
    // Pretends the medium is larger than its bytes (reads past the data give nothing).
    void set_reported_size(std::uint64_t size) { reported_size_ = size; }
    // Offers a reader per thread (a copy each), as an image file does.
    void offer_parallel_readers() { parallel_ = true; }

    std::uint64_t reads() const { return reads_; }
    std::vector<std::uint8_t>& data() { return data_; }

    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        ++reads_;
        if (offset >= fail_from_) return Error{ErrorKind::Other, "positionnement impossible", EINVAL};
        if (offset >= data_.size() || buf.empty()) return std::uint64_t{0};
        std::uint64_t end = std::min<std::uint64_t>(data_.size(), offset + buf.size());
        for (const auto& [from, to] : bad_)
            if (to > offset && from < end) end = std::max(offset, from);
        std::memcpy(buf.data(), data_.data() + offset, end - offset);
        return end - offset;
    }
    std::uint64_t size() const override { return reported_size_ ? reported_size_ : data_.size(); }
    std::uint32_t sector_size() const override { return sector_; }
    std::unique_ptr<ReadAt> parallel_reader() const override {
        return parallel_ ? std::make_unique<MemReader>(*this) : nullptr;
    }

private:
    std::vector<std::uint8_t> data_;
    std::uint32_t sector_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> bad_;
    std::uint64_t fail_from_ = UINT64_MAX;
    std::uint64_t reported_size_ = 0;
    std::uint64_t reads_ = 0;
    bool parallel_ = false;
};

}  // namespace mlr::test
