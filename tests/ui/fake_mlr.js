// A stand-in for the window's page interface, for page tests in the real
// engine without the native side. Every call stays pending until the test
// answers it (`__fake.reply` / `__fake.fail`) or has set an automatic answer
// (`__fake.auto`). Events are raised with `__fake.emit`.
(function () {
  'use strict';
  const fake = {
    calls: [], // [command, args] in call order
    pending: [], // {command, resolve, reject}
    auto: { backups_folder: { value: null } }, // command -> {value} | {reject}
    handlers: {},
    named(command) {
      return this.calls.filter((c) => c[0] === command).map((c) => c[1]);
    },
    take(command) {
      const i = this.pending.findIndex((p) => p.command === command);
      if (i < 0) throw new Error('no pending call of ' + command);
      return this.pending.splice(i, 1)[0];
    },
    reply(command, value) {
      this.take(command).resolve(value);
    },
    fail(command, text) {
      this.take(command).reject(text);
    },
    emit(event, payload) {
      for (const h of this.handlers[event] || []) h({ payload });
    },
  };
  window.__fake = fake;
  // A script error in the page fails the test (pagekit.PageTest checks).
  window.__pageErrors = [];
  window.addEventListener('error', (e) => window.__pageErrors.push(String(e.message || e.error)));
  window.addEventListener('unhandledrejection', (e) =>
    window.__pageErrors.push('unhandled rejection: ' + String(e.reason && e.reason.stack || e.reason)));
  window.__MLR__ = {
    invoke(command, args) {
      fake.calls.push([command, JSON.parse(JSON.stringify(args === undefined ? null : args))]);
      const a = fake.auto[command];
      if (a) return 'reject' in a ? Promise.reject(a.reject) : Promise.resolve(a.value);
      return new Promise((resolve, reject) => fake.pending.push({ command, resolve, reject }));
    },
    listen(event, handler) {
      (fake.handlers[event] = fake.handlers[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  };
})();
