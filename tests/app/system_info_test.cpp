// The About box record: its fields byte for byte, the fallback of each
// missing fact, and the facts as Linux gives them.
#include <future>
#include <gtest/gtest.h>

#include "app/application.hpp"
#include "app/log.hpp"
#include "app/platform/linux_services.hpp"
#include "support/temp_dir.hpp"
#include "tests/app/support/test_app.hpp"

namespace mlr::app {
namespace {

using mlr::test::TempDir;
using testing::TestApp;
// 2^30, or 1073741824 bytes.
constexpr std::uint64_t GiB = 1ull << 30;

TEST(SystemInfo, RecordByteForByte) {
    TestApp t;
    // The snapshot's fields in order: system name, processor brand, processor count, total memory
    // and available memory. The brand's surrounding spaces and tab are trimmed in the record.
    t.system.facts = {"Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64", "  Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz\t",
                      8, 16 * GiB, 4 * GiB};
    // An absolute XDG_CONFIG_HOME is preferred to HOME for the configuration folder.
    t.env.vars = {{"XDG_CONFIG_HOME", "/home/léa/.cfg"}, {"HOME", "/home/léa"}};
    // Two logged lines make log_lines 2.
    log_message(t.app, LogLevel::info, "a");
    log_message(t.app, LogLevel::info, "b");
    const CommandReply r = t.call("system_info");
    ASSERT_EQ(r.kind, CommandReply::Kind::result);
    // ram_used_gb is total minus available: 16 − 4 = 12.0.
    EXPECT_EQ(r.text,
              R"({"app_version":"2.6.0","os":"Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64","arch":"x86_64",)"
              R"("cpu":"Intel(R) Core(TM) i7-8650U CPU @ 1.90GHz","cpu_cores":8,"ram_total_gb":16.0,"ram_used_gb":12.0,)"
              R"("config_dir":"/home/léa/.cfg/app.velmora.recover","log_lines":2})");
}

TEST(SystemInfo, EachMissingFactHasItsFallback) {
    struct Case {
        const char* what;
        SystemSnapshot facts;
        std::map<std::string, std::string> env;
        const char* os;
        const char* cpu;
        const char* config_dir;
    };
    // A brand counts only with at least one processor; a relative or empty XDG_CONFIG_HOME falls
    // back to HOME/.config; with no HOME the folder is empty.
    const Case cases[] = {
        {"nothing known", {}, {}, "Linux", "Processeur inconnu", ""},
        {"blank brand", {"X 6.1", " \t ", 2, 0, 0}, {{"HOME", "/home/u"}}, "X 6.1", "Processeur inconnu",
         "/home/u/.config/app.velmora.recover"},
        {"a brand but no processor listed", {"X", "Core", 0, 0, 0}, {}, "X", "Processeur inconnu", ""},
        {"a relative XDG_CONFIG_HOME is ignored", {}, {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/root"}}, "Linux",
         "Processeur inconnu", "/root/.config/app.velmora.recover"},
        {"an empty XDG_CONFIG_HOME is ignored", {}, {{"XDG_CONFIG_HOME", ""}}, "Linux", "Processeur inconnu", ""},
    };
    for (const auto& c : cases) {
        TestApp t;
        t.system.facts = c.facts;
        t.env.vars = c.env;
        const Json info = t.result("system_info");
        EXPECT_EQ(info["os"], c.os) << c.what;
        EXPECT_EQ(info["cpu"], c.cpu) << c.what;
        EXPECT_EQ(info["config_dir"], c.config_dir) << c.what;
        // Each case has zero total memory, so the amount used is 0.0.
        EXPECT_EQ(info["ram_used_gb"], 0.0) << c.what;
    }
}

TEST(SystemInfo, AvailableAboveTotalNeverGivesANegativeUse) {
    TestApp t;
    t.system.facts.ram_total = 2 * GiB;
    // 2 GiB total less 3 GiB available would be −1 GiB; the use is held at 0.0.
    t.system.facts.ram_available = 3 * GiB;
    EXPECT_EQ(t.result("system_info")["ram_used_gb"], 0.0);
}

TEST(LinuxSystemFacts, ReadsTheSystemFiles) {
    TempDir root;
    // The os fact joins PRETTY_NAME and the kernel release with one space.
    root.write("etc/os-release", "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    root.write("proc/sys/kernel/osrelease", "6.1.0-18-amd64\n");
    // The brand comes from the first model name line, trimmed; the count is the number of
    // processor lines, 3 here, the last one counted even without a model name.
    root.write("proc/cpuinfo",
               "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Intel(R) Xeon(R)  \n\n"
               "processor\t: 1\nmodel name\t: other\n\nprocessor\t: 2\n");
    // meminfo sizes are in kB and are multiplied by 1024; MemFree is not used.
    root.write("proc/meminfo", "MemTotal:       16303760 kB\nMemFree:  1 kB\nMemAvailable:    8151880 kB\n");
    const SystemSnapshot s = LinuxSystemFacts(root.path()).snapshot();
    EXPECT_EQ(s.os, "Debian GNU/Linux 12 (bookworm) 6.1.0-18-amd64");
    EXPECT_EQ(s.cpu_brand, "Intel(R) Xeon(R)");
    EXPECT_EQ(s.cpu_count, 3u);
    EXPECT_EQ(s.ram_total, 16303760ull * 1024);
    EXPECT_EQ(s.ram_available, 8151880ull * 1024);
}

TEST(LinuxSystemFacts, PiecesOfTheFilesAndTheirAbsence) {
    struct OsCase {
        const char* text;
        std::optional<std::string> pretty;
    };
    // Double quotes, single quotes with backslash escapes and a bare value all yield the name; an
    // empty value, a key that merely ends in PRETTY_NAME, or an empty file yield none.
    const OsCase os_cases[] = {
        {"PRETTY_NAME=\"Arch Linux\"\n", "Arch Linux"},
        {"PRETTY_NAME='Alpine \\'edge\\''", "Alpine 'edge'"},
        {"PRETTY_NAME=Plain\n", "Plain"},
        {"PRETTY_NAME=\"\"\n", std::nullopt},
        {"NAME=Debian\nXPRETTY_NAME=no\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : os_cases) EXPECT_EQ(os_release_pretty_name(c.text), c.pretty) << c.text;

    EXPECT_EQ(meminfo_bytes("MemTotal: 10 kB\n", "MemTotal"), 10240u);
    EXPECT_EQ(meminfo_bytes("MemTotal: abc kB\n", "MemTotal"), std::nullopt);
    // Twenty nines exceed the largest 64-bit value, about 1.8 × 10^19, so the overflow yields no
    // value.
    EXPECT_EQ(meminfo_bytes("MemTotal: 99999999999999999999 kB\n", "MemTotal"), std::nullopt);
    // The key must match the whole field name, not just its start.
    EXPECT_EQ(meminfo_bytes("MemTotalX: 10 kB\n", "MemTotal"), std::nullopt);

    TempDir empty;
    // With none of the files under the root, each fact is absent or zero.
    const SystemSnapshot s = LinuxSystemFacts(empty.path()).snapshot();
    EXPECT_EQ(s.os, std::nullopt);
    EXPECT_EQ(s.cpu_brand, std::nullopt);
    EXPECT_EQ(s.cpu_count, 0u);
    EXPECT_EQ(s.ram_total, 0u);
}

TEST(LinuxSystemFacts, ThisMachine) {
    // With no root given, the files of the machine running the test are read.
    const SystemSnapshot s = LinuxSystemFacts().snapshot();
    ASSERT_TRUE(s.os);
    // A space shows that the name and the kernel release were both read.
    EXPECT_NE(s.os->find(' '), std::string::npos) << "name and kernel release: " << *s.os;
    EXPECT_GT(s.cpu_count, 0u);
    EXPECT_GT(s.ram_total, 0u);
    EXPECT_LE(s.ram_available, s.ram_total);
}

TEST(Application, TheLinuxApplicationAnswersThroughItsHandler) {
    testing::RecordingSink events;
    testing::FakeDialogs dialogs;
    testing::FakeOpener opener;
    auto handler = make_application({&events, &dialogs, &opener});
    const auto call = [&](std::string_view command, std::string_view args) {
        std::promise<CommandReply> answer;
        auto done = answer.get_future();
        handler->invoke(command, Json::parse(args), [&](CommandReply r) { answer.set_value(std::move(r)); });
        EXPECT_EQ(done.wait_for(testing::kWait), std::future_status::ready);
        return done.get();
    };
    const CommandReply info = call("system_info", "{}");
    ASSERT_EQ(info.kind, CommandReply::Kind::result);
    EXPECT_GT(Json::parse(info.text)["cpu_cores"].get<std::uint64_t>(), 0u);
    EXPECT_EQ(call("categories", "{}").kind, CommandReply::Kind::result);
    // A command the table does not know is answered not_handled, not as an error.
    EXPECT_EQ(call("no_such_command", "{}").kind, CommandReply::Kind::not_handled);
}

}  // namespace
}  // namespace mlr::app
