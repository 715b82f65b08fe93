/*
 * Tests the file-name helpers. sanitize_component replaces forbidden, control and
 * direction-override characters, then trims and names an empty result. human_size prints binary
 * units with one decimal and a full stop in any locale. split_name, fit_name and numbered_name
 * split, shorten and number names within 255 bytes, keeping the extension and valid UTF-8.
 */
#include "core/names.hpp"

#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/requirement.hpp"

namespace mlr {
namespace {

TEST(SanitizeComponent, ReplacesTrimsAndNamesTheEmpty) {
    // Replacement comes before trimming: in " ?" the question mark becomes "_", which survives the
    // trim, while "  " trims to nothing and becomes "_sans_nom". Leading dots and trailing dots
    // and spaces go; inner ones and reserved device names such as CON stay. Bytes below 0x20 are
    // replaced, but 0x7F is kept.
    const struct { std::string in, out; } cases[] = {
        {"a:b", "a_b"},
        {"..résumé. ", "résumé"},
        {"  ", "_sans_nom"},
        {"", "_sans_nom"},
        {" ?", "_"},
        {"a\tb", "a_b"},
        {"CON", "CON"},
        {"x\"*/<>?\\|y", "x________y"},
        {std::string("n\x01\x1f\x7f", 4), "n__\x7f"},
        {"a . b", "a . b"},
        {std::string("\0", 1), "_"},
        // Direction controls would dress "invoice<RLO>gpj.exe" up as a photo.
        {"invoice\u202Egpj.exe", "invoice_gpj.exe"},
        {"a\u200Eb\u200Fc\u061Cd", "a_b_c_d"},
        {"\u202A\u202B\u202C\u202D\u202E\u2066\u2067\u2068\u2069", "_________"},
        {"\u2065\u206A\u2029\u200D\u0600\u061D", "\u2065\u206A\u2029\u200D\u0600\u061D"},  // neighbours stay
        {".\u202E.", "_"},
    };
    for (const auto& c : cases) EXPECT_EQ(sanitize_component(c.in), c.out) << "input: " << c.in;
}

struct SizeCase {
    std::uint64_t n;
    const char* text;
};
// Below 1024 bytes the unit is "o". Above that the value is divided by 1024 per unit, up to Pio,
// with one decimal. 1280 is 1.25 and prints 1.2, while 1792 is 1.75 and prints 1.8. The unit is
// picked before rounding, so 1048575 shows as 1024.0 Kio, and 2^64/2^50 gives 16384.0 Pio.
constexpr SizeCase kSizes[] = {
    {0, "0 o"},
    {1023, "1023 o"},
    {1024, "1.0 Kio"},
    {1280, "1.2 Kio"},
    {1536, "1.5 Kio"},
    {1792, "1.8 Kio"},
    {1048575, "1024.0 Kio"},
    {1048576, "1.0 Mio"},
    {5ull << 30, "5.0 Gio"},
    {1ull << 40, "1.0 Tio"},
    {1ull << 60, "1024.0 Pio"},
    {UINT64_MAX, "16384.0 Pio"},
};

TEST(HumanSize, UnitsRoundingAndLimits) {
    for (const auto& c : kSizes) EXPECT_EQ(human_size(c.n), c.text) << c.n;
}

// A locale whose decimal mark is a comma, as the window's French one is; made
// for the test, since the machine may have no locale installed.
class CommaLocale {
public:
    CommaLocale() {
        // Writes a LC_NUMERIC source with a comma decimal mark, compiles it into the temporary
        // directory, and points LOCPATH there only while setlocale loads it.
        dir_.write("src", "LC_NUMERIC\ndecimal_point \"<U002C>\"\nthousands_sep \"<U0020>\"\ngrouping 3\nEND LC_NUMERIC\n");
        const std::string cmd = "localedef -c -i '" + (dir_ / "src").string() + "' '" + (dir_ / "virgule").string() +
                                "' >/dev/null 2>&1";
        (void)std::system(cmd.c_str());  // warns (and answers non-zero) about the categories left out
        ::setenv("LOCPATH", dir_.path().c_str(), 1);
        // active_ records whether the locale was actually loaded, which lets the test skip where
        // localedef cannot build it.
        active_ = std::setlocale(LC_NUMERIC, "virgule") != nullptr;
        ::unsetenv("LOCPATH");
    }
    // Puts the "C" numeric locale back so later tests in the same process print full stops again.
    ~CommaLocale() { std::setlocale(LC_NUMERIC, "C"); }
    bool active() const { return active_; }

private:
    test::TempDir dir_;
    bool active_ = false;
};

TEST(HumanSize, AFullStopWhateverTheLocale) {
    CommaLocale comma;
    if (!comma.active()) MLR_MISSING_REQUIREMENT("localedef could not make a test locale here");
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    ASSERT_STREQ(printed, "1,5");  // the locale is in force
    // The same table must pass under the comma locale, so human_size cannot depend on the
    // LC_NUMERIC decimal mark.
    for (const auto& c : kSizes) EXPECT_EQ(human_size(c.n), c.text) << c.n;
}

TEST(SplitName, LastDotUnlessFirst) {
    // Names split at the last dot, and a dot in first place does not start an extension.
    const struct { const char* in; const char* stem; const char* ext; bool has; } cases[] = {
        {"photo.jpg", "photo", "jpg", true},
        {"a.b.tar", "a.b", "tar", true},
        {".config", ".config", "", false},
        {"README", "README", "", false},
    };
    for (const auto& c : cases) {
        auto p = split_name(c.in);
        EXPECT_EQ(p.stem, c.stem);
        EXPECT_EQ(p.ext, c.ext);
        EXPECT_EQ(p.has_ext, c.has);
    }
}

bool valid_utf8(const std::string& s) {
    // Accepts lead bytes of the forms 0xxxxxxx, 110xxxxx, 1110xxxx and 11110xxx, each followed by
    // that many 10xxxxxx continuation bytes within the string.
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (std::size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += n;
    }
    return true;
}

TEST(FitName, KeepsShortNamesAndTheExtensionOfLongOnes) {
    EXPECT_EQ(fit_name("photo.jpg"), "photo.jpg");
    const std::string exact(255, 'x');
    EXPECT_EQ(fit_name(exact), exact);

    std::string accents;
    while (accents.size() < 400) accents += "é";
    // "é" takes two bytes, so a cut at an arbitrary byte could split a character. The shortened
    // names must land in 250–255 bytes, stay valid UTF-8 and keep ".jpeg" where there is one.
    for (const std::string& long_name : {accents + ".jpeg", std::string(300, 'a') + ".jpeg", accents}) {
        const std::string fitted = fit_name(long_name);
        EXPECT_LE(fitted.size(), 255u);
        EXPECT_GE(fitted.size(), 250u);
        EXPECT_TRUE(valid_utf8(fitted));
        if (long_name.ends_with(".jpeg")) {
            EXPECT_TRUE(fitted.ends_with(".jpeg"));
        }
    }
    // An extension too long to keep: the name is simply cut.
    const std::string odd = "a." + std::string(300, 'e');
    EXPECT_EQ(fit_name(odd), odd.substr(0, 255));
}

TEST(NumberedName, InsertsTheNumberBeforeTheExtensionAndStillFits) {
    EXPECT_EQ(numbered_name("photo.jpg", 1), "photo (1).jpg");
    EXPECT_EQ(numbered_name("README", 12), "README (12)");
    EXPECT_EQ(numbered_name(".config", 2), ".config (2)");
    // 251 bytes of "z" plus ".jpg" is exactly 255, so " (3)" only fits if the stem loses four
    // bytes while the number and extension stay whole.
    const std::string n = numbered_name(std::string(255 - 4, 'z') + ".jpg", 3);
    EXPECT_LE(n.size(), 255u);
    EXPECT_TRUE(n.ends_with("z (3).jpg"));
}

}  // namespace
}  // namespace mlr
