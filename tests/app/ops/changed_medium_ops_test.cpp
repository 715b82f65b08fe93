// A medium that changed between its analysis and the recovery, as a stick
// does in a person's hands: an exFAT made by mkfs.exfat on a loop device,
// mounted through exfat-fuse, unmounted, written, plugged back in, or another
// stick put in its place. The same stick is always recovered, what was
// written over since is never counted whole, and another stick is refused
// with what differs.
#include <gtest/gtest.h>

#include <map>

#include "support/corpus.hpp"
#include "support/loop_medium.hpp"
#include "support/requirement.hpp"
#include "tests/app/ops/ops_app.hpp"

namespace mlr::app {
namespace {

using testing::file_bytes;
using testing::log_messages;
using testing::OpsApp;
using testing::TempDir;

constexpr std::uint64_t kImageSize = 24ull << 20;
constexpr std::size_t kFileSize = 96 * 1024;

bool make_exfat(const std::filesystem::path& image) {
    { std::ofstream(image).close(); }
    std::filesystem::resize_file(image, kImageSize);
    return test::run_command("mkfs.exfat '" + image.string() + "' >/dev/null").has_value();
}

std::string serial_of(const std::filesystem::path& image) {
    auto out = test::run_command("blkid -p -s UUID -o value '" + image.string() + "'");
    std::string s = out.value_or("");
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Mounted through exfat-fuse, `act` done in it, unmounted: false when it
// could not be mounted.
bool in_mount(const std::string& device, const std::filesystem::path& point,
              const std::function<void(const std::filesystem::path&)>& act) {
    test::Mounted mounted("mount.exfat-fuse", device, point);
    if (!mounted.ok()) return false;
    act(mounted.path());
    return mounted.unmount();
}

Json restore_all(OpsApp& ops, const std::filesystem::path& out) {
    return ops.run("recover_deleted", {{"outDir", out.string()}, {"selection", Json::array()}, {"byType", false}},
                   "recover-done");
}

class ChangedStick : public ::testing::Test {
protected:
    void SetUp() override {
        MLR_REQUIRE(make_exfat(image) && make_exfat(other), "mkfs.exfat is missing");
        loop = std::make_unique<test::LoopAttachment>(image);
        MLR_NEED_LOOP(*loop);
        device = loop->path();
    }
    TempDir tmp;
    const std::filesystem::path image = tmp / "cle.img";
    const std::filesystem::path other = tmp / "autre.img";
    std::unique_ptr<test::LoopAttachment> loop;
    std::string device;
    OpsApp ops;
};

TEST_F(ChangedStick, UnmountedWrittenOrPluggedBackItIsRecoveredAndWhatWasWrittenOverIsNeverWhole) {
    // Six files written, then deleted: their clusters are free again.
    std::map<std::string, std::vector<std::uint8_t>> originals;
    for (unsigned i = 0; i < 6; ++i) originals["photo" + std::to_string(i) + ".bin"] = test::noise(kFileSize, i + 1);
    const bool made = in_mount(device, tmp / "point", [&](const std::filesystem::path& root) {
        for (const auto& [name, bytes] : originals) testing::write_file(root / name, bytes);
        ::sync();
        for (const auto& [name, bytes] : originals) std::filesystem::remove(root / name);
    });
    MLR_REQUIRE(made, "exfat-fuse cannot mount here");
    const Json found = ops.run("start_undelete", {{"target", device}}, "undelete-done");
    ASSERT_EQ(found["files"].size(), originals.size());

    // Mounted and unmounted again, nothing written: the same stick, whole.
    ASSERT_TRUE(in_mount(device, tmp / "point", [](const std::filesystem::path&) {}));
    ASSERT_TRUE(loop->attach_again(image));
    const Json same = restore_all(ops, tmp / "meme");
    EXPECT_EQ(same["error"], "");
    EXPECT_EQ(same["written"], originals.size());
    EXPECT_EQ(same["overwritten"], 0);
    for (const auto& [name, bytes] : originals) EXPECT_EQ(file_bytes(tmp / "meme" / name), bytes) << name;

    // New files written into its free space, over the deleted ones' clusters.
    ASSERT_TRUE(in_mount(device, tmp / "point", [&](const std::filesystem::path& root) {
        testing::write_file(root / "nouveau.bin", test::noise(3 * kFileSize, 99));
    }));
    const std::size_t from = ops.events.events().size();
    const Json written = restore_all(ops, tmp / "ecrit");
    EXPECT_EQ(written["error"], "");
    std::uint64_t differ = 0;
    for (const auto& original : originals) {
        const std::string& name = original.first;
        if (file_bytes(tmp / "ecrit" / name) == original.second) continue;
        ++differ;
        const auto lines = log_messages(ops, from);
        EXPECT_TRUE(std::ranges::any_of(lines, [&](const std::string& l) {
            return l.starts_with("[avert.] écrasé depuis l'analyse " + name + " :");
        })) << name;
    }
    // Every file whose bytes are no longer the analysed ones is counted apart, never whole.
    EXPECT_GE(differ, 1u);
    EXPECT_EQ(written["overwritten"], differ);
    EXPECT_EQ(written["written"], originals.size() - differ);
    EXPECT_NE(log_messages(ops, from).back().find(" et " + std::to_string(differ) + " écrasés depuis l'analyse"),
              std::string::npos)
        << log_messages(ops, from).back();
}

TEST_F(ChangedStick, AnotherStickOfTheSameSizeIsRefusedByTheVolumeThatDiffers) {
    const bool made = in_mount(device, tmp / "point", [&](const std::filesystem::path& root) {
        testing::write_file(root / "photo.bin", test::noise(kFileSize, 1));
        ::sync();
        std::filesystem::remove(root / "photo.bin");
    });
    MLR_REQUIRE(made, "exfat-fuse cannot mount here");
    ASSERT_EQ(ops.run("start_undelete", {{"target", device}}, "undelete-done")["files"].size(), 1u);
    ASSERT_TRUE(loop->attach_again(other));
    const std::size_t from = ops.events.events().size();
    EXPECT_TRUE(ops.result("recover_deleted", {{"outDir", (tmp / "sortie").string()}, {"selection", Json::array()},
                                               {"byType", false}})
                    .is_null());
    ops.workers.join_all();
    EXPECT_EQ(ops.event_names(from).back(), "operation-error");
    EXPECT_EQ(ops.events.named("operation-error").back().json().get<std::string>(),
              "Le support " + device + " a changé depuis l'analyse : un autre volume : exfat " + serial_of(image) +
                  " à 0x0 à l'analyse, exfat " + serial_of(other) +
                  " à 0x0 maintenant. Relancez l'analyse avant de récupérer.");
}

// The deep scan keeps no table of clusters: stretches sampled at the analysis
// tell that the medium was written since, and the summary says so.
TEST_F(ChangedStick, ADeepScanRecoveryOfAStickWrittenSinceSaysFilesMayDiffer) {
    const auto jpeg = test::corpus_with_key("jpeg").front();
    const bool made = in_mount(device, tmp / "point", [&](const std::filesystem::path& root) {
        std::filesystem::copy_file(jpeg.path, root / "photo.jpg");
    });
    MLR_REQUIRE(made, "exfat-fuse cannot mount here");
    const Json args = {{"target", device}, {"categories", Json::array()}, {"alignment", 0}, {"nested", false}};
    ASSERT_FALSE(ops.run("start_scan", args, "scan-done")["files"].empty());
    const Json recover = {{"outDir", (tmp / "a").string()}, {"selection", Json::array()}, {"dedupe", true}};

    ASSERT_TRUE(in_mount(device, tmp / "point", [](const std::filesystem::path&) {}));
    EXPECT_FALSE(ops.run("recover", recover, "recover-done")["medium_written"].get<bool>()) << "only mounted";

    ASSERT_TRUE(in_mount(device, tmp / "point", [&](const std::filesystem::path& root) {
        testing::write_file(root / "grand.bin", test::noise(12u << 20, 7));
    }));
    const std::size_t from = ops.events.events().size();
    Json again = recover;
    again["outDir"] = (tmp / "b").string();
    EXPECT_TRUE(ops.run("recover", again, "recover-done")["medium_written"].get<bool>());
    EXPECT_TRUE(log_messages(ops, from).back().ends_with(
        " — le support a été écrit depuis l'analyse : des fichiers peuvent différer"))
        << log_messages(ops, from).back();
}

}  // namespace
}  // namespace mlr::app
