#include "app/ops/report_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <string>

#include "app/json.hpp"
#include "core/format_spec.hpp"
#include "core/output_file.hpp"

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
        // A file cut short says so; a whole one keeps the usual keys alone.
        if (r.unread != 0) {
            record["incomplete"] = true;
            record["unread"] = r.unread;
        }
        list.push_back(std::move(record));
    }
    try {
        return list.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        return Error::make(ErrorKind::InvalidData, "path contains invalid UTF-8 characters");
    }
}

namespace {

// A fresh temporary file beside the report, created with the mode of the
// recovered files so that the umask applies to it as to them (mkstemp's 0600
// would not, and a fixed chmod would override the user's umask).
int create_temporary(const std::filesystem::path& dir, std::string& temp) {
    static std::atomic<std::uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = (dir / (".rapport.json." + std::to_string(::getpid()) + "." + std::to_string(counter++))).string();
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

Result<std::filesystem::path> write_report(const std::filesystem::path& dir, const std::string& text) {
    const std::filesystem::path target = dir / kReportName;
    std::string temp;
    const int fd = create_temporary(dir, temp);
    if (fd < 0) return Error::from_errno(errno);
    Status written = write_all(fd, {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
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
