#pragma once
// Internal to the engine (the application includes the headers listed in core/README.md).
// A volume seen from its own first byte: the file-system readers address their
// structures from the volume's start, and turn an offset back into the
// medium's only for the locations they hand out.
#include <cstdint>
#include <optional>
#include <span>

#include "core/checked.hpp"
#include "core/read_at.hpp"

namespace mlr {

class OffsetView final : public ReadAt {
public:
    OffsetView(ReadAt& medium, std::uint64_t start) : medium_(medium), start_(start) {}

    // Nothing comes from past 2^64 on the medium, as from past its end.
    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        const auto at = absolute(offset);
        if (!at) return std::uint64_t{0};
        return medium_.read_at(*at, buf);
    }
    // From the start to the medium's end: a volume's declared length does not
    // bound where its structures may be read.
    std::uint64_t size() const override { return bytes_held_from(medium_, start_); }
    std::uint32_t sector_size() const override { return medium_.sector_size(); }

    std::uint64_t start() const { return start_; }
    // The medium's offset of `offset` in the view; nothing past 2^64.
    std::optional<std::uint64_t> absolute(std::uint64_t offset) const { return checked_add(start_, offset); }

private:
    ReadAt& medium_;
    std::uint64_t start_;
};

}  // namespace mlr
