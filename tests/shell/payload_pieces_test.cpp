// A large payload cut into lines gives back exactly the payload once the
// lines are put together as the page does; each line is valid JSON and the
// runs stay near their size, whatever the names inside hold.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "app/json.hpp"
#include "shell/page_resources.hpp"
#include "shell/payload_pieces.hpp"

namespace mlr::shell {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// What the page does with the lines.
app::Json reassemble(const std::vector<std::string>& lines) {
    app::Json payload = app::Json::parse(lines.at(0));
    if (lines.size() == 1) return payload;
    app::Json& list = payload[app::Json::parse(lines.at(1)).get<std::string>()];
    for (std::size_t i = 2; i < lines.size(); ++i)
        for (const app::Json& item : app::Json::parse(lines[i])) list.push_back(item);
    return payload;
}

app::Json rows(int n) {
    // Names that look like the text around them: brackets, commas, quotes,
    // back-slashes, line feeds, keys, and text outside ASCII.
    const char* names[] = {"a],[b", "x\",\"y", "c:\\dos\\", "line\nfeed", "{\"index\":1}", "été 🜂", ""};
    app::Json list = app::Json::array();
    for (int i = 0; i < n; ++i)
        list.push_back({{"index", i}, {"name", names[i % 7]}, {"tags", {i, "t"}}, {"dir", {{"k", "v]"}}}});
    return list;
}

TEST(PayloadPieces, LinesGiveBackThePayload) {
    const struct {
        const char* what;
        app::Json payload;
        std::size_t lines;  // 0: not checked
    } cases[] = {
        {"rows and other keys", {{"files", rows(500)}, {"volumes", {"C:", "D:"}}, {"cancelled", false}}, 0},
        {"the largest list is cut, the others stay", {{"volumes", rows(3)}, {"files", rows(400)}, {"n", 1}}, 0},
        {"an empty list", {{"files", app::Json::array()}, {"total_human", "0 o"}}, 2},
        {"no list", {{"text", "a,b]"}, {"n", 2}}, 1},
        {"not an object", "un texte [1,2]", 1},
        {"a list of texts", {{"lines", {"a", "b]\n[", "c"}}}, 3},
    };
    for (const auto& c : cases) {
        const std::string text = c.payload.dump();
        const std::string cut = payload_in_pieces(text, 1024);
        ASSERT_EQ(cut.back(), '\n') << c.what;
        const std::vector<std::string> lines = lines_of(cut);
        EXPECT_EQ(reassemble(lines), c.payload) << c.what;
        if (c.lines) {
            EXPECT_EQ(lines.size(), c.lines) << c.what;
        }
    }
}

TEST(PayloadPieces, RunsStayNearTheirSize) {
    const app::Json payload = {{"files", rows(2000)}, {"cancelled", true}};
    const std::size_t longest_row = 120;
    const std::vector<std::string> lines = lines_of(payload_in_pieces(payload.dump(), 4096));
    ASSERT_GT(lines.size(), 10u);
    EXPECT_EQ(app::Json::parse(lines[0]), (app::Json{{"files", app::Json::array()}, {"cancelled", true}}));
    for (std::size_t i = 2; i < lines.size(); ++i) EXPECT_LE(lines[i].size(), 4096 + longest_row) << i;
}

TEST(PageResources, EachTextIsTakenOnceAndOldOnesMakeRoom) {
    PageResources store;
    const std::string first = store.put("un");
    const std::string second = store.put("deux");
    EXPECT_TRUE(first.starts_with(PageResources::kPrefix));
    EXPECT_NE(first, second);
    EXPECT_EQ(store.take(second), "deux");
    EXPECT_EQ(store.take(second), "");  // all handed over: the text goes
    EXPECT_EQ(store.take(second), std::nullopt);
    EXPECT_EQ(store.take("/event/nowhere"), std::nullopt);
    for (std::size_t i = 0; i < PageResources::kept; ++i) store.put("plus");
    EXPECT_EQ(store.take(first), std::nullopt);  // never fetched: dropped for the newer ones
}

TEST(PageResources, TextIsHandedOverInRunsOfWholeLines) {
    // Runs end at a line end within `most` bytes, or past a longer line.
    const std::string text = "aa\nbbbb\ncccccccc\nd\ne\n";
    const struct {
        std::size_t most;
        std::vector<std::string> runs;
    } cases[] = {
        {6, {"aa\n", "bbbb\n", "cccccccc\n", "d\ne\n"}},
        {8, {"aa\nbbbb\n", "cccccccc\n", "d\ne\n"}},
        {9, {"aa\nbbbb\n", "cccccccc\n", "d\ne\n"}},
        {1, {"aa\n", "bbbb\n", "cccccccc\n", "d\n", "e\n"}},
        {0, {"aa\n", "bbbb\n", "cccccccc\n", "d\n", "e\n"}},
        {100, {text}},
    };
    for (const auto& c : cases) {
        PageResources store;
        const std::string path = store.put(text);
        std::vector<std::string> runs;
        for (std::optional<std::string> run; (run = store.take(path, c.most)) && !run->empty();) runs.push_back(*run);
        EXPECT_EQ(runs, c.runs) << c.most;
        EXPECT_EQ(store.take(path, c.most), std::nullopt) << c.most;
    }
    PageResources store;
    const std::string unended = store.put("abc\ndef");
    EXPECT_EQ(store.take(unended, 2), "abc\n");
    EXPECT_EQ(store.take(unended, 2), "def");
    EXPECT_EQ(store.take(unended, 2), "");
}

}  // namespace
}  // namespace mlr::shell
