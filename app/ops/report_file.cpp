/*
 * Builds the recovery report's JSON text from the recovered-file records and writes it into the
 * destination folder. report_text gives the text, and write_report takes it, so a failed text
 * never reaches the disk. The file is committed only after every byte was written and synced.
 */
#include "app/ops/report_file.hpp"

#include <unistd.h>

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
        // Two-space indent, non-ASCII kept as it is, and strict handling: a path that is not valid
        // UTF-8 throws type_error here instead of being replaced, and becomes an InvalidData
        // error.
        return list.dump(2, ' ', false, Json::error_handler_t::strict);
    } catch (const Json::type_error&) {
        return Error::make(ErrorKind::InvalidData, "path contains invalid UTF-8 characters");
    }
}

Result<std::filesystem::path> write_report(const DestinationDir& dir, const std::string& text) {
    auto out = dir.create({}, kReportName);
    if (!out) return out.error();
    Status written = out->write_all({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    // The sync runs only after a full write, and its failure turns the result into an error, so
    // commit is reached only with the text on disk.
    if (written && ::fsync(out->fd()) != 0) written = Error::from_errno(errno);
    if (!written) return written.error();
    return out->commit();
}

}  // namespace mlr::app::ops
