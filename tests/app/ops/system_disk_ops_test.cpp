// A user without rights reads a disk through the system's disk service, end
// to end through the command handler: a stand-in for the service on a private
// system bus hands over a loop device's descriptor, or refuses as the
// desktop's password prompt would, and the real client asks it.
#include <gtest/gtest.h>

#include <cerrno>

#include "app/granted_sources.hpp"
#include "app/platform/udisks_authority.hpp"
#include "app/texts.hpp"
#include "core/source.hpp"
#include "support/corpus.hpp"
#include "tests/app/ops/ops_app.hpp"
#include "tests/app/support/system_disks.hpp"

namespace mlr::app {
namespace {

using testing::AsNobody;
using testing::FakeUdisks;
using testing::LoopImage;
using testing::TempDir;

constexpr std::uint64_t kPhotoAt = 65536;

// The real device access and device list over the commands; nothing scripted.
struct SystemAccess {
    UdisksAuthority authority;
    GrantedSources granted{authority};
    LinuxDeviceLister machine_devices;
};

class SystemDiskApp : public SystemAccess, public testing::TestApp {
public:
    SystemDiskApp() : TestApp(build_command_table(), nullptr, &granted, &machine_devices) {}
    Json run(std::string_view command, const Json& args, std::string_view done_event) {
        const std::size_t before = events.named(done_event).size();
        EXPECT_TRUE(result(command, args).is_null()) << command;
        workers.join_all();
        const auto sent = events.named(done_event);
        if (sent.size() != before + 1) return Json();
        return sent.back().json();
    }
};

Json scan_args(const std::string& target) {
    return {{"target", target}, {"categories", Json::array()}, {"alignment", 0}, {"nested", false}};
}

// A 1 MiB disk of zeros with one photo on it, attached to a loop device.
struct PhotoDisk {
    TempDir tmp;
    std::vector<std::uint8_t> photo = test::read_bytes(test::corpus_with_key("jpeg").front().path);
    std::unique_ptr<LoopImage> loop;

    PhotoDisk() {
        std::vector<std::uint8_t> image(1 << 20, 0);
        std::copy(photo.begin(), photo.end(), image.begin() + kPhotoAt);
        testing::write_file(tmp / "disk.img", image);
        loop = std::make_unique<LoopImage>(tmp / "disk.img");
    }
    const std::string& device() const { return loop->device(); }
};

// Why this machine cannot run these tests, or "".
std::string unfit(const PhotoDisk& disk) {
    if (::geteuid() != 0) return "becoming another user and attaching loop devices need root";
    if (disk.device().empty()) return "no loop device can be attached here";
    if (auto why = testing::fake_udisks_missing(); !why.empty()) return why;
    return {};
}

TEST(SystemDisk, AUserWithoutRightsListsAnalysesAndPreviewsADiskAfterOneQuestion) {
    PhotoDisk disk;
    if (auto why = unfit(disk); !why.empty()) return testing::missing(why);
    const std::string dev = disk.device();
    FakeUdisks service({dev}, "grant");
    ASSERT_TRUE(service.running());
    SystemDiskApp app;
    AsNobody nobody;
    ASSERT_TRUE(nobody.active());
    // This user may not open the device itself.
    auto direct = Source::open(dev);
    ASSERT_FALSE(direct.ok());
    EXPECT_EQ(direct.error().code, EACCES);

    bool listed = false;
    for (const Json& d : app.result("devices"))
        listed = listed || (d["path"] == dev && d["is_whole_disk"] == true && d["size"] == (1u << 20));
    EXPECT_TRUE(listed) << dev;

    EXPECT_EQ(app.result("probe_target", {{"target", dev}}), "1.0 Mio");
    const Json done = app.run("start_scan", scan_args(dev), "scan-done");
    ASSERT_EQ(done["files"].size(), 1u) << done.dump();
    EXPECT_EQ(done["files"][0]["offset"], kPhotoAt);
    const Json url = app.result("preview", {{"index", 0}, {"mode", "carve"}});
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_TRUE(url.is_string());
    EXPECT_EQ(url.get<std::string>().rfind(prefix, 0), 0u);
    EXPECT_EQ(url.get<std::string>().size(), prefix.size() + 4 * ((disk.photo.size() + 2) / 3));

    // The probe, the scan and the preview: one question, read-only, first without the prompt.
    EXPECT_EQ(service.calls(), (std::vector<std::string>{"OpenDevice " + dev + " r True", "OpenDevice " + dev + " r False"}));
}

TEST(SystemDisk, ThePromptIsAllowedOnlyWhenAPasswordWouldDo) {
    PhotoDisk disk;
    if (auto why = unfit(disk); !why.empty()) return testing::missing(why);
    const std::string dev = disk.device();
    const struct {
        const char* answer;
        std::vector<std::string> calls;
    } cases[] = {
        {"allow", {"OpenDevice " + dev + " r True"}},
        // An older service hands the disk over for a backup.
        {"old", {"OpenDevice " + dev + " r True", "OpenForBackup " + dev + " - True", "OpenForBackup " + dev + " - False"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        FakeUdisks service({dev}, c.answer);
        ASSERT_TRUE(service.running());
        SystemDiskApp app;
        AsNobody nobody;
        EXPECT_EQ(app.result("probe_target", {{"target", dev}}), "1.0 Mio");
        EXPECT_EQ(service.calls(), c.calls);
    }
}

TEST(SystemDisk, ARefusalIsToldPlainlyAndAskedAgainNextTime) {
    PhotoDisk disk;
    if (auto why = unfit(disk); !why.empty()) return testing::missing(why);
    const std::string dev = disk.device();
    const struct {
        const char* answer;  // of the stand-in; "" runs no service at all
        std::string text;
        std::size_t calls;  // for the probe and the scan, each asking afresh
        bool listed = true;  // the service holds the device
    } cases[] = {
        {"no-agent", say("open_device_no_prompt", {{"path", dev}}).french, 4},
        {"wrong-password", say("open_device_not_accepted", {{"path", dev}}).french, 4},
        {"dismiss", say("open_device_dismissed", {{"path", dev}}).french, 4},
        {"refuse", say("open_device_refused", {{"path", dev}}).french, 2},
        {"grant", say("open_device_unknown", {{"path", dev}}).french, 0, false},
        {"", say("open_device_unavailable", {{"path", dev}}).french, 0},
        {"busy", dev + " : Error opening device: Device or resource busy", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        std::unique_ptr<FakeUdisks> service;
        if (*c.answer) {
            service = std::make_unique<FakeUdisks>(c.listed ? std::vector<std::string>{dev} : std::vector<std::string>{},
                                                   c.answer);
            ASSERT_TRUE(service->running());
        } else {
            ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (disk.tmp / "no-bus").string()).c_str(), 1);
        }
        SystemDiskApp app;
        AsNobody nobody;
        EXPECT_EQ(app.error("probe_target", {{"target", dev}}), c.text);
        EXPECT_TRUE(app.run("start_scan", scan_args(dev), "scan-done").is_null());
        ASSERT_FALSE(app.events.named("operation-error").empty());
        EXPECT_EQ(app.events.named("operation-error").back().json(), c.text);
        EXPECT_EQ(c.text.find("sudo"), std::string::npos);
        if (service) {
            EXPECT_EQ(service->calls().size(), c.calls);  // nothing kept from a refusal
        }
        ::unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }
}

}  // namespace
}  // namespace mlr::app
