// A stand-in for the window's page interface, for page tests in the real
// engine without the native side. Every call stays pending until the test
// answers it (`__fake.reply` / `__fake.fail`) or has set an automatic answer
// (`__fake.auto`). Events are raised with `__fake.emit`. Calls, their
// arguments and events are checked against the native side's own tables
// (protocol.js, written by the build): one they do not have fails the test.
(function () {
  'use strict';
  const TYPES = {
    text: (v) => typeof v === 'string',
    boolean: (v) => typeof v === 'boolean',
    unsigned: (v) => Number.isInteger(v) && v >= 0,
    text_list: (v) => Array.isArray(v) && v.every(TYPES.text),
    unsigned_list: (v) => Array.isArray(v) && v.every(TYPES.unsigned),
  };
  // What the native side would refuse in this call, or null. `args` is the
  // call's arguments as JSON carries them (an undefined element is null).
  function callFault(command, args) {
    const spec = PROTOCOL.commands[command];
    if (!spec) return 'unknown command ' + command;
    for (const a of spec.args) {
      const v = args && typeof args === 'object' ? args[a.key] : undefined;
      if (v === undefined) {
        if (a.required) return command + ': argument ' + a.key + ' missing';
      } else if (!TYPES[a.type](v)) {
        return command + ': argument ' + a.key + ' is not ' + a.type;
      }
    }
    return null;
  }
  // An event the native side does not send, or a payload key it never writes.
  function eventFault(event, payload) {
    if (!(event in PROTOCOL.events)) return 'unknown event ' + event;
    const keys = PROTOCOL.events[event];
    if (keys === null) return typeof payload === 'string' ? null : event + ': the payload is not a text';
    const extra = Object.keys(payload || {}).filter((k) => !keys.includes(k));
    return extra.length ? event + ': payload keys not sent natively: ' + extra.join(', ') : null;
  }
  // A shown text as the native side sends it beside an answer or an event,
  // {key, params, text}: its French must be the table's with those values.
  function checkedText(keyed) {
    const french = PROTOCOL.texts[keyed.key];
    if (typeof french !== 'string') throw new Error('unknown text key ' + keyed.key);
    const value = (v) => (v !== null && typeof v === 'object' ? checkedText(v).text : String(v));
    const made = french.replace(/\{(\w+)\}/g, (all, name) => value(keyed.params[name]));
    if (made !== keyed.text) throw new Error(keyed.key + ': the native side would say ' + made);
    return keyed;
  }
  const fake = {
    calls: [], // [command, args] in call order
    pending: [], // {command, resolve, reject}
    auto: { backups_folder: { value: null } }, // command -> {value} | {reject}
    handlers: {},
    shown: new Map(), // French -> {key, params}, as the page interface keeps them
    remember(keyed) {
      checkedText(keyed);
      this.shown.set(keyed.text, { key: keyed.key, params: keyed.params });
    },
    named(command) {
      return this.calls.filter((c) => c[0] === command).map((c) => c[1]);
    },
    take(command) {
      const i = this.pending.findIndex((p) => p.command === command);
      if (i < 0) throw new Error('no pending call of ' + command);
      return this.pending.splice(i, 1)[0];
    },
    // `texts`: the keys of the keyed texts the value shows, as the native
    // side sends them beside it ([{key, params, text}, ...]).
    reply(command, value, texts) {
      for (const keyed of texts || []) this.remember(keyed);
      this.take(command).resolve(value);
    },
    // `keyed`: the text's key and parameters, {key, params, text}, as the
    // native side sends them beside a keyed text.
    fail(command, text, keyed) {
      if (keyed) this.remember(keyed);
      this.take(command).reject(text);
    },
    emit(event, payload, keyed) {
      const fault = eventFault(event, payload);
      if (fault) throw new Error(fault);
      // Keyed texts inside the payload's lists are the table's too.
      for (const list of Object.values(Object(payload)))
        if (Array.isArray(list)) for (const t of list) if (t && typeof t === 'object' && 'key' in t) checkedText(t);
      if (keyed) this.remember(keyed);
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
      const sent = JSON.parse(JSON.stringify(args === undefined ? null : args));
      fake.calls.push([command, sent]);
      const fault = callFault(command, sent);
      if (fault) {
        window.__pageErrors.push(fault);
        return Promise.reject(fault);
      }
      const a = fake.auto[command];
      if (a) return 'reject' in a ? Promise.reject(a.reject) : Promise.resolve(a.value);
      return new Promise((resolve, reject) => fake.pending.push({ command, resolve, reject }));
    },
    textKey(text) {
      return fake.shown.get(String(text)) || null;
    },
    listen(event, handler) {
      const fault = eventFault(event, PROTOCOL.events[event] === null ? '' : {});
      if (fault) window.__pageErrors.push('listens to ' + fault);
      (fake.handlers[event] = fake.handlers[event] || []).push(handler);
      return Promise.resolve(() => {});
    },
  };
})();
