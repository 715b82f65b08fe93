// What the page receives about categories and formats, and the category of
// an extension found on a medium.
#include <gtest/gtest.h>

#include "app/categories.hpp"
#include "tests/app/support/test_app.hpp"

namespace mlr::app {
namespace {

using testing::TestApp;

// The reply is compared byte for byte, so any change of order, spacing or label in the category
// list fails here.
TEST(Categories, CompactListOfEightPairsInTableOrder) {
    TestApp t;
    const CommandReply r = t.call("categories");
    ASSERT_EQ(r.kind, CommandReply::Kind::result);
    EXPECT_EQ(r.text,
              "[[\"image\",\"Images\"],[\"video\",\"Vid\xC3\xA9os\"],[\"audio\",\"Audio\"],"
              "[\"document\",\"Documents\"],[\"archive\",\"Archives\"],[\"database\",\"Bases de donn\xC3\xA9"
              "es\"],[\"executable\",\"Ex\xC3\xA9" "cutables\"],[\"system\",\"Syst\xC3\xA8me\"]]");
}

TEST(KnownTypes, OneObjectPerFormatRowInTableOrder) {
    TestApp t;
    const CommandReply r = t.call("known_types");
    ASSERT_EQ(r.kind, CommandReply::Kind::result);
    const Json types = Json::parse(r.text);
    const auto table = format_table();
    // This pins the row count; the next check ties it to one object per format row.
    ASSERT_EQ(types.size(), 41u);
    ASSERT_EQ(types.size(), table.size());
    for (std::size_t i = 0; i < table.size(); ++i) {
        const Json& k = types[i];
        std::vector<std::string> keys;
        for (const auto& [key, v] : k.items()) keys.push_back(key);
        // Each object must hold exactly these keys, in this order.
        EXPECT_EQ(keys, (std::vector<std::string>{"id", "ext", "label", "category", "category_label", "exact_size"}));
        EXPECT_EQ(k["id"], table[i].key);
        EXPECT_EQ(k["ext"], table[i].ext);
        EXPECT_EQ(k["label"], table[i].label);
        EXPECT_EQ(k["category"], category_id(table[i].category));
        // exact_size must be true exactly when the row has a size function; the message names the
        // row at fault.
        EXPECT_EQ(k["exact_size"], table[i].size_fn != nullptr) << k["id"];
    }
    // Rows written out in full: the page shows these texts as they are.
    EXPECT_NE(r.text.find(R"({"id":"jpeg","ext":"jpg","label":"Image JPEG","category":"image","category_label":"Images","exact_size":true})"),
              std::string::npos);
    EXPECT_NE(r.text.find("{\"id\":\"pe\",\"ext\":\"exe\",\"label\":\"Ex\xC3\xA9" "cutable Windows\",\"category\":"
                          "\"executable\",\"category_label\":\"Ex\xC3\xA9" "cutables\",\"exact_size\":true}"),
              std::string::npos);
    // Fails if every row reports true, which would leave the false case unchecked.
    bool some_without_size = false;
    for (const auto& k : types) some_without_size |= !k["exact_size"].get<bool>();
    EXPECT_TRUE(some_without_size) << "rows without a size finder must say exact_size false";
}

TEST(CategoryOfExtension, FormatTableFirstThenTheFixedListThenOther) {
    struct Case {
        const char* ext;
        const char* id;
        const char* label;
    };
    // Matching ignores ASCII case, as the JPG and jPeG rows show. A leading dot, a trailing space,
    // an empty or an unknown extension all fall to the "autre" pair.
    const Case cases[] = {
        {"jpg", "image", "Images"},          {"JPG", "image", "Images"},
        {"jPeG", "image", "Images"},         {"docx", "document", "Documents"},
        {"DOCX", "document", "Documents"},   {"mp4", "video", "Vidéos"},
        {"riff", "audio", "Audio"},          {"sqlite", "database", "Bases de données"},
        {"exe", "executable", "Exécutables"}, {"lnk", "system", "Système"},
        {"m4a", "audio", "Audio"},           {"apk", "archive", "Archives"},
        {"cr3", "image", "Images"},          {"xyz", "autre", "Autres"},
        {"", "autre", "Autres"},             {".jpg", "autre", "Autres"},
        {"jpg ", "autre", "Autres"},         {"\xC3\x89XE", "autre", "Autres"},  // only ASCII letters fold
    };
    // The extension is printed in quotes, so the empty and trailing-space cases can be told apart
    // in a failure.
    for (const auto& c : cases)
        EXPECT_EQ(category_of_extension(c.ext), (CategoryPair{c.id, c.label})) << '"' << c.ext << '"';
}

// A file that a row's refiner names is filed as the category of its extension
// says, where the extension has one.
TEST(CategoryOfExtension, AgreesWithTheCategoryOfEveryRefinedHit) {
    // The count makes the test fail, rather than pass with nothing checked, when no row lists a
    // refined category.
    int refined = 0;
    for (const FormatSpec& row : format_table())
        for (const RefinedCategory& r : row.refined_categories) {
            ++refined;
            const CategoryPair pair = category_of_extension(r.ext);
            // Extensions that fall to the other category are skipped: only an extension with a
            // category of its own must agree with the refiner's category.
            if (pair.id != kOtherId) {
                EXPECT_EQ(pair.id, category_id(r.category)) << row.key << " " << r.ext;
            }
        }
    EXPECT_GT(refined, 0);
}

}  // namespace
}  // namespace mlr::app
