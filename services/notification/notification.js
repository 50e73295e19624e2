// Replaces the page's Notification with one that shows a desktop toast through the shell.
// Everything it calls is taken here, before any script of the page runs.
(function() {
'use strict';
const O = window.__OMBREL__;
const call = O.call;
const Channel = O.Channel;
const apply = Reflect.apply;
const set = Reflect.set;
const freeze = Object.freeze;
const assign = Object.assign;
const defineProperty = Object.defineProperty;
const then = Promise.prototype.then;
const toText = String;
const EventTargetCtor = EventTarget;
const EventCtor = Event;
const dispatchEvent = EventTarget.prototype.dispatchEvent;
const addEventListener = EventTarget.prototype.addEventListener;
const reportError = console.error;
const consoleRef = console;
const ignore = () => {};

let permission = 'default';

// The page's texts, as the notification shows them: a click hands the page back its own object,
// never text from the notification server.
function text(options, key, fallback) {
  const value = options == null ? undefined : options[key];
  return value == null ? fallback : toText(value);
}

class Notification extends EventTargetCtor {
  #onclick = null;
  #closed = false;

  constructor(title, options) {
    super();
    const shownTitle = toText(title);
    let sent = options == null ? {} : options;
    const tag = text(sent, 'tag', '');
    // The page's own object carries the title, unless it was frozen already.
    if (!set(sent, 'title', shownTitle)) sent = assign({}, sent, {title: shownTitle});
    if (tag !== '' && sent.tag !== tag) sent = assign({}, sent, {tag});
    freeze(sent);
    defineProperty(this, 'title', {value: shownTitle, enumerable: true});
    defineProperty(this, 'body', {value: text(sent, 'body', ''), enumerable: true});
    defineProperty(this, 'tag', {value: tag, enumerable: true});
    defineProperty(this, 'data', {value: options == null ? null : options.data, enumerable: true});
    // A click on the toast comes back on this page's own channel; a reloaded page has a new one.
    const clicks = new Channel((message) => {
      if (this.#closed || !message || message.type !== 'click') return;
      this.#closed = true;
      apply(dispatchEvent, this, [new EventCtor('click', {cancelable: true})]);
    });
    apply(then, call('plugin:notification|notify', {options: sent, onClick: clicks}),
          [undefined, ignore]);
  }

  get onclick() {
    return this.#onclick;
  }

  set onclick(handler) {
    if (this.#onclick === null && typeof handler === 'function') {
      // Registered once, when first set: the handler runs in its place among the listeners.
      apply(addEventListener, this, ['click', (event) => {
        const current = this.#onclick;
        if (typeof current !== 'function') return;
        try {
          const result = apply(current, this, [event]);
          if (result === false) event.preventDefault();
        } catch (e) {
          apply(reportError, consoleRef, ['[ombrel] notification click handler failed:', e]);
        }
      }]);
    }
    this.#onclick = typeof handler === 'function' ? handler : null;
  }

  // The toast stays where the system keeps it; a later click on it no longer reaches the page.
  close() {
    this.#closed = true;
  }
}

defineProperty(Notification, 'permission', {
  get: () => permission,
  set: () => {
    throw new Error('Readonly property');
  },
  enumerable: true,
});

defineProperty(Notification, 'requestPermission', {
  value: function requestPermission(callback) {
    return apply(then, call('plugin:notification|request_permission'), [(answer) => {
                   permission = answer === 'prompt' || answer === 'prompt-with-rationale' ?
                       'default' :
                       answer;
                   if (typeof callback === 'function') callback(permission);
                   return permission;
                 }]);
  },
  enumerable: true,
});

defineProperty(window, 'Notification', {
  value: Notification,
  writable: true,
  configurable: true,
  enumerable: false,
});

// Until the page asks, it reads as refused.
permission = 'denied';
})();
