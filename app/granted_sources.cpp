#include "app/granted_sources.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>

#include "core/checked.hpp"

namespace mlr::app {

namespace {

Result<std::unique_ptr<ReadAt>> owned(Result<Source> source) {
    if (!source) return source.error();
    return std::unique_ptr<ReadAt>(std::make_unique<Source>(std::move(source).value()));
}

bool denied(const Error& e) {
    return e.kind == ErrorKind::PermissionDenied || e.code == EACCES || e.code == EPERM;
}

// A partition read through its disk's descriptor: the disk's bytes from
// `start`, `size` of them, nothing past.
class PartitionOfDisk final : public ReadAt {
public:
    PartitionOfDisk(std::unique_ptr<ReadAt> disk, std::uint64_t start, std::uint64_t size)
        : disk_(std::move(disk)), start_(start), size_(std::min(size, bytes_held_from(*disk_, start))) {}

    Result<std::uint64_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buf) override {
        if (offset >= size_) return std::uint64_t{0};
        const std::uint64_t n = std::min<std::uint64_t>(buf.size(), size_ - offset);
        return disk_->read_at(start_ + offset, buf.first(static_cast<std::size_t>(n)));
    }
    std::uint64_t size() const override { return size_; }
    std::uint32_t sector_size() const override { return disk_->sector_size(); }
    // The partition is told by its place on the disk, and by what it holds
    // there, as when it is opened itself.
    int file_descriptor() const override { return disk_->file_descriptor(); }
    std::uint64_t descriptor_offset() const override { return saturating_add(disk_->descriptor_offset(), start_); }
    std::unique_ptr<ReadAt> parallel_reader() const override {
        auto other = disk_->parallel_reader();
        if (!other) return nullptr;
        return std::make_unique<PartitionOfDisk>(std::move(other), start_, size_);
    }

private:
    std::unique_ptr<ReadAt> disk_;
    std::uint64_t start_;
    std::uint64_t size_;
};

}  // namespace

Result<std::unique_ptr<ReadAt>> GrantedSources::open(const std::string& path) {
    auto direct = Source::open(path);
    if (direct || !denied(direct.error())) return owned(std::move(direct));
    // Only a block device can be asked for; a file this user may not read stays refused.
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return direct.error();

    std::lock_guard lock(asking_);
    // A partition is read through its disk, so that one question covers the
    // disk and every partition on it.
    struct stat disk {};
    if (const auto place = partition_place("/sys", major(st.st_rdev), minor(st.st_rdev));
        place && ::stat(place->disk_node.c_str(), &disk) == 0 && S_ISBLK(disk.st_mode)) {
        auto whole = granted(disk.st_rdev, place->disk_node);
        if (!whole) return whole.error();
        return std::unique_ptr<ReadAt>(std::make_unique<PartitionOfDisk>(std::move(whole).value(), place->start,
                                                                         place->size));
    }
    return granted(st.st_rdev, path);
}

Result<std::unique_ptr<ReadAt>> GrantedSources::granted(dev_t number, const std::string& path) {
    auto it = granted_.find(number);
    if (it == granted_.end()) {
        auto fd = authority_.open_for_reading(path);
        if (!fd) return fd.error();
        it = granted_.emplace(number, std::move(fd).value()).first;
    }
    const int copy = ::fcntl(it->second.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return Error::from_errno(errno);
    auto source = Source::from_fd(copy);
    // A medium taken out and put back is another: the next open asks again.
    if (!source) granted_.erase(it);
    return owned(std::move(source));
}

}  // namespace mlr::app
