/*
 * Builds the About record from one system snapshot, the log line count and the configuration
 * folder, putting a fallback in place of each missing fact.
 */
#include "app/system_info.hpp"

#include <algorithm>
#include <string>

#include "app/app.hpp"
#include "app/config_paths.hpp"
#include "app/identity.hpp"
#include "app/trim.hpp"

namespace mlr::app {

namespace {

constexpr double kGiB = 1024.0 * 1024.0 * 1024.0;

}  // namespace

Json system_info(App& app) {
    const SystemSnapshot snap = app.system().snapshot();
    // The brand is used only when a processor was listed; a brand that is blank after trimming
    // falls back to "Processeur inconnu".
    const std::string cpu = snap.cpu_count > 0 && snap.cpu_brand ? std::string(trim_blank(*snap.cpu_brand)) : std::string();
    // Set to zero when available is not below total, so the unsigned subtraction never wraps.
    const std::uint64_t used = snap.ram_total > snap.ram_available ? snap.ram_total - snap.ram_available : 0;
    const std::size_t log_lines = app.state.logs.with([](const auto& logs) { return logs.size(); });

    Json j = Json::object();
    j["app_version"] = kAppVersion;
    j["os"] = snap.os && !snap.os->empty() ? *snap.os : std::string("Linux");
    j["arch"] = "x86_64";
    j["cpu"] = cpu.empty() ? std::string("Processeur inconnu") : cpu;
    j["cpu_cores"] = snap.cpu_count;
    // Bytes divided by 2^30: 8589934592 bytes gives 8.0.
    j["ram_total_gb"] = static_cast<double>(snap.ram_total) / kGiB;
    j["ram_used_gb"] = static_cast<double>(used) / kGiB;
    j["config_dir"] = app_config_dir(app.env());
    j["log_lines"] = static_cast<std::uint64_t>(log_lines);
    return j;
}

}  // namespace mlr::app
