// A page loaded anew after its display process ended: the latest completion
// event goes out again as it first went, then the word that the display
// restarted, with whether an operation still runs.
#include <gtest/gtest.h>

#include "app/show_again.hpp"
#include "support/corpus.hpp"
#include "tests/app/ops/ops_app.hpp"

namespace mlr::app {
namespace {

using testing::OpsApp;
using testing::TempDir;

const char* const kRestarted =
    "L'affichage s'est arrêté de façon inattendue et a redémarré ; les résultats et l'opération en cours sont conservés.";

// The events show_again() sent, by name, and its closing word.
struct Shown {
    std::vector<std::string> names;
    testing::RecordedEvent restarted;
};

Shown show_again_on(OpsApp& ops) {
    const std::size_t from = ops.events.events().size();
    show_again(ops.app);
    const auto all = ops.events.events();
    Shown shown{ops.event_names(from), all.back()};
    return shown;
}

TEST(ShowAgain, SendsTheLatestResultAsItWentThenSaysTheDisplayRestarted) {
    TempDir tmp;
    testing::write_file(tmp / "src" / "a", test::read_bytes(test::corpus_with_key("jpeg").front().path));
    OpsApp ops;

    // Nothing analysed yet: the word alone, keyed, and in the log.
    Shown shown = show_again_on(ops);
    EXPECT_EQ(shown.names, (std::vector<std::string>{"log", "display-restarted"}));
    EXPECT_EQ(shown.restarted.json(), (Json{{"text", kRestarted}, {"busy", false}}));
    EXPECT_EQ(shown.restarted.text_key["key"], "display_restarted");
    EXPECT_NE(testing::log_messages(ops).back().find(kRestarted), std::string::npos);

    ops.run("start_sort", {{"dir", (tmp / "src").string()}}, "sort-done");
    const std::string sent = ops.events.named("sort-done").back().payload;
    // Twice: the result is kept, not handed over once.
    for (int restart = 0; restart < 2; ++restart) {
        shown = show_again_on(ops);
        EXPECT_EQ(shown.names, (std::vector<std::string>{"sort-done", "log", "display-restarted"}));
        EXPECT_EQ(ops.events.named("sort-done").back().payload, sent);
    }

    // A recovery keeps the result on the page; a new analysis that failed leaves none.
    ops.run("recover_sorted", {{"outDir", (tmp / "out").string()}, {"selection", Json::array()}}, "recover-done");
    EXPECT_EQ(show_again_on(ops).names.front(), "sort-done");
    ops.run("start_sort", {{"dir", (tmp / "absent").string()}}, "operation-error");
    EXPECT_EQ(show_again_on(ops).names, (std::vector<std::string>{"log", "display-restarted"}));
}

TEST(ShowAgain, TellsThatAnOperationStillRuns) {
    OpsApp ops;
    ASSERT_TRUE(ops.app.state.try_claim_busy());
    EXPECT_EQ(show_again_on(ops).restarted.json()["busy"], true);
    ops.app.state.release_busy();
}

}  // namespace
}  // namespace mlr::app
