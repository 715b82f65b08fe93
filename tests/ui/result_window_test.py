"""The result view and the language switch in the real program's window (its
custom scheme, storage and content-security policy): a choice of language
stored and kept over reloads, and the result view in French and in English
with names from a medium shown as they are. The rows are handed to the page's
own result functions: the native side holds no result here."""
import os
import pathlib
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "shell"))
try:
    import harness  # the window's driver, tests/shell/harness.py
except ImportError:
    harness = None

HOSTILE = '<img src=x onerror="window.__pwned=1">'
SHOW_ROWS = r'''
const files = [];
const dirs = ['Users/léa/Vidéos', 'Users/léa/Photos', 'Windows/Fonts', '', arguments[0]];
for (let i = 0; i < 3000; i++) {
  const name = i === 4 ? arguments[0] + '.jpg' : i === 1 ? 'Vidéos' : 'IMG_' + i + ['.jpg', '.mkv', '.docx'][i % 3];
  files.push({index: i, name, dir: dirs[i % 5], size: 1000 + i, size_human: (1 + i / 1000).toFixed(1) + ' Kio',
              modified: '2024-05-0' + (1 + i % 9) + ' 10:00', health: ['good', 'overwritten', 'unknown'][i % 3],
              health_label: ['bon', 'écrasé en partie', 'incertain'][i % 3], fs: 'NTFS',
              origin: ['deleted', 'recycle', 'emptied'][i % 3], origin_label: ['supprimé', 'corbeille', 'corbeille vidée'][i % 3],
              category: ['image', 'video', 'document'][i % 3], category_label: ['Images', 'Vidéos', 'Documents'][i % 3]});
}
state.files = files;
state.selected = new Set(files.map(r => r.index));
buildFilter();
renderTable();
'''


class ResultInWindow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if harness is None:
            raise unittest.SkipTest("the window's test harness is missing")
        if not os.access(harness.program_path(), os.X_OK):
            raise unittest.SkipTest("the program is not built: " + harness.program_path())
        cls.page = harness.Window()

    @classmethod
    def tearDownClass(cls):
        cls.page.close()

    def reload_in(self, lang):
        self.page.wait_for("document.readyState === 'complete' && typeof state === 'object' && "
                           "document.documentElement.lang === '%s'" % lang)

    def test_language_choice_and_result_view(self):
        p = self.page
        p.execute("localStorage.setItem('recovery_lang', 'fr'); location.reload();")
        self.reload_in('fr')
        p.execute(SHOW_ROWS, HOSTILE)
        self.assertEqual(p.execute("return [$('filter').options[0].text, $('essbar-txt').textContent,"
                                   " document.querySelector('#results thead th:nth-child(2)').textContent]"),
                         ['Tous les types (2400)', '600 fichiers système masqués (Windows, Program Files, AppData…)', 'Nom'])
        p.screenshot("result-window-fr")

        p.click(p.find('[data-lang="en"]'))
        self.reload_in('en')
        self.assertEqual(p.execute("return [LANG, localStorage.getItem('recovery_lang'),"
                                   " document.querySelector('[data-lang=en]').getAttribute('aria-pressed')]"),
                         ['en', 'en', 'true'])
        p.execute(SHOW_ROWS, HOSTILE)
        p.wait_for("$('essbar-txt').textContent.startsWith('600 system files hidden')")
        got = p.execute("return {heads: [...document.querySelectorAll('#results thead th')].map(t => t.textContent),"
                        " tree: [...document.querySelectorAll('#tree .tn')].map(t => t.textContent),"
                        " first: [...document.querySelectorAll('#results tbody tr:not(.vpad)')][0].innerText,"
                        " names: [...document.querySelectorAll('#results td.trunc')].map(t => t.textContent).slice(0, 4)};")
        self.assertEqual(got['heads'], ['', 'Name', 'Original folder', 'Size', 'Modified / deleted', 'Source', 'Status', 'Actions'])
        self.assertEqual(got['tree'][:2], ['All folders', HOSTILE])
        self.assertIn('Vidéos', got['names'])
        self.assertNotIn('Videos', got['names'])
        self.assertIn('1.0 KB', got['first'])
        self.assertIsNone(p.execute("return window.__pwned === undefined ? null : 1"))
        p.screenshot("result-window-en")
        p.click(p.find('#view-grid'))
        p.screenshot("result-window-grid-en")

        # The choice is kept over a plain reload, and going back to French is stored too.
        p.execute("location.reload();")
        self.reload_in('en')
        p.click(p.find('[data-lang="fr"]'))
        self.reload_in('fr')
        self.assertEqual(p.execute("return [LANG, localStorage.getItem('recovery_lang')]"), ['fr', 'fr'])


if __name__ == "__main__":
    unittest.main(verbosity=2)
