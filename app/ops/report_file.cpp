#include "app/ops/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "app/json.hpp"
#include "core/format_spec.hpp"

namespace mlr::app::ops {

Result<std::string> report_text(const std::vector<RecoveredFile>& records) {
    Json list = Json::array();
    for (const RecoveredFile& r : records) {
        Json record = Json::object();
        record["path"] = r.path.string();
        record["offset"] = r.offset;
        record["size"] = r.size;
        record["ext"] = r.ext;
        record["category"] = category_id(r.category);
        record["sha256"] = r.sha256;
        record["size_source"] = size_source_name(r.size_source);
        list.push_back(std::move(record));
    }
    try {
        return list.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        return Error::make(ErrorKind::InvalidData, "path contains invalid UTF-8 characters");
    }
}

namespace {

Status write_whole(int fd, const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Error::from_errno(errno);
        }
        done += static_cast<std::size_t>(n);
    }
    return {};
}

}  // namespace

Result<std::filesystem::path> write_report(const std::filesystem::path& dir, const std::string& text) {
    const std::filesystem::path target = dir / kReportName;
    std::string temp = (dir / ".rapport.json.XXXXXX").string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return Error::from_errno(errno);
    Status written = write_whole(fd, text);
    if (written && ::fchmod(fd, 0644) != 0) written = Error::from_errno(errno);
    if (written && ::fsync(fd) != 0) written = Error::from_errno(errno);
    if (::close(fd) != 0 && written) written = Error::from_errno(errno);
    if (written && ::rename(temp.c_str(), target.c_str()) != 0) written = Error::from_errno(errno);
    if (!written) {
        ::unlink(temp.c_str());
        return written.error();
    }
    return target;
}

}  // namespace mlr::app::ops
