"""The result view in the real WebKitGTK engine, with a stand-in for the native
side: the virtual list and grid, filters, search, folder tree, essential
filter, thumbnails, the preview dialog, names from a medium kept literal, and
the English rendering of the result."""
import base64
import pathlib
import unittest

from pagekit import PageTest, SHOTS

FIXTURES = pathlib.Path(__file__).resolve().parent.parent / 'fixtures' / 'corpus' / 'images'
HOSTILE = '<img src=x onerror="window.__pwned=1">&amp;\'"'
DONE = {'undelete': 'undelete-done', 'scan': 'scan-done', 'sort': 'sort-done', 'backup': 'backup-done'}

# Rows made inside the page: a hundred thousand rows do not travel through the
# driver. `i` is the index; the kinds cycle through names, folders and types.
MAKE_ROWS = r'''
const [mode, n, spec] = arguments;
const pick = (list, i) => list[i % list.length];
const files = [];
for (let i = 0; i < n; i++) {
  const ext = pick(spec.exts || ['jpg'], i);
  const dir = pick(spec.dirs || [''], i);
  const common = {index: i, size: 1000 + i, size_human: (1000 + i) + ' o', category: 'image', category_label: 'Images'};
  if (mode === 'undelete') files.push(Object.assign(common, {name: 'f' + i + (ext ? '.' + ext : ''), dir,
      modified: '2024-05-01 10:00', health: 'good', health_label: 'bon', fs: 'NTFS', origin: 'deleted',
      origin_label: 'supprimé'}));
  else if (mode === 'scan') files.push(Object.assign(common, {offset: 512 * i, offset_hex: '0x' + (512 * i).toString(16),
      ext, label: 'Image JPEG', exact: true}));
  else if (mode === 'sort') files.push(Object.assign(common, {rel: dir + '/h' + i, new_name: 'h' + i + '.' + ext,
      ext, label: 'Image PNG'}));
  else files.push(Object.assign(common, {name: 'b' + i + '.' + ext, dir, is_dir: false, ext, label: 'Image JPEG'}));
}
return files;
'''


def data_url(name):
    mime = {'jpg': 'image/jpeg', 'png': 'image/png', 'gif': 'image/gif', 'bmp': 'image/bmp', 'ico': 'image/x-icon'}
    return 'data:%s;base64,%s' % (mime[name.rsplit('.', 1)[1]], base64.b64encode((FIXTURES / name).read_bytes()).decode())


class ResultPage(PageTest):
    def load(self, storage=None, keep=False):
        """A fresh page in French with the essential filter on, unless told
        otherwise; `keep` reloads with what the last page stored."""
        super().load(storage=None if keep else dict({'recovery_lang': 'fr', 'qorv-ess': '1'}, **(storage or {})))

    def choose(self, mode):
        if self.js('return state.mode') != mode:
            self.open_side()
            self.click('.mode-chip[data-mode="%s"]' % mode)
        self.wait("state.mode === '%s'" % mode)

    def show(self, mode, files=None, n=0, open_tree=True, **spec):
        """Switches to the method and delivers its result, rows given or made,
        and opens the folder tree as a user would where it waits to be asked for."""
        self.choose(mode)
        extra = {'undelete': {'volumes': [], 'warnings': [], 'cancelled': False},
                 'scan': {'total_bytes': 0, 'total_human': '0 o', 'cancelled': False},
                 'sort': {'unknown': 0, 'errors': 0},
                 'backup': {'encrypted': False, 'device_name': None}}[mode]
        if files is None:  # made in the page: a hundred thousand rows do not travel through the driver
            self.js('const files = (() => {' + MAKE_ROWS + '})();'
                    '__fake.emit(arguments[3], Object.assign({files}, arguments[4]));', mode, n, spec, DONE[mode], extra)
        else:
            self.js('__fake.emit(arguments[0], Object.assign({files: arguments[1]}, arguments[2]));', DONE[mode], files, extra)
        self.wait("resultShown()")  # the first rows show at once, the whole list in turns
        self.driver.settle()
        if open_tree and self.js("return !tree.open && tree.root.kids.size > 0"):
            self.click('#tree-btn')

    def press(self, css):
        """Clicks an element of the result area once it is wholly in sight
        (the list is wider than the area when the tree is open)."""
        self.js("document.querySelector(arguments[0]).scrollIntoView({block: 'center', inline: 'center'});", css)
        self.driver.settle()
        self.click(css)

    def body_rows(self):
        """The indexes of the real rows in the list, in order."""
        return self.js("return [...document.querySelectorAll('#results tbody tr:not(.vpad) input[data-i]')]"
                       ".map(b => Number(b.dataset.i))")

    def scroll_to(self, top):
        self.js("document.getElementById('results').scrollTop = arguments[0];", top)
        self.driver.settle()

    def texts(self, css):
        return self.js("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)", css)


def undelete(i, name, dir_='', **kw):
    row = {'index': i, 'name': name, 'dir': dir_, 'size': 10, 'size_human': '10 o', 'modified': None,
           'health': 'good', 'health_label': 'bon', 'fs': 'FAT32', 'origin': 'deleted', 'origin_label': 'supprimé',
           'category': 'image', 'category_label': 'Images'}
    row.update(kw)
    return row


class VirtualList(ResultPage):
    def test_a_hundred_thousand_rows_scroll_to_the_last(self):
        self.load(storage={'qorv-ess': '0'})
        self.show('undelete', n=100000, exts=['jpg', 'png', 'txt'], dirs=['Photos', 'Docs/2024'])
        first = self.body_rows()
        self.assertEqual(first[0], 0)
        self.assertLess(len(first), 60)
        row_h, height = self.js("return [virt.rowH, document.getElementById('results').scrollHeight]")
        self.assertAlmostEqual(height, 100000 * row_h, delta=row_h * 3)

        self.scroll_to(height)
        last = self.body_rows()
        self.assertEqual(last[-1], 99999)
        self.assertLess(len(last), 60)
        self.assertEqual(self.js("return document.querySelectorAll('#results tr').length"), len(last) + 3)
        # The last row stands at the bottom of what can be seen, not below it.
        self.assertTrue(self.js(
            "const a = document.getElementById('results').getBoundingClientRect();"
            "const r = document.querySelector('#results input[data-i=\"99999\"]').closest('tr').getBoundingClientRect();"
            "return r.bottom <= a.bottom + 1 && r.top >= a.top;"))

        # Halfway: the rows painted are those under the scroll position.
        self.scroll_to(50000 * row_h)
        mid = self.body_rows()
        self.assertLessEqual(mid[0], 50000 - 7)
        self.assertGreaterEqual(mid[0], 50000 - 10)

    def test_rows_are_right_after_scrolling_both_ways(self):
        # Row elements are filled again as they scroll in: after steps down
        # and up, small and large, each row shows its own name, check box and
        # buttons, never those of the row it showed before.
        self.load(storage={'qorv-ess': '0'})
        self.show('undelete', n=3000, exts=['jpg', 'txt', 'png'], dirs=['Photos', ''])
        self.js("for (const i of [4, 5, 200, 2001]) state.selected.delete(i); paintWindow(true);")
        row_h = self.js("return virt.rowH")
        for rows_down in [3, 4, 1, 40, 37, 2000, 1999, 1990, 60, 0]:
            with self.subTest(rows_down=rows_down):
                self.scroll_to(rows_down * row_h)
                got = self.js("""
                    return [...document.querySelectorAll('#results tbody tr:not(.vpad)')].map(tr => {
                      const box = tr.querySelector('input[data-i]');
                      return [Number(box.dataset.i), box.checked, tr.querySelector('td.trunc').textContent,
                              tr.querySelector('td:nth-child(3)').textContent,
                              [...tr.querySelectorAll('[data-act]')].map(b => b.dataset.act + b.dataset.i).join(' ')];
                    });""")
                first = got[0][0]
                self.assertLessEqual(first, rows_down)
                self.assertGreaterEqual(first, max(0, rows_down - 9))
                ext = ['jpg', 'txt', 'png']
                want = [[i, i not in (4, 5, 200, 2001), 'f%d.%s' % (i, ext[i % 3]), 'Photos' if i % 2 == 0 else '(racine)',
                         ('preview%d restore%d' % (i, i)) if ext[i % 3] != 'txt' else 'restore%d' % i]
                        for i in range(first, first + len(got))]
                self.assertEqual(got, want)

    def test_past_the_height_limit_the_last_row_is_still_reached(self):
        # A million rows pass the height the engine can lay out; the same path
        # is taken here by a hundred thousand rows under a lower limit.
        self.load()
        self.js("scrollLimit.px = 1000000;")
        self.show('scan', n=100000, exts=['pdf'])
        height = self.js("return document.getElementById('results').scrollHeight")
        self.assertLess(height, 1000100)
        self.scroll_to(height)
        self.assertEqual(self.body_rows()[-1], 99999)
        self.assertTrue(self.js(
            "const a = document.getElementById('results').getBoundingClientRect();"
            "const r = document.querySelector('#results input[data-i=\"99999\"]').closest('tr').getBoundingClientRect();"
            "return r.bottom <= a.bottom + 1 && r.top >= a.top;"))
        self.scroll_to(height // 2)
        middle = self.body_rows()
        self.assertLess(abs(middle[len(middle) // 2] - 50000), 40)
        self.assertLess(len(middle), 60)
        self.click('#view-grid')
        self.scroll_to(10 ** 9)
        self.assertTrue(self.js("return !!document.querySelector('.card[data-card=\"99999\"]')"))
        self.assertLess(self.js("return document.querySelectorAll('#results .card').length"), 80)

    def test_check_all_row_boxes_and_buttons(self):
        self.load(storage={'qorv-ess': '0'})
        self.show('undelete', [undelete(0, 'a.jpg'), undelete(1, 'b.txt'), undelete(2, 'c.PNG'),
                               undelete(3, 'd.jpeg', 'x')])
        self.assertEqual(self.js("return [$('check-all').checked, $('check-all').indeterminate]"), [True, False])
        self.click('#results input[data-i="1"]')
        self.assertEqual(self.js("return [$('check-all').checked, $('check-all').indeterminate, [...state.selected],"
                                 " $('recover').textContent]"), [False, True, [0, 2, 3], 'Récupérer 3 fichiers'])
        self.click('#check-all')
        self.assertEqual(self.js("return [state.selected.size, $('recover').disabled]"), [4, False])
        self.click('#check-all')
        self.assertEqual(self.js("return [state.selected.size, $('recover').disabled,"
                                 " document.querySelectorAll('#results tbody input:checked').length]"), [0, True, 0])
        # "Voir" only for images, whatever the case of the extension; "Restaurer" for every file.
        acts = self.js("return [...document.querySelectorAll('#results tbody tr:not(.vpad)')].map("
                       " tr => [...tr.querySelectorAll('[data-act]')].map(b => b.dataset.act + ':' + b.textContent))")
        self.assertEqual(acts, [['preview:Voir', 'restore:Restaurer'], ['restore:Restaurer'],
                                ['preview:Voir', 'restore:Restaurer'], ['preview:Voir', 'restore:Restaurer']])
        self.press('#results button[data-act="restore"][data-i="1"]')
        self.wait("__fake.named('pick_output_dir').length === 1")

    def test_an_encrypted_file_is_listed_but_never_offered_and_nothing_written_is_no_success(self):
        words = {'fr': ('VoirRestaurer', '0 fichier écrit (0 o), 1 chiffré (EFS) non restaurable',
                        'Aucun fichier écrit dans /mnt/usb'),
                 'en': ('ViewRecover', '0 files written (0 B), 1 encrypted (EFS), not restorable',
                        'No file written in /mnt/usb')}
        for lang, (actions, status, toast) in words.items():
            with self.subTest(lang=lang):
                self.load(storage={'recovery_lang': lang, 'qorv-ess': '0'})
                self.js("$('out').value = '/mnt/usb';")
                self.show('undelete', [undelete(0, 'a.jpg'), undelete(1, 'secret.jpg', health='encrypted',
                                                                    health_label='chiffré (EFS)')])
                acts = self.js("return [...document.querySelectorAll('#results tbody tr:not(.vpad)')].map("
                               " tr => [[...tr.querySelectorAll('[data-act]')].map(b => b.dataset.act).join(' '),"
                               " tr.lastChild.textContent])")
                self.assertEqual(acts, [['preview restore', actions], ['', '—']])
                # Its preview, reached from the grid, offers no restore either.
                self.js("openPreview(1)")
                self.assertTrue(self.js("return $('preview-recover').hidden"))
                self.click('#preview-close')
                self.js("openPreview(0)")
                self.assertFalse(self.js("return $('preview-recover').hidden"))
                self.click('#preview-close')
                self.shot(f'result-encrypted-row-{lang}')
                # Chosen with the others it is counted apart; a recovery that wrote
                # nothing ends in no success, its bar not filled, no folder opened.
                self.click('#results tbody input[type=checkbox][data-i="0"]')  # the other row left out
                self.assertEqual(self.js("return [...state.selected]"), [1])
                self.click('#recover')
                self.emit('recover-done', {'written': 0, 'skipped': 1, 'bytes': 0, 'bytes_human': '0 o',
                                           'out_dir': '/mnt/usb', 'report': '', 'cancelled': False, 'duplicates': 0,
                                           'not_attempted': 0, 'unreadable': 0, 'encrypted': 1, 'failed': 0,
                                           'incomplete': 0, 'unread_bytes': 0, 'unread_human': '0 o', 'error': ''})
                self.wait("!state.busy")
                self.assertEqual(self.text('#status'), status)
                self.assertEqual(self.toast(), {'text': toast, 'cls': 'toast show err'})
                self.assertNotEqual(self.js("return $('bar').style.width"), '100%')
                self.assertEqual(self.calls('reveal'), [])
                self.shot(f'recover-nothing-written-{lang}')

    def test_columns_of_each_method(self):
        cases = [
            ('undelete', [undelete(0, 'a.jpg', '', modified='2024-05-01 10:00', origin='recycle', origin_label='corbeille',
                                   health='overwritten', health_label='écrasé en partie'),
                          undelete(1, 'README', 'Docs', origin='emptied', origin_label='corbeille vidée',
                                   health='unknown', health_label='incertain')],
             [['a.jpg', '(racine)', '10 o', '2024-05-01 10:00', '🗑 corbeille', 'écrasé en partie', 'VoirRestaurer'],
              ['README', 'Docs', '10 o', '-', '🗑✖ corbeille vidée', 'incertain', 'Restaurer']],
             ['', 'Nom', "Dossier d'origine", 'Taille', 'Modifié / supprimé', 'Source', 'État', 'Actions']),
            ('scan', [{'index': 0, 'offset': 4096, 'offset_hex': '0x1000', 'size': 10, 'size_human': '10 o', 'ext': 'png',
                        'label': 'Image PNG', 'category': 'image', 'category_label': 'Images', 'exact': False}],
             [['.png Image PNG', 'Images', '10 o', 'approchée', '0x1000', 'VoirRestaurer']],
             ['', 'Type', 'Catégorie', 'Taille', 'Précision', 'Position sur le disque', 'Actions']),
            ('sort', [{'index': 0, 'rel': 'cache/ab/f0', 'new_name': 'f0.pdf', 'size_human': '1.0 Kio', 'ext': 'pdf',
                       'label': 'Document PDF', 'category': 'document', 'category_label': 'Documents'}],
             [['cache/ab/f0', 'f0.pdf', '.pdf Document PDF', 'Documents', '1.0 Kio', 'Restaurer']],
             ['', 'Fichier source', 'Nouveau nom', 'Type détecté', 'Catégorie', 'Taille', 'Actions']),
            ('backup', [{'index': 0, 'name': 'DCIM', 'dir': 'CameraRollDomain/Media', 'size': 0, 'size_human': '0 o',
                         'is_dir': True, 'ext': '', 'label': 'Dossier', 'category': 'dossier', 'category_label': 'Dossier'},
                        {'index': 1, 'name': 'Manifest', 'dir': '', 'size': 5, 'size_human': '5 o', 'is_dir': False,
                         'ext': 'gif', 'label': 'Image GIF', 'category': 'image', 'category_label': 'Images'}],
             [['DCIM', 'CameraRollDomain/Media', '. Dossier', 'Dossier', '-', '—'],
              ['Manifest', '(racine)', '.gif Image GIF', 'Images', '5 o', 'VoirRestaurer']],
             ['', 'Nom', "Dossier d'origine (sur l'appareil)", 'Type', 'Catégorie', 'Taille', 'Actions']),
        ]
        self.load(storage={'qorv-ess': '0'})
        for mode, files, cells, heads in cases:
            with self.subTest(mode=mode):
                self.show(mode, files)
                self.assertEqual(self.texts('#results thead th'), heads)
                got = self.js("return [...document.querySelectorAll('#results tbody tr:not(.vpad)')].map("
                              " tr => [...tr.cells].slice(1).map(c => c.textContent))")
                self.assertEqual(got, cells)
        # Health and precision colours.
        self.show('undelete', [undelete(0, 'a', health='good'), undelete(1, 'b', health='overwritten')])
        self.assertEqual(self.js("return [...document.querySelectorAll('#results tbody tr:not(.vpad)')]"
                                 ".map(tr => tr.cells[6].className)"), ['exact', 'approx'])


class HeldRows(ResultPage):
    # Fields absent, null or empty, texts with line feeds and pairs of
    # surrogates, and fields whose kind changes from one row to the next.
    ROWS = [{'index': 0, 'name': 'a.jpg', 'size': 0, 'exact': True},
            {'index': 1, 'name': '', 'dir': 'Été/\u2067x', 'exact': False, 'size': 1.5},
            {'index': 2, 'name': '\U0001F600\n.txt', 'modified': None, 'size': 2 ** 53},
            {'index': 3, 'size': '12 o', 'extra': [1, {'k': 'v'}]},
            {'index': 4, 'name': 'z', 'dir': 'Été'},
            {'index': 5, 'dir': 7, 'exact': 'oui'}]
    READ = r"""
const [rows, cuts] = arguments;
const store = new RowStore();
let at = 0;
for (const cut of cuts) { store.append(rows.slice(at, at + cut)); at += cut; }
return [store.length, store.objects(), [store.get(1, 'dir'), store.get(4, 'dir'), store.get(0, 'dir'), store.get(6, 'name')],
        [store.posOf(4), store.posOf(6)]];
"""

    def test_rows_read_back_as_given_however_they_were_cut(self):
        self.load()
        given = [{k: v for k, v in r.items() if v is not None} for r in self.ROWS]
        for cuts in ([6], [1] * 6, [2, 3, 1], [4, 2], [5, 1]):
            with self.subTest(cuts=cuts):
                n, objects, reads, found = self.js(self.READ, self.ROWS, cuts)
                self.assertEqual(n, 6)
                self.assertEqual(objects, given)
                self.assertEqual(reads, ['Été/\u2067x', 'Été', None, None])
                self.assertEqual(found, [4, -1])

    def test_many_distinct_texts_read_back_as_given(self):
        # Past the first thousand distinct values a text column holds its
        # texts in the piece's string; a kind that changes there too.
        self.load()
        for cut in (7, 1000, 3000):
            with self.subTest(cut=cut):
                self.assertEqual(self.js(r"""
                    const cut = arguments[0];
                    const rows = Array.from({length: 2500}, (_, i) => ({index: i, name: 'n' + i + (i % 3 ? 'é' : '\n'),
                        ext: ['jpg', 'png'][i % 2], size_human: i % 5 ? (i + ' o') : ''}));
                    rows[2050].name = 5;
                    rows[2051].ext = null;
                    const store = new RowStore();
                    for (let i = 0; i < rows.length; i += cut) store.append(rows.slice(i, i + cut));
                    delete rows[2051].ext;
                    const bad = [];
                    for (let i = 0; i < rows.length; i++) {
                      if (JSON.stringify(store.row(i)) !== JSON.stringify(rows[i])) bad.push(i);
                    }
                    return [store.length, bad.slice(0, 5), store.get(2050, 'name'), store.get(2401, 'name')];""", cut),
                    [2500, [], 5, 'n2401é'])

    def test_filters_and_search_over_rows_given_as_objects_or_in_pieces(self):
        # The same result handed whole (a small event) and in pieces of 7
        # rows (a large one through the bridge) shows the same rows.
        self.load(storage={'qorv-ess': '0'})
        self.choose('undelete')
        dirs = ['Photos', 'Vidéos/2024', '', 'Windows/Fonts', 'Photos/Été']
        rows = [undelete(i, 'f%d.%s' % (i, ['jpg', 'mp4', 'JPG', 'txt'][i % 4]), dirs[i % 5],
                         category=['image', 'video'][i % 2], category_label=['Images', 'Vidéos'][i % 2])
                for i in range(60)]
        seen = []
        for pieces in (False, True):
            self.js("const [rows, pieces] = arguments;"
                    "let files = rows;"
                    "if (pieces) { files = new RowStore(); for (let i = 0; i < rows.length; i += 7) files.append(rows.slice(i, i + 7)); }"
                    "__fake.emit('undelete-done', {files, volumes: [], warnings: [], cancelled: false});", rows, pieces)
            self.wait("resultShown()")
            got = []
            for type_, cat, needle in (('', '', ''), ('jpg', '', ''), ('', 'video', ''), ('', '', 'été'),
                                       ('txt', 'video', 'photos')):
                got.append(self.js("$('filter').value = arguments[0]; $('catfilter').value = arguments[1];"
                                   "searchNeedle = arguments[2]; renderTable();"
                                   "return Array.from(virt.rows, pos => state.files.get(pos, 'index'));", type_, cat, needle))
            seen.append(got)
        self.assertEqual(seen[0], seen[1])
        self.assertEqual(seen[0][1], [i for i in range(60) if i % 4 in (0, 2)])
        self.assertEqual(seen[0][2], list(range(1, 60, 2)))
        self.assertEqual(seen[0][3], list(range(4, 60, 5)))
        self.assertEqual(seen[0][4], [i for i in range(60) if i % 4 == 3 and i % 2 == 1 and i % 5 in (0, 4)])


class Filters(ResultPage):
    ROWS = [undelete(0, 'a.jpg', 'Photos', category='image', category_label='Images'),
            undelete(1, 'b.mp4', 'Vidéos/2024', category='video', category_label='Vidéos'),
            undelete(2, 'c.jpg', 'Photos/Été', category='image', category_label='Images'),
            undelete(3, 'README', '', category='autre', category_label='Autres'),
            undelete(4, 'd.JPG', 'Vidéos', category='image', category_label='Images'),
            undelete(5, 'e.mp4', 'Docs', category='video', category_label='Vidéos'),
            undelete(6, 'trail.', 'Docs', category='autre', category_label='Autres')]

    def options(self, sel):
        return self.js("return [...$(arguments[0]).options].map(o => [o.value, o.text])", sel)

    def test_type_and_category_options_and_choices(self):
        self.load(storage={'qorv-ess': '0'})
        self.show('undelete', self.ROWS)
        self.assertEqual(self.options('filter'), [['', 'Tous les types (7)'], ['jpg', '.jpg (3)'], ['mp4', '.mp4 (2)'],
                                                  ['(sans ext.)', '(sans ext.) (2)']])
        self.assertEqual(self.options('catfilter'), [['', 'Toutes catégories'], ['image', 'Images (3)'],
                                                     ['video', 'Vidéos (2)'], ['autre', 'Autres (2)']])
        cases = [('filter', 'mp4', [1, 5]), ('filter', '(sans ext.)', [3, 6]), ('filter', 'jpg', [0, 2, 4]),
                 ('catfilter', 'autre', [3, 6])]
        for sel, value, rows in cases:
            with self.subTest(sel=sel, value=value):
                self.js("$('filter').value = ''; $('catfilter').value = '';"
                        "$(arguments[0]).value = arguments[1]; $(arguments[0]).dispatchEvent(new Event('change'));",
                        sel, value)
                self.assertEqual(self.body_rows(), rows)
        # Both filters at once, then nothing left.
        self.js("$('filter').value = 'mp4'; $('catfilter').value = 'image'; $('catfilter').dispatchEvent(new Event('change'));")
        self.assertEqual(self.text('#results .empty div:last-child'), '%d fichiers masqués par les filtres ou la recherche.'
                         % self.js("return state.files.length"))

    def test_search_waits_for_the_typing_to_stop(self):
        self.load(storage={'qorv-ess': '0'})
        self.show('undelete', self.ROWS)
        # Keys as they come, each an input: nothing is filtered meanwhile (read
        # in the same turn, so however slow the machine)...
        self.assertEqual(self.js("const s = $('search');"
                                 "for (const typed of ['V', 'VI', 'VID', 'VIDÉ', 'VIDÉO', 'VIDÉOS']) {"
                                 "  s.value = typed; s.dispatchEvent(new Event('input')); }"
                                 "return document.querySelectorAll('#results tbody tr:not(.vpad)').length"), 7)
        # ...and once they stop, the search applies.
        self.wait("document.querySelectorAll('#results tbody tr:not(.vpad)').length === 2")
        self.assertEqual(self.body_rows(), [1, 4])
        self.js("$('search').value = 'c.j'; $('search').dispatchEvent(new Event('input'));")
        self.wait("document.querySelectorAll('#results tbody tr:not(.vpad)').length === 1")
        self.assertEqual(self.body_rows(), [2])
        # A method switch forgets the search.
        self.choose('scan')
        self.show('undelete', self.ROWS)
        self.assertEqual(self.js("return [searchNeedle, $('search').value]"), ['', ''])
        self.assertEqual(len(self.body_rows()), 7)

    def test_search_over_name_and_folder(self):
        # Few rows among many are tested one by one, many by one sweep of the
        # text: both ways, and narrowing as the text grows, give the same rows.
        rows = [undelete(0, 'İstanbul.JPG', 'Photos'), undelete(1, 'a\nb.txt', 'X'), undelete(2, 'b.txt', 'Docs'),
                undelete(3, 'Été.PNG', 'Photos/2024'), undelete(4, 'zz', '')]
        rows += [undelete(i, 'f%d.dat' % i, 'Misc') for i in range(5, 100)]
        self.load(storage={'qorv-ess': '0'})
        self.show('undelete', rows)

        def search(needle, type_=''):
            return self.js("$('filter').value = arguments[1]; searchNeedle = arguments[0]; renderTable();"
                           "return Array.from(virt.rows, pos => state.files.get(pos, 'index'));", needle, type_)
        fillers = list(range(5, 100))
        cases = [('stanbul', [0]),                 # after a letter whose lower case is longer
                 ('ph', [0, 3]), ('photos', [0, 3]), ('photos/2', [3]),   # narrowing
                 ('.jpg\\photos', [0]),            # name and folder are one text
                 ('zz\\f', []),                    # never across two rows
                 ('b.txt', [1, 2]),                # a line feed in a name
                 ('f', fillers), ('f9', [9] + list(range(90, 100))), ('f99', [99]),
                 ('t', [0, 1, 2, 3] + fillers), ('ta', [0]),
                 ('.dat', fillers), ('.dat\\', fillers), ('.dat\\misc', fillers)]
        for needle, want in cases:
            with self.subTest(needle=needle):
                self.assertEqual(search(needle), want)
        # A filter change in between starts the search again from every row.
        self.assertEqual(search('photos'), [0, 3])
        self.assertEqual(search('photos', 'png'), [3])
        self.assertEqual(search('photos'), [0, 3])
        self.assertEqual(search('photos', 'jpg'), [0])
        self.assertEqual(search('photos/', 'jpg'), [])
        self.assertEqual(search('photos/'), [3])

    def test_search_typed_straight_after_a_large_result(self):
        # The result of many rows is still being taken in: the search waits for it.
        self.load()
        self.choose('scan')
        pending = self.js("const files = (() => {" + MAKE_ROWS + "})();"
                          "__fake.emit('scan-done', {files, total_bytes: 0, total_human: '0 o', cancelled: false});"
                          "$('search').value = ' — 1999 O '; $('search').dispatchEvent(new Event('input'));"
                          "return factsWork.files !== null || hay.text === null;", 'scan', 200000, {'exts': ['jpg', 'pdf']})
        self.assertTrue(pending)
        self.wait("virt.rows.length === 1")
        self.assertEqual(self.body_rows(), [999])
        self.js("$('search').value = ''; $('search').dispatchEvent(new Event('input'));")
        self.wait("virt.rows.length === 200000")

    def test_a_start_or_a_filter_between_the_turns_that_build_the_view(self):
        # The filters and the list of a result are built in turns of their
        # own after its rows: what the user does between them holds.
        start = ("__fake.auto.start_undelete = {value: null};"
                 "addAndSelect($('device'), '/dev/sdb', 'Disque'); $('scan').click();")
        pick = "$('filter').value = 'mp4'; $('filter').dispatchEvent(new Event('change'));"
        # (the turn before which the user acts: 1 the filters', 2 the list's; what is done; what stands after)
        waiting = ("return [!!document.querySelector('#results .splash'), state.files.length, state.busy,"
                   " $('filter').options.length]")
        listed = "return [$('filter').value, Array.from(virt.rows, pos => state.files.get(pos, 'index'))]"
        cases = [(1, start, waiting, [True, 0, True, 1]),
                 (2, start, waiting, [True, 0, True, 1]),
                 (2, pick, listed, ['mp4', [1, 5]])]
        for turn, action, read, expected in cases:
            with self.subTest(turn=turn, action=action):
                self.load(storage={'qorv-ess': '0'})
                self.choose('undelete')
                self.js("const [turn, action, rows] = arguments; let seen = 0;"
                        "const run = showTurns.port1.onmessage;"
                        "showTurns.port1.onmessage = (e) => { if (++seen === turn) new Function(action)(); run(e); };"
                        "__fake.emit('undelete-done', {files: rows, volumes: [], warnings: [], cancelled: false});",
                        turn, action, self.ROWS)
                self.wait("resultShown()")
                self.driver.settle()
                self.assertEqual(self.js(read), expected)

    def test_folder_tree(self):
        self.load(storage={'qorv-ess': '0'})
        self.driver.set_size(1400, 800)  # room for the tree beside the result and the side panel
        self.addCleanup(self.driver.set_size, 1180, 800)
        self.wait("window.innerWidth === 1400")
        self.show('undelete', self.ROWS, open_tree=False)
        self.assertTrue(self.js("return $('tree').classList.contains('open') && $('tree-btn').classList.contains('on')"))
        nodes = lambda: self.js("return [...document.querySelectorAll('#tree .tnode')].map(n =>"
                                " [n.dataset.path, n.querySelector('.car').textContent, n.querySelector('.tn').textContent,"
                                "  n.querySelector('.cnt').textContent, n.style.getPropertyValue('--d'), n.classList.contains('on')])")
        self.assertEqual(nodes(), [['', '', 'Tous les dossiers', '7', '0', True],
                                   ['\\Docs', '', 'Docs', '2', '1', False],
                                   ['\\Photos', '▼', 'Photos', '2', '1', False],
                                   ['\\Photos\\Été', '', 'Été', '1', '2', False],
                                   ['\\Vidéos', '▼', 'Vidéos', '2', '1', False],
                                   ['\\Vidéos\\2024', '', '2024', '1', '2', False]])
        self.click('#tree [data-car="\\\\Photos"]')
        self.assertEqual([n[0] for n in nodes()], ['', '\\Docs', '\\Photos', '\\Vidéos', '\\Vidéos\\2024'])
        self.assertEqual(nodes()[2][1], '▶')
        self.click('#tree .tnode[data-path="\\\\Vidéos"] .tn')
        self.assertEqual(self.body_rows(), [1, 4])
        self.assertTrue(nodes()[3][5])
        self.click('#tree .tnode[data-path="\\\\Photos"] .tn')  # a folder's own rows and those below it
        self.assertEqual(self.body_rows(), [0, 2])
        self.click('#tree .tnode[data-path=""]')
        self.assertEqual(len(self.body_rows()), 7)
        self.click('#tree-btn')
        self.assertEqual(self.js("return [$('tree').classList.contains('open'), $('tree').children.length]"), [False, 0])

    def test_rows_all_at_the_root_make_no_folder_node(self):
        self.load(storage={'qorv-ess': '0'})
        self.show('undelete', [undelete(0, 'a.jpg'), undelete(1, 'b.jpg')])
        self.assertFalse(self.js("return $('tree').classList.contains('open')"))
        self.click('#tree-btn')
        self.assertEqual(self.texts('#tree .tnode'), ['🗂 Tous les dossiers2'])
        # A deep scan has no tree and no tree button.
        self.show('scan', n=3)
        self.assertTrue(self.js("return $('tree-btn').hidden"))

    def test_essential_filter(self):
        rows = [undelete(0, 'a.jpg', 'Users/léa/Photos'), undelete(1, 'b.dll', 'Windows/System32'),
                undelete(2, 'c.exe', 'program files (x86)/X'), undelete(3, 'd.dat', 'Users/léa/AppData/Local'),
                undelete(4, 'e.txt', ''), undelete(5, 'f.log', '$Recycle.Bin/S-1')]
        self.load()
        self.show('undelete', rows)
        self.assertEqual(self.body_rows(), [0, 4])
        self.assertFalse(self.js("return $('essbar').hidden"))
        self.assertEqual(self.text('#essbar-txt'), '4 fichiers système masqués (Windows, Program Files, AppData…)')
        self.assertEqual(self.options('filter')[0], ['', 'Tous les types (2)'])
        self.click('#essbar-all')
        self.assertEqual(self.body_rows(), [0, 1, 2, 3, 4, 5])
        self.assertEqual(self.js("return [$('essbar').hidden, localStorage.getItem('qorv-ess'),"
                                 " $('ess-on').classList.contains('on'), $('ess-off').classList.contains('on')]"),
                         [True, '0', False, True])
        # The choice outlives a reload.
        self.load(keep=True)
        self.show('undelete', rows)
        self.assertEqual(len(self.body_rows()), 6)
        self.click('#ess-on')
        self.assertEqual(self.js("return localStorage.getItem('qorv-ess')"), '1')
        self.assertEqual(self.body_rows(), [0, 4])
        # Only system folders: the list says they are hidden, under the banner that shows them.
        self.show('undelete', [rows[1], rows[2]])
        self.assertEqual(self.text('#results .empty div:last-child'), '2 fichiers masqués par les filtres ou la recherche.')
        self.assertFalse(self.js("return $('essbar').hidden"))
        self.click('#ess-off')
        self.assertEqual(self.body_rows(), [1, 2])


class GridAndThumbnails(ResultPage):
    def pending_previews(self):
        return self.js("return __fake.pending.filter(p => p.command === 'preview').length")

    def test_at_most_three_thumbnail_calls_and_what_each_answer_shows(self):
        self.load()
        self.show('scan', n=60, exts=['jpg', 'pdf', 'png'])
        self.click('#view-grid')
        self.wait("document.querySelector('#results .card')")
        self.assertEqual(self.pending_previews(), 3)
        first = self.calls('preview')
        self.assertEqual(first, [{'index': 0, 'mode': 'scan'}, {'index': 2, 'mode': 'scan'}, {'index': 3, 'mode': 'scan'}])
        urls = {0: data_url('progressive.jpg'), 2: data_url('truecolour.png')}
        # Answer the three in turn: an image, no image, a failure.
        self.js("const take = i => __fake.pending.splice(__fake.pending.findIndex(p => p.command === 'preview'), 1)[0];"
                "take().resolve(arguments[0]); take().resolve(null); take().reject('entrée 3 introuvable (0 résultats en mémoire) — relancez l\\'analyse');",
                urls[0])
        self.wait("__fake.pending.filter(p => p.command === 'preview').length === 3")
        self.wait("document.querySelector('.card[data-card=\"0\"] .thumb img')")
        self.assertTrue(self.js("const img = document.querySelector('.card[data-card=\"0\"] .thumb img');"
                                "return img.complete && img.naturalWidth > 0 || new Promise(r => img.onload = () => r(true));"))
        self.assertEqual(self.text('.card[data-card="2"] .thumb'), '🖼')
        self.assertEqual(self.js("const s = document.querySelector('.card[data-card=\"3\"] .thumb span');"
                                 "return [s.textContent, s.title, s.hasAttribute('data-thumb-wait')]"),
                         ['⚠️', "entrée 3 introuvable (0 résultats en mémoire) — relancez l'analyse", False])
        self.assertIn("[avert.] vignette 3 : entrée 3 introuvable (0 résultats en mémoire) — relancez l'analyse",
                      self.js("return logState.lines"))
        self.assertEqual(self.text('.card[data-card="1"] .thumb'), '📄')
        # Never more than three at once while the rest are answered.
        for _ in range(40):
            if not self.pending_previews():
                break
            self.assertLessEqual(self.pending_previews(), 3)
            self.js("__fake.pending.splice(__fake.pending.findIndex(p => p.command === 'preview'), 1)[0].resolve(null);")
            self.driver.settle()
        asked = [c['index'] for c in self.calls('preview')]
        self.assertEqual(len(asked), len(set(asked)))  # a cached row is not asked again

    def test_scrolling_drops_the_thumbnails_out_of_sight(self):
        self.load()
        self.show('scan', n=3000, exts=['jpg'])
        self.click('#view-grid')
        self.wait("__fake.pending.filter(p => p.command === 'preview').length === 3")
        self.scroll_to(10 ** 9)
        self.js("for (let k = 0; k < 3; k++) __fake.pending.splice(__fake.pending.findIndex(p => p.command === 'preview'), 1)[0].resolve(null);")
        self.wait("__fake.pending.filter(p => p.command === 'preview').length === 3")
        latest = [c['index'] for c in self.calls('preview')][3:]
        self.assertTrue(all(i > 2500 for i in latest), latest)
        cards = self.js("return document.querySelectorAll('#results .card').length")
        self.assertLess(cards, 80)
        self.assertTrue(self.js("return !!document.querySelector('.card[data-card=\"2999\"]')"))

    def test_a_thumbnail_of_a_file_that_is_no_image_opens_the_preview(self):
        self.load()
        self.show('scan', n=4, exts=['pdf'])
        self.click('#view-grid')
        self.click('.card[data-card="1"] .thumb')
        self.assertEqual(self.calls('preview'), [{'index': 1, 'mode': 'scan'}])
        self.reply('preview', None)
        self.wait("document.querySelector('#preview-holder .preview-empty')")
        self.assertEqual(self.js("return $('preview-holder').innerText.trim()"),
                         'Aperçu non disponible pour ce type de fichier.\nLa restauration reste possible.')

    def test_card_check_boxes(self):
        self.load()
        self.show('sort', n=5, exts=['png'], dirs=['cache'])
        self.click('#view-grid')
        self.click('.card[data-card="2"] .cbox')
        self.assertEqual(self.js("return [document.querySelector('.card[data-card=\"2\"]').classList.contains('sel'),"
                                 " state.selected.has(2), $('recover').textContent]"), [False, False, 'Copier 4 fichiers'])
        self.assertEqual(self.texts('.card .cname')[:2], ['h0.png', 'h1.png'])


class PreviewDialog(ResultPage):
    def open_first(self, mode, rows):
        self.show(mode, rows)
        self.press('#results button[data-act="preview"]')
        self.assertTrue(self.js("return $('preview-modal').classList.contains('open')"))

    def test_answers_of_the_preview(self):
        rows = [undelete(0, 'photo.JPG', 'DCIM', size_human='2.0 Kio')]
        cases = [
            ('ok', data_url('progressive.jpg'), None, '2.0 Kio', None),
            ('ok', None, '.preview-empty', '2.0 Kio',
             "[avert.] aperçu photo.JPG : le moteur n'a pas renvoyé d'image (type non pris en charge ou entrée introuvable)"),
            ('fail', 'Introuvable : /dev/sdz', '.preview-empty', 'Introuvable : /dev/sdz',
             '[erreur] aperçu photo.JPG : Introuvable : /dev/sdz'),
            ('ok', 'data:image/png;base64,AAAA', '#preview-img', '2.0 Kio',
             '[avert.] aperçu photo.JPG : données illisibles (image corrompue ?)'),
        ]
        self.load()
        for kind, value, shown, meta, line in cases:
            with self.subTest(kind=kind, value=str(value)[:30]):
                self.open_first('undelete', rows)
                self.assertEqual(self.js("return [$('preview-title').textContent, $('preview-meta').textContent]"),
                                 ['photo.JPG', "2.0 Kio — chargement de l'aperçu…"])
                self.assertEqual(self.calls('preview')[-1], {'index': 0, 'mode': 'undelete'})
                if kind == 'ok':
                    self.reply('preview', value)
                else:
                    self.reject('preview', value)
                if line:
                    self.wait("logState.lines.includes(%r)" % line)
                if kind == 'ok' and value and value.startswith('data:image/jpeg'):
                    self.wait("$('preview-img') && $('preview-img').complete && $('preview-img').naturalWidth > 0")
                    self.assertEqual(self.js("return $('preview-img').alt"), 'aperçu')
                    SHOTS.mkdir(parents=True, exist_ok=True)
                    self.driver.screenshot(str(SHOTS / 'result-preview-fr.png'))
                else:
                    self.wait("document.querySelector('#preview-holder %s')" % shown)
                self.assertEqual(self.text('#preview-meta'), meta)
                self.click('#preview-close')
                self.assertFalse(self.js("return $('preview-modal').classList.contains('open')"))

    def test_backdrop_closes_and_recover_restores_that_row(self):
        self.load()
        self.js("$('out').value = '/mnt/usb';")
        self.show('undelete', [undelete(0, 'a.txt'), undelete(1, 'b.png')])
        self.press('#results button[data-act="preview"][data-i="1"]')
        self.js("$('preview-modal').dispatchEvent(new MouseEvent('click', {bubbles: true}));")
        self.assertFalse(self.js("return $('preview-modal').classList.contains('open')"))
        self.press('#results button[data-act="preview"][data-i="1"]')
        self.click('#preview-recover')
        self.wait("__fake.named('recover_deleted').length === 1")
        self.assertEqual(self.calls('recover_deleted')[0]['selection'], [1])
        self.assertFalse(self.js("return $('preview-modal').classList.contains('open')"))

    def test_title_of_each_method(self):
        self.load()
        cases = [('sort', 'h0.png'), ('scan', 'Image JPEG'), ('backup', 'b0.jpg')]
        for mode, title in cases:
            with self.subTest(mode=mode):
                self.show(mode, n=1, exts=['png' if mode == 'sort' else 'jpg'], dirs=['d'])
                self.press('#results button[data-act="preview"]')
                self.assertEqual(self.text('#preview-title'), title)
                self.click('#preview-close')


class NamesFromTheMedium(ResultPage):
    NAMES = [HOSTILE, 'Vidéos', 'Tout', '1 fichiers écrits (512 o)', '<b>x<i>y']

    def test_names_are_shown_as_they_are_in_french_and_english(self):
        for lang in ('fr', 'en'):
            with self.subTest(lang=lang):
                self.load(storage={'recovery_lang': lang, 'qorv-ess': '0'})
                rows = [undelete(i, n + '.jpg', n + '/' + n) for i, n in enumerate(self.NAMES)]
                self.show('undelete', rows)
                names = self.js("return [...document.querySelectorAll('#results tbody tr:not(.vpad)')].map("
                                " tr => [tr.cells[1].textContent, tr.cells[1].title, tr.cells[2].textContent])")
                self.assertEqual(names, [[n + '.jpg', n + '.jpg', n + '/' + n] for n in self.NAMES])
                tree = self.texts('#tree .tnode .tn')[1:]
                self.assertEqual(sorted(set(tree)), sorted(set(self.NAMES)))
                self.js("$('search').value = 'TOUT'; $('search').dispatchEvent(new Event('input'));")
                self.wait("document.querySelectorAll('#results tbody tr:not(.vpad)').length === 1")
                self.js("$('search').value = ''; $('search').dispatchEvent(new Event('input'));")
                self.wait("document.querySelectorAll('#results tbody tr:not(.vpad)').length === 5")
                self.click('#view-grid')
                self.assertEqual(self.texts('.card .cname'), [n + '.jpg' for n in self.NAMES])
                self.click('.card[data-card="0"] .thumb')
                self.assertEqual(self.text('#preview-title'), HOSTILE + '.jpg')
                self.reject('preview', 'échec ' + HOSTILE + ' : illisible')
                self.click('#preview-close')
                self.click('#view-list')
                self.assertFalse(self.js("return window.__pwned !== undefined ||"
                                         " !!document.querySelector('#results b, #results img, #tree b, #tree img, #preview-title *')"))


    # U+202E turns "invoice<RLO>gpj.exe" into what reads "invoiceexe.jpg".
    BIDI = ['\u200e', '\u200f', '\u061c', '\u202a', '\u202b', '\u202c', '\u202d', '\u202e',
            '\u2066', '\u2067', '\u2068', '\u2069']

    def test_direction_controls_are_shown_as_visible_marks(self):
        self.load(storage={'qorv-ess': '0'})
        rows = [undelete(0, 'invoice\u202egpj.exe', 'Factures/\u2067cach\u00e9', category='autre', category_label='Autres'),
                undelete(1, 'notes\u200e\u200f\u061c.txt', '\u202a\u202b\u202c\u202d\u2066\u2068\u2069')]
        self.show('undelete', rows)
        cells = self.js("return [...document.querySelectorAll('#results tbody tr:not(.vpad)')].map("
                        " tr => [tr.cells[1].textContent, tr.cells[1].title, tr.cells[2].textContent, tr.cells[2].title])")
        self.assertEqual(cells, [
            ['invoice[U+202E]gpj.exe', 'invoice[U+202E]gpj.exe', 'Factures/[U+2067]caché', 'Factures/[U+2067]caché'],
            ['notes[U+200E][U+200F][U+061C].txt', 'notes[U+200E][U+200F][U+061C].txt',
             '[U+202A][U+202B][U+202C][U+202D][U+2066][U+2068][U+2069]',
             '[U+202A][U+202B][U+202C][U+202D][U+2066][U+2068][U+2069]']])
        folders = ['Factures', '[U+2067]caché', '[U+202A][U+202B][U+202C][U+202D][U+2066][U+2068][U+2069]']
        self.assertEqual(sorted(self.texts('#tree .tnode .tn')[1:]), sorted(folders))
        self.assertEqual(sorted(self.js("return [...document.querySelectorAll('#tree .tn')].map(e => e.title)")[1:]),
                         sorted(folders))
        self.shot('bidi-names-list', sizes=((1180, 800),))
        self.click('#view-grid')
        self.assertEqual(self.js("return [...document.querySelectorAll('.card .cname')].map(e => [e.textContent, e.title])"),
                         [['invoice[U+202E]gpj.exe'] * 2, ['notes[U+200E][U+200F][U+061C].txt'] * 2])
        self.shot('bidi-names-grid', sizes=((1180, 800),))
        self.click('.card[data-card="0"] .thumb')
        self.assertEqual([self.text('#preview-title'), self.js("return $('preview-title').title")],
                         ['invoice[U+202E]gpj.exe'] * 2)
        self.reply('preview', None)
        self.wait("document.querySelector('#preview-holder .preview-empty')")
        self.shot('bidi-names-preview', sizes=((1180, 800),))
        self.click('#preview-close')
        # What a person sees: texts and tooltips (the tree's own keys keep the names as they are).
        shown = self.js("return [...document.querySelectorAll('#results, #tree, #preview-modal')].map(e => e.textContent)"
                        ".concat([...document.querySelectorAll('[title]')].map(e => e.title)).join('')")
        self.assertEqual([c for c in self.BIDI if c in shown], [])
        self.click('#view-list')

    def test_a_backslash_is_part_of_a_name_not_a_folder(self):
        self.load(storage={'qorv-ess': '0'})
        tree = lambda: self.js("return [...document.querySelectorAll('#tree .tnode')].map(n => n.querySelector('.tn').textContent)")
        self.show('undelete', [undelete(0, 'a.jpg', 'C:\\x/y'), undelete(1, 'b.jpg', 'C:\\x')])
        self.assertEqual(tree(), ['Tous les dossiers', 'C:\\x', 'y'])
        # A sorted folder on this system: "\\" belongs to the file's name.
        self.show('sort', [{'index': 0, 'rel': 'dossier/a\\b\\c.png', 'new_name': 'c.png', 'size_human': '1 o', 'ext': 'png',
                            'label': 'Image PNG', 'category': 'image', 'category_label': 'Images'},
                           {'index': 1, 'rel': 'autre\\d.png', 'new_name': 'd.png', 'size_human': '1 o', 'ext': 'png',
                            'label': 'Image PNG', 'category': 'image', 'category_label': 'Images'}])
        if not self.js("return $('tree').classList.contains('open')"):
            self.click('#tree-btn')
        self.assertEqual(tree(), ['Tous les dossiers', 'dossier'])


class EnglishResult(ResultPage):
    def test_english_result_view(self):
        self.load(storage={'recovery_lang': 'en', 'qorv-ess': '1'})
        rows = [undelete(0, 'Vidéos.jpg', 'Users/léa/Vidéos', category='video', category_label='Vidéos',
                         origin='recycle', origin_label='corbeille'),
                undelete(1, 'notes', 'Users/léa', category='autre', category_label='Autres', health='overwritten',
                         health_label='écrasé en partie'),
                undelete(2, 'ntdll.dll', 'Windows/System32', category='executable', category_label='Exécutables'),
                undelete(3, 'x.jpg', '', size_human='1.5 Mio')]
        self.show('undelete', rows)
        self.wait("$('essbar-txt').textContent.startsWith('1 system')")
        self.assertEqual(self.texts('#results thead th'),
                         ['', 'Name', 'Original folder', 'Size', 'Modified / deleted', 'Source', 'Status', 'Actions'])
        cells = self.js("return [...document.querySelectorAll('#results tbody tr:not(.vpad)')].map("
                        " tr => [...tr.cells].slice(1).map(c => c.textContent))")
        self.assertEqual(cells, [['Vidéos.jpg', 'Users/léa/Vidéos', '10 B', '-', '🗑 recycle bin', 'good', 'ViewRecover'],
                                 ['notes', 'Users/léa', '10 B', '-', 'deleted', 'partly overwritten', 'Recover'],
                                 ['x.jpg', '(root)', '1.5 MB', '-', 'deleted', 'good', 'ViewRecover']])
        self.assertEqual(self.js("return [...$('filter').options].map(o => o.text)"),
                         ['All types (3)', '.jpg (2)', '(no ext.) (1)'])
        self.assertEqual(self.js("return [...$('catfilter').options].map(o => o.text)"),
                         ['All categories', 'Videos (1)', 'Other (1)', 'Images (1)'])
        self.assertEqual(self.texts('#tree .tnode .tn'), ['All folders', 'Users', 'léa'])
        self.click('#tree [data-car="\\\\Users\\\\léa"]')
        self.assertEqual(self.texts('#tree .tnode .tn'), ['All folders', 'Users', 'léa', 'Vidéos'])
        self.assertEqual(self.text('#essbar-txt'), '1 system file hidden (Windows, Program Files, AppData…)')
        SHOTS.mkdir(parents=True, exist_ok=True)
        self.driver.screenshot(str(SHOTS / 'result-list-en.png'))
        self.press('#results button[data-act="preview"][data-i="3"]')
        self.wait("$('preview-meta').textContent === '1.5 MB — loading preview…'")
        self.reply('preview', None)
        self.wait("document.querySelector('.preview-empty')")
        self.assertEqual(self.js("return $('preview-holder').innerText.trim()"),
                         'No preview available for this file type.\nRecovery is still possible.')
        self.click('#preview-close')
        self.click('#view-grid')
        self.driver.screenshot(str(SHOTS / 'result-grid-en.png'))

    def test_french_result_screens(self):
        self.load(storage={'recovery_lang': 'fr', 'qorv-ess': '1'})
        self.show('undelete', n=400, exts=['jpg', 'png', 'docx', ''], dirs=['Users/léa/Photos', 'Windows/Fonts', 'Users/léa/Vidéos/2024', ''])
        SHOTS.mkdir(parents=True, exist_ok=True)
        self.driver.screenshot(str(SHOTS / 'result-list-fr.png'))
        self.click('#view-grid')
        self.wait("__fake.pending.filter(p => p.command === 'preview').length === 3")
        self.js("const u = arguments[0]; for (let k = 0; k < 3; k++) __fake.pending.splice("
                " __fake.pending.findIndex(p => p.command === 'preview'), 1)[0].resolve(u[k]);",
                [data_url('progressive.jpg'), data_url('truecolour.png'), data_url('still-87a.gif')])
        self.wait("document.querySelectorAll('.card .thumb img').length >= 2")
        self.driver.screenshot(str(SHOTS / 'result-grid-fr.png'))


if __name__ == '__main__':
    unittest.main()
