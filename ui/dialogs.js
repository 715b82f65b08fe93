// The About and system-information dialogs, and the opening and closing
// that every dialog of the page (the preview of results.js too) shares.
'use strict';

function openModal(id) {
  $(id).classList.add('open');
}
function closeModal(id) {
  $(id).classList.remove('open');
}

// The risk of writing where the program cannot tell the disk, in the
// program's words; answers whether the user chose to write anyway.
function askRisk(text) {
  $('risk-text').textContent = text;
  openModal('risk-modal');
  return new Promise((resolve) => {
    const done = (go) => {
      $('risk-go').onclick = $('risk-cancel').onclick = $('risk-modal').onclick = null;
      closeModal('risk-modal');
      resolve(go);
    };
    $('risk-go').onclick = () => done(true);
    $('risk-cancel').onclick = () => done(false);
    $('risk-modal').onclick = (e) => { if (e.target === e.currentTarget) done(false); };
  });
}

function openAbout() {
  $('about-version').textContent = '…';
  openModal('about-modal');
  call('system_info').then(
    (info) => {
      if (info && info.app_version != null) $('about-version').textContent = String(info.app_version);
    },
    () => {}
  );
}

const SVG_NS = 'http://www.w3.org/2000/svg';
// Small line drawings (stroke 2, round ends) for the system-information rows.
const SI_ICONS = {
  app: ['M4 4h16v16H4z', 'M4 9h16'],
  os: ['M3 5h18v11H3z', 'M8 20h8', 'M12 16v4'],
  cpu: ['M7 7h10v10H7z', 'M10 3v4', 'M14 3v4', 'M10 17v4', 'M14 17v4', 'M3 10h4', 'M3 14h4', 'M17 10h4', 'M17 14h4'],
  ram: ['M3 8h18v8H3z', 'M7 16v3', 'M12 16v3', 'M17 16v3', 'M7 11v2', 'M12 11v2', 'M17 11v2'],
  folder: ['M3 6h6l2 2h10v11H3z'],
  log: ['M6 3h12v18H6z', 'M9 8h6', 'M9 12h6', 'M9 16h4'],
};

function siIcon(name) {
  const svg = document.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '2');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  for (const d of SI_ICONS[name]) {
    const path = document.createElementNS(SVG_NS, 'path');
    path.setAttribute('d', d);
    svg.append(path);
  }
  return svg;
}

let sysinfoCopy = '';
function sysinfoRows(info) {
  const one = (n) => Number(n).toFixed(1);
  return [
    ['app', 'Application', `Marrowlight Recovery ${info.app_version}`],
    ['os', 'Système', `${info.os} · ${info.arch}`],
    ['cpu', 'Processeur', `${info.cpu} — ${info.cpu_cores} cœurs`],
    ['ram', 'Mémoire', `${one(info.ram_used_gb)} Go utilisés / ${one(info.ram_total_gb)} Go`],
    ['folder', 'Dossier de config', String(info.config_dir)],
    ['log', 'Journal', `${info.log_lines} lignes`],
  ];
}

function openSysinfo() {
  closeModal('about-modal');
  const table = $('sysinfo-table');
  table.textContent = '';
  openModal('sysinfo-modal');
  call('system_info').then(
    (info) => {
      const rows = sysinfoRows(info || {});
      for (const [icon, label, value] of rows) {
        const row = make('div', 'sysinfo-row');
        const i = make('span', 'si-icon');
        i.append(siIcon(icon));
        row.append(i, make('span', 'si-label', label), make('span', 'si-value', value));
        table.append(row);
      }
      sysinfoCopy = rows.map(([, label, value]) => `${T(label)}: ${T(value)}`).join('\n');
    },
    (e) => {
      table.textContent = errText(e);
    }
  );
}

function copyText(text) {
  if (navigator.clipboard && navigator.clipboard.writeText) return navigator.clipboard.writeText(text);
  // Pages served from the program's own scheme may have no asynchronous
  // clipboard; the editing command still reaches the system clipboard.
  const area = document.createElement('textarea');
  area.value = text;
  area.style.position = 'fixed';
  area.style.opacity = '0';
  document.body.append(area);
  area.select();
  const done = document.execCommand('copy');
  area.remove();
  return done ? Promise.resolve() : Promise.reject(new Error('copy'));
}

function copySysinfo() {
  copyText(sysinfoCopy).then(
    () => toast('Copié dans le presse-papiers.', 'ok'),
    () => toast('Impossible de copier automatiquement — sélectionnez le texte.', 'err')
  );
}
