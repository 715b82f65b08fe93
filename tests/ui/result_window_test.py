"""The result view and the language switch in the real program's window (its
custom scheme, storage and content-security policy): a choice of language
stored and kept over reloads, and the result view in French and in English
with names from a medium shown as they are. In the first test the rows are handed
to the page's own result functions; in the second a real folder sort of real
images gives the rows, and the thumbnails and the preview come from the
program's own `preview` command."""
import pathlib
import shutil
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent.parent
sys.path.insert(0, str(ROOT / "tests" / "shell"))
import harness  # the window's driver, tests/shell/harness.py
from page_window_test import IMAGES, NoPageErrors, WindowBase, require_program  # starting the program, answering pickers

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
if (!tree.open) setTreeOpen(true);  // beside the side panel the tree waits to be asked for
'''


class ResultInWindow(NoPageErrors, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        require_program()
        cls.page = harness.Window()

    @classmethod
    def tearDownClass(cls):
        cls.page.close()

    def switch_to(self, lang):
        """The language switch, which translates the page in place."""
        self.page.click(self.page.find('[data-lang="%s"]' % lang))
        self.page.wait_for("document.documentElement.lang === '%s'" % lang)

    def test_language_choice_and_result_view(self):
        p = self.page
        p.reload('fr')
        p.execute(SHOW_ROWS, HOSTILE)
        self.assertEqual(p.execute("return [$('filter').options[0].text, $('essbar-txt').textContent,"
                                   " document.querySelector('#results thead th:nth-child(2)').textContent]"),
                         ['Tous les types (2400)', '600 fichiers système masqués (Windows, Program Files, AppData…)', 'Nom'])
        p.screenshot("result-window-fr")

        self.switch_to('en')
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
        p.reload()
        self.assertEqual(p.execute("return LANG"), 'en')
        self.switch_to('fr')
        self.assertEqual(p.execute("return [LANG, localStorage.getItem('recovery_lang')]"), ['fr', 'fr'])


    def test_direction_controls_are_marked_in_list_grid_tree_and_preview(self):
        p = self.page
        p.reload('fr')
        p.execute(r"""
            state.files = [{index: 0, name: 'invoice\u202egpj.exe', dir: 'Factures/\u2067x', size: 10, size_human: '10 o',
              modified: null, health: 'good', health_label: 'bon', fs: 'NTFS', origin: 'deleted', origin_label: 'supprimé',
              category: 'autre', category_label: 'Autres'}];
            state.selected = new Set();
            buildFilter();
            renderTable();
            if (!tree.open) setTreeOpen(true);""")
        got = p.execute("return {cells: [...document.querySelectorAll('#results td.trunc')].map(t => [t.textContent, t.title]),"
                        " tree: [...document.querySelectorAll('#tree .tn')].map(t => t.textContent)};")
        self.assertEqual(got['cells'], [['invoice[U+202E]gpj.exe'] * 2, ['Factures/[U+2067]x'] * 2])
        self.assertEqual(got['tree'], ['Tous les dossiers', 'Factures', '[U+2067]x'])
        p.screenshot("bidi-window-list")
        p.click(p.find('#view-grid'))
        self.assertEqual(p.execute("return document.querySelector('.card .cname').textContent"), 'invoice[U+202E]gpj.exe')
        p.click(p.find('.card[data-card="0"] .thumb'))
        # The program holds no undelete result: its own refusal comes back, under the marked title.
        p.wait_for("$('preview-meta').textContent.startsWith('entrée 0 introuvable')")
        self.assertEqual(p.execute("return $('preview-title').textContent"), 'invoice[U+202E]gpj.exe')
        p.screenshot("bidi-window-preview")
        p.click(p.find('#preview-close'))
        p.click(p.find('#view-list'))


# Counts the page's `preview` calls and the most in flight at once, passing
# each on to the program.
COUNT_PREVIEWS = r'''
window.__realCall = window.__realCall || call;
Object.assign(window, {__inFlight: 0, __mostInFlight: 0, __asked: []});
window.call = (command, args) => {
  const answer = __realCall(command, args);
  if (command === 'preview') {
    __asked.push(args.index);
    __mostInFlight = Math.max(__mostInFlight, ++__inFlight);
    answer.then(() => __inFlight--, () => __inFlight--);
  }
  return answer;
};
'''


class PreviewsInWindow(WindowBase):
    """Thumbnails and the preview dialog through the program's `preview`."""

    HOSTILE = '<img src=x onerror="window.__pwned=1"> & "été"'

    def test_thumbnails_and_preview_of_real_images(self):
        source = self.folder("preview-src")
        images = [f for f in sorted(IMAGES.iterdir()) if f.suffix in (".jpg", ".png", ".gif", ".bmp", ".ico")]
        for f in images:
            shutil.copy(f, source / f.name)
        shutil.copy(IMAGES / "truecolour.png", source / (self.HOSTILE + ".png"))
        png = (IMAGES / "truecolour.png").read_bytes()
        for lang in ("fr", "en"):
            with self.subTest(lang=lang):
                self.in_language(lang)
                self.sort(source, len(images) + 1)
                self.grid_of_thumbnails(lang, len(images) + 1)
                self.preview_of_the_hostile_name(lang, [int.from_bytes(png[16:20], "big"),
                                                        int.from_bytes(png[20:24], "big")])
                self.click("#view-list")
                self.shot("result-list-" + lang)

    def in_language(self, lang):
        self.page.reload(lang)

    def sort(self, source, count):
        self.mode("sort")
        self.answer_pickers(pick_source_dir=str(source))
        self.click("#pick-src")
        self.wait("document.getElementById('src-dir').value !== ''")
        self.click("#scan")
        self.wait("state.files.length > 0 && !state.busy")
        self.assertEqual(self.js("return state.files.length"), count)

    def grid_of_thumbnails(self, lang, count):
        self.js(COUNT_PREVIEWS)
        self.click("#view-grid")
        # Every card ends with its picture decoded.
        self.wait("document.querySelectorAll('#results .card').length > 0 &&"
                  " !document.querySelector('#results [data-thumb-wait]') &&"
                  " [...document.querySelectorAll('#results .card .thumb')].every(t => {"
                  "   const img = t.querySelector('img'); return img && img.complete && img.naturalWidth > 0; })")
        cards, asked, most = self.js("return [document.querySelectorAll('#results .card').length, __asked, __mostInFlight]")
        self.assertEqual(cards, count)
        self.assertEqual(sorted(asked), list(range(count)))  # each row asked once
        self.assertGreater(most, 1)
        self.assertLessEqual(most, 3)
        self.shot("result-grid-" + lang)

    def preview_of_the_hostile_name(self, lang, size):
        index = self.js("return state.files.objects().find(r => r.rel.startsWith('<img')).index")
        # The screenshots resized the window: the grid is painted anew before
        # the card is clicked where it now stands.
        self.wait("window.innerWidth > 1000")
        self.page.execute_async("const done = arguments[arguments.length - 1];"
                                "document.querySelector(arguments[0]).scrollIntoView({block: 'center'});"
                                "requestAnimationFrame(() => requestAnimationFrame(() => done(true)));",
                                '#results .thumb[data-open="%d"]' % index)
        self.click('#results .thumb[data-open="%d"]' % index)
        self.wait("document.getElementById('preview-modal').classList.contains('open')")
        title = self.js("const t = document.getElementById('preview-title'); return [t.textContent, t.title, t.children.length]")
        # The name the copy writes: what a folder cannot hold made "_".
        written = '_img src=x onerror=_window.__pwned=1__ & _été_.png'
        self.assertEqual(title, [written, written, 0])
        self.wait("(() => { const img = document.getElementById('preview-img');"
                  " return img && img.complete && img.naturalWidth > 0; })()")
        self.assertEqual(self.js("const img = document.getElementById('preview-img');"
                                 " return [img.naturalWidth, img.naturalHeight]"), size)
        self.assertIsNone(self.js("return window.__pwned === undefined ? null : 1"))
        self.shot("result-preview-" + lang)
        self.click("#preview-close")


if __name__ == "__main__":
    unittest.main(verbosity=2)
