// The bridge to the native side: the commands called through window.__MLR__,
// their refusals as text, and the native events handed to the handlers of
// page.js. Loaded first of the page's own scripts.
'use strict';

// A rejected call gives the French error text as a plain string.
const errText = (e) => (typeof e === 'string' ? e : (e && e.message) || String(e));

function mlr() {
  return window.__MLR__;
}
function call(command, args) {
  try {
    return Promise.resolve(mlr().invoke(command, args || {}));
  } catch (e) {
    return Promise.reject(e);
  }
}

function listenAll() {
  for (const [event, handle] of Object.entries(handlers)) {
    mlr().listen(event, (e) => handle(e && 'payload' in e ? e.payload : e));
  }
  // A large result's rows go straight into a row store as they are read.
  if (typeof mlr().collect === 'function') {
    for (const event of Object.keys(DONE_MODE)) mlr().collect(event, () => new RowStore());
  }
  // The first rows of a large result, while the rest is still on its way.
  if (typeof mlr().listenFirst !== 'function') return;
  for (const event of Object.keys(DONE_MODE)) {
    mlr().listenFirst(event, (e) => showFirstOf(event, e && e.payload ? e.payload.files : null));
  }
}
