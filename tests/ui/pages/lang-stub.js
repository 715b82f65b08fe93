// Test page only: plays the system's language (?syslang=) and, with
// ?nostorage, a web view whose storage cannot be used.
(function () {
  var q = new URLSearchParams(location.search);
  if (q.has('syslang')) {
    Object.defineProperty(navigator, 'language', { get: function () { return q.get('syslang'); } });
  }
  if (q.has('nostorage')) {
    Object.defineProperty(window, 'localStorage', { get: function () { throw new Error('no storage'); } });
  }
})();
