#include "core/carver/chunk_reader.hpp"

#include <algorithm>
#include <cstring>

namespace mlr {

Result<std::uint64_t> ChunkReader::read_at(std::uint64_t offset, std::span<std::uint8_t> buf) {
    if (buf.empty()) return std::uint64_t{0};
    if (offset < pos_ || offset - pos_ >= data_.size()) return medium_->read_at(offset, buf);
    const std::uint64_t in_chunk = std::min<std::uint64_t>(buf.size(), data_.size() - (offset - pos_));
    std::memcpy(buf.data(), data_.data() + (offset - pos_), in_chunk);
    if (in_chunk == buf.size()) return in_chunk;
    // The rest lies past the chunk. The offset itself was reachable, so a
    // failure further on is a short read, as one read of the whole span gives.
    auto rest = medium_->read_at(pos_ + data_.size(), buf.subspan(in_chunk));
    return in_chunk + (rest ? *rest : 0);
}

std::unique_ptr<ReadAt> ChunkReader::parallel_reader() const {
    std::unique_ptr<ReadAt> medium = medium_->parallel_reader();
    if (!medium) return nullptr;
    auto reader = std::make_unique<ChunkReader>(*medium);
    reader->owned_ = std::move(medium);
    reader->set_chunk(pos_, data_);
    return reader;
}

}  // namespace mlr
