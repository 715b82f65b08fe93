"""Names in every script are drawn, not boxes: the generic families the
page's fonts fall back to (its own fonts name none of these scripts) have a
font on the machine that covers Chinese, Japanese and Korean, as the one
scripts/setup installs (Noto CJK). fontconfig is what WebKitGTK asks."""
import shutil
import subprocess
import unittest

from requirement import missing

# The page's stacks end in these; its names show in both.
FAMILIES = ("sans-serif", "monospace")
LANGUAGES = ("ja", "zh-cn", "zh-tw", "ko")


class CjkGlyphs(unittest.TestCase):
    def test_each_script_has_a_font_behind_the_pages_families(self):
        if not shutil.which("fc-match"):
            raise missing("fc-match (fontconfig) is not installed")
        for family in FAMILIES:
            for lang in LANGUAGES:
                # The best match's own languages: without a CJK font it is a
                # Latin one, whose list lacks the language asked for.
                found = subprocess.run(["fc-match", "--format=%{family}\n%{lang}", f"{family}:lang={lang}"],
                                       stdout=subprocess.PIPE, text=True, check=True).stdout
                name, langs = found.split("\n", 1)
                with self.subTest(family=family, lang=lang, font=name):
                    self.assertIn(lang, langs.split("|"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
