#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// A medium seen through the chunk that the scan has just read: the reads of a
// candidate's format functions are served from that memory where they fall
// inside it, and only what lies beyond goes to the medium.
#include <cstdint>
#include <memory>
#include <span>

#include "core/read_at.hpp"

namespace mlr {

class ChunkReader final : public ReadAt {
public:
    explicit ChunkReader(ReadAt& medium) : medium_(&medium) {}

    // The bytes of the medium at [pos, pos + data.size()), as last read.
    void set_chunk(std::uint64_t pos, std::span<const std::uint8_t> data) {
        pos_ = pos;
        data_ = data;
    }

    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override;
    std::uint64_t size() const override { return medium_->size(); }
    std::uint32_t sector_size() const override { return medium_->sector_size(); }
    // The same chunk over another reader of the medium, when it offers one:
    // a long search may then read the rest of the medium from several threads.
    std::unique_ptr<ReadAt> parallel_reader() const override;
    std::span<const std::uint8_t> in_memory(std::uint64_t offset, std::uint64_t len) const override {
        if (offset < pos_ || offset - pos_ > data_.size() || len > data_.size() - (offset - pos_)) return {};
        return data_.subspan(offset - pos_, len);
    }

private:
    std::unique_ptr<ReadAt> owned_;  // the medium, when this reader made it
    ReadAt* medium_;
    std::uint64_t pos_ = 0;
    std::span<const std::uint8_t> data_;
};

}  // namespace mlr
