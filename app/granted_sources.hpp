#pragma once
// Opens media as this user may: directly where the system lets it (root, the
// disk group, an image file, a device the user owns), else a device through
// the system's disk service. A descriptor the service handed over is kept
// for the rest of the run, so the user is asked once per disk: each
// operation, preview and later read of the same result reads its own copy,
// and a partition is read through its disk's descriptor.
#include <sys/types.h>

#include <map>
#include <mutex>

#include "app/services.hpp"

namespace mlr::app {

class GrantedSources final : public SourceOpener {
public:
    explicit GrantedSources(DeviceAuthority& authority) : authority_(authority) {}
    Result<std::unique_ptr<ReadAt>> open(const std::string& path) override;

private:
    // A copy of the descriptor of the device `number`, asked for by `path` the first time.
    Result<std::unique_ptr<ReadAt>> granted(dev_t number, const std::string& path);

    DeviceAuthority& authority_;
    // One question at a time: two previews of one device ask the user once.
    std::mutex asking_;
    std::map<dev_t, UniqueFd> granted_;  // by device number, whatever path named it
};

}  // namespace mlr::app
