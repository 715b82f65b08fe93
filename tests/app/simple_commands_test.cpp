// cancel and reveal as the page calls them.
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "app/texts.hpp"
#include "tests/app/support/test_app.hpp"

namespace mlr::app {
namespace {

using mlr::test::TempDir;
using testing::TestApp;

// Cancel answers JSON null and raises the cancel flag even when nothing is busy. It emits no
// event.
TEST(Cancel, SetsTheFlagWhetherOrNotSomethingRuns) {
    TestApp t;
    EXPECT_EQ(t.call("cancel").text, "null");
    EXPECT_TRUE(t.app.state.cancel_is_requested());
    EXPECT_FALSE(t.app.state.is_busy());
    EXPECT_TRUE(t.events.events().empty());
}

TEST(Reveal, OpensOnlyAnExistingFolderAsAFolder) {
    TempDir tmp;
    const auto file = tmp.write("programme.sh", "#!/bin/sh\n");
    struct Case {
        const char* what;
        std::string path;
        std::optional<std::string> error;
    };
    const Case cases[] = {
        {"the destination folder", tmp.path().string(), std::nullopt},
        {"a file, that its default action could run", file.string(), "Dossier introuvable : " + file.string()},
        {"a path that does not exist", (tmp / "absent").string(), "Dossier introuvable : " + (tmp / "absent").string()},
        {"empty", "", "Dossier introuvable : "},
    };
    // A fresh TestApp per case keeps each case's opened-folder record separate.
    for (const auto& c : cases) {
        TestApp t;
        const CommandReply r = t.call("reveal", {{"path", c.path}});
        // Every refused path answers the not-found text followed by the path as given, including
        // an empty path, and nothing reaches the opener.
        if (c.error) {
            EXPECT_EQ(r.kind, CommandReply::Kind::error) << c.what;
            EXPECT_EQ(r.text, *c.error) << c.what;
            EXPECT_TRUE(t.opener.opened().empty()) << c.what;
        } else {
            EXPECT_EQ(r.text, "null") << c.what;
            EXPECT_EQ(t.opener.opened(), std::vector<std::string>{c.path}) << c.what;
        }
    }
}

// For an existing folder, whatever text the opener returns becomes the error reply unchanged. A
// call with no path argument is refused with the argument_missing text instead.
TEST(Reveal, TheOpenersFailureIsTheAnswer) {
    TempDir tmp;
    TestApp t;
    t.opener.fail_with = "Aucune application pour ouvrir ce dossier";
    EXPECT_EQ(t.error("reveal", {{"path", tmp.path().string()}}), "Aucune application pour ouvrir ce dossier");
    EXPECT_EQ(t.error("reveal", Json::object()), texts::argument_missing("reveal", "path"));
}

}  // namespace
}  // namespace mlr::app
