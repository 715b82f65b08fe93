"""Measures the result view (see bench/result-view-bench)."""
import os
import pathlib
import shutil
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / 'tests' / 'ui'))
import pagekit  # noqa: E402
import wd  # noqa: E402

STEPS = 150

# Rows of a deep scan made in the page: several types, categories and sizes.
MAKE_AND_SHOW = r'''
const n = arguments[0];
const exts = ['jpg', 'png', 'pdf', 'zip', 'mp4', 'docx', 'gif', 'sqlite'];
const cats = ['image', 'image', 'document', 'archive', 'video', 'document', 'image', 'database'];
const files = new Array(n);
for (let i = 0; i < n; i++) {
  const k = i % 8;
  files[i] = {index: i, offset: 512 * i, offset_hex: '0x' + (512 * i).toString(16), size: 4096 + i,
              size_human: (4 + i / 1024).toFixed(1) + ' Kio', ext: exts[k], label: 'Fichier ' + exts[k].toUpperCase(),
              category: cats[k], category_label: cats[k], exact: i % 3 !== 0};
}
// Held as the bridge holds a large result: filled piece by piece as it is read.
window.__rows = new RowStore();
for (let i = 0; i < n; i += 100) __rows.append(files.slice(i, i + 100));
'''

# Spans longer than 16 ms in which the page could not run a timer.
GAPS = r'''
window.__gaps = [];
let last = performance.now();
const tick = () => { const now = performance.now(); if (now - last > 16) __gaps.push(now - last); last = now; setTimeout(tick, 2); };
setTimeout(tick, 2);
'''

SHOW = r'''
__gaps.length = 0;
const t0 = window.__shownAt = performance.now();
__fake.emit('scan-done', {files: window.__rows, total_bytes: 0, total_human: '0 o', cancelled: false});
delete window.__rows;
return performance.now() - t0;
'''

STEP = r'''
const [y, done] = [arguments[0], arguments[arguments.length - 1]];
const area = document.getElementById('results');
const t0 = performance.now();
if (y !== null) area.scrollTop = y;
requestAnimationFrame(() => requestAnimationFrame(() => done([performance.now() - t0,
  document.getElementsByTagName('*').length, document.querySelectorAll('#results tbody tr:not(.vpad)').length])));
'''

READY = r'''
const done = arguments[arguments.length - 1];
const poll = () => hay.text !== null && resultShown() ? done(performance.now() - window.__shownAt) : setTimeout(poll, 5);
poll();
'''

WHOLE = r'''
const done = arguments[arguments.length - 1];
const poll = () => resultShown() ? done(performance.now() - window.__shownAt) : setTimeout(poll, 5);
poll();
'''

# What an analysis's start does to the page before the next result.
NEXT = "state.files = new RowStore(); state.selected = new RowSelection(); forgetResult(); renderSplash('analyse des secteurs…');"

TIMED = r'''
const t0 = performance.now();
new Function(arguments[0])();
return performance.now() - t0;
'''


def web_process_kib(driver_pid):
    """Resident memory of the web processes started under our driver."""
    parent = {}
    for pid in os.listdir('/proc'):
        if pid.isdigit():
            try:
                fields = open('/proc/%s/stat' % pid).read().rsplit(')', 1)[1].split()
                parent[int(pid)] = int(fields[1])
            except OSError:
                pass
    total = 0
    for pid in parent:
        p, ours = pid, False
        while p in parent and p > 1:
            p = parent[p]
            if p == driver_pid:
                ours = True
                break
        if not ours:
            continue
        try:
            status = open('/proc/%d/status' % pid).read()
            name = status.split('\n', 1)[0].split()[1]
            if name.startswith('WebKitWebProces'):
                total += int([l for l in status.splitlines() if l.startswith('VmRSS')][0].split()[1])
        except (OSError, IndexError):
            pass
    return total


def run(n):
    folder = pagekit.stage_page()
    driver = wd.Driver(wd.minibrowser(), ['--automation'])
    try:
        driver.set_size(1180, 800)
        driver.get((folder / 'index.html').as_uri())
        driver.execute("localStorage.setItem('recovery_lang', 'fr')")
        driver.get((folder / 'index.html').as_uri())
        driver.wait_for('window.__fake && __fake.pending.length >= 3')
        driver.click('.mode-chip[data-mode="scan"]')
        idle_mem = web_process_kib(driver.proc.pid)
        driver.execute(GAPS)
        driver.execute(MAKE_AND_SHOW, n)
        rows_mem = web_process_kib(driver.proc.pid)
        show_ms = driver.execute(SHOW)
        whole_ms = driver.execute_async(WHOLE)
        driver.settle()
        shown_mem = web_process_kib(driver.proc.pid)
        # The search text is made in the background after the result shows.
        ready_ms = driver.execute_async(READY)
        frozen = max(driver.execute("return __gaps") or [0])
        driver.execute('const orig = paintWindow; window.__paintMs = [];'
                       'paintWindow = function (refill) { const t = performance.now(); orig(refill); __paintMs.push(performance.now() - t); };')
        page_h = driver.execute("return document.getElementById('results').clientHeight")
        total_h = driver.execute("return document.getElementById('results').scrollHeight")
        steps, most_el, most_rows = [], 0, 0
        stride = max(page_h, (total_h - page_h) // STEPS)
        y = 0
        while y < total_h:
            y += stride
            ms, elements, rows = driver.execute_async(STEP, y)
            steps.append(ms)
            most_el, most_rows = max(most_el, elements), max(most_rows, rows)
        driver.execute("window.__body = virt.body; virt.body = null;")  # the engine's own scroll, nothing redrawn
        plain = sorted(driver.execute_async(STEP, y)[0] for y in range(stride, total_h, stride))
        driver.execute("virt.body = window.__body;")
        last = driver.execute("const b = [...document.querySelectorAll('#results tbody input[data-i]')];"
                              "return Number(b[b.length - 1].dataset.i)")
        scrolled_mem = web_process_kib(driver.proc.pid)
        paints = sorted(driver.execute('return __paintMs'))
        filter_ms = driver.execute(TIMED, "const f = document.getElementById('filter');"
                                          "f.value = 'pdf'; f.dispatchEvent(new Event('change'));")
        category_ms = driver.execute(TIMED, "const f = document.getElementById('catfilter');"
                                            "f.value = 'image'; f.dispatchEvent(new Event('change'));")
        driver.execute("const f = document.getElementById('filter'); f.value = '';"
                       "document.getElementById('catfilter').value = ''; f.dispatchEvent(new Event('change'));")
        search_ms = driver.execute(TIMED, "searchNeedle = 'zzz'; renderTable();")
        some_ms = driver.execute(TIMED, "searchNeedle = 'jpg'; renderTable();")
        # Typed letter by letter, each text extending the one before.
        typed = [driver.execute(TIMED, "searchNeedle = '%s'; renderTable();" % t) for t in ('9', '97', '977', '977.')]
        shown = driver.execute("return virt.rows.length")
        driver.execute("searchNeedle = ''; renderTable();")
        # Four analyses more, each starting as the page starts one.
        after = [shown_mem]
        for _ in range(4):
            driver.execute(NEXT)
            driver.execute(MAKE_AND_SHOW, n)
            driver.execute(SHOW)
            driver.execute_async(READY)
            driver.settle()
            after.append(web_process_kib(driver.proc.pid))
        steps.sort()
        med, p95, worst = steps[len(steps) // 2], steps[int(len(steps) * .95)], steps[-1]
        print(f'{n:>9,} rows (machine load {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores): first rows in {show_ms:.0f} ms, '
              f'the whole list in {whole_ms:.0f} ms, longest freeze of the page meanwhile {frozen:.0f} ms; type filter {filter_ms:.1f} ms, category filter '
              f'{category_ms:.1f} ms; search text ready {ready_ms:.0f} ms after the result; search {search_ms:.1f} ms '
              f'(no match), {some_ms:.1f} ms (1 row in 8), typed letter by letter '
              f'{" / ".join("%.1f" % t for t in typed)} ms ({shown:,} rows left)')
        print(f'           scroll: {len(steps)} steps over {total_h:,} px, last row {last:,} of {n - 1:,}; '
              f'per step median {med:.1f} ms, p95 {p95:.1f} ms, worst {worst:.1f} ms; the same scroll without redrawing '
              f'the rows {plain[len(plain) // 2]:.1f} ms (ratio {med / plain[len(plain) // 2]:.2f}); drawing the rows '
              f'in script: median {paints[len(paints) // 2]:.1f} ms, worst {paints[-1]:.1f} ms')
        print(f'           page: at most {most_rows} rows and {most_el} elements; web process '
              f'{idle_mem / 1024:.0f} MiB idle, {rows_mem / 1024:.0f} MiB holding the rows, '
              f'{shown_mem / 1024:.0f} MiB shown, {scrolled_mem / 1024:.0f} MiB after scrolling to the end; after each of '
              f'five results {", ".join("%.0f" % (m / 1024) for m in after)} MiB (fifth/first {after[-1] / after[0]:.2f})')
    finally:
        driver.quit()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == '__main__':
    for n in [int(a) for a in sys.argv[1:]] or [100_000, 1_000_000]:
        run(n)
