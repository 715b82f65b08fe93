// Screen effect switch. Runs in the head, before the body exists, so the page
// never shows a frame without the effect when it is on.
(function () {
  'use strict';
  var KEY = 'recovery_vhs_on';
  var on = true;
  try {
    on = localStorage.getItem(KEY) !== '0';
  } catch (e) {
    on = true; // storage refused: the effect stays on
  }

  function apply() {
    var root = document.documentElement;
    root.classList.toggle('vhs', on);
    root.style.setProperty('--vhs-k', '0.2');
  }
  apply();

  function wire() {
    var btn = document.getElementById('vhs-btn');
    if (!btn) return;
    btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    btn.addEventListener('click', function () {
      on = !on;
      try {
        localStorage.setItem(KEY, on ? '1' : '0');
      } catch (e) {
        // kept for this page load only
      }
      apply();
      btn.setAttribute('aria-pressed', on ? 'true' : 'false');
    });
  }
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', wire);
  else wire();
})();
