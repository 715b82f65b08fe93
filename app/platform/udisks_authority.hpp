#pragma once
// The system's disk service (UDisks2 on the system bus) as the authority that
// hands over devices: it asks the desktop's password prompt (polkit) and
// gives back a read-only descriptor.
#include "app/services.hpp"

namespace mlr::app {

class UdisksAuthority final : public DeviceAuthority {
public:
    // Blocks until the user answers the prompt, however long that takes.
    Result<UniqueFd> open_for_reading(const std::string& path) override;
};

}  // namespace mlr::app
