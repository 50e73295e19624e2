// A stand-in of Ombrel desktop for the web app's own unit tests: it takes the place of the
// shell's bridge (`__OMBREL__`, `isOmbrelDesktop`), so the web app's code runs the real
// `@ombrel/desktop` module against it, with no window and no system behind it.
//
//   import {installStandIn} from '@ombrel/desktop/testing';
//   const desktop = installStandIn();
//   ... run the code under test ...
//   assert.equal(desktop.notifications.length, 1);
//   desktop.uninstall();

// The session slot's limits and texts, as the shell gives them.
const MAX_TOKEN_BYTES = 4096;
const MAX_TOKEN_UNITS = 1280;
const TOO_LONG_BYTES = 'token too long';
const TOO_LONG_UNITS =
    'Attribute \'password encoded as UTF-16\' is longer than platform limit of 2560 chars';

const DEFAULT_DOWNLOAD = (size) => [
  {event: 'Started', data: {contentLength: size}},
  {event: 'Progress', data: {chunkLength: size}},
  {event: 'Finished'},
];

function utf8Bytes(text) {
  return new TextEncoder().encode(text).length;
}

// The shell answers a failure with its text: the stand-in rejects with the same.
function refuse(text) {
  return Promise.reject(text);
}

/**
 * A stand-in shell. Nothing is installed until `install()` (or use `installStandIn`).
 * @param {object} [options] see testing.d.ts
 */
export function createStandIn(options = {}) {
  const handlers = new Map();  // callback id → function, as the bridge's register keeps them
  const listeners = new Map();  // event id → {event, handler}
  let nextId = 1;
  let nextEventId = 1;
  let nextRid = 1;
  const resources = new Map();
  let offered = null;
  const failures = new Map();  // command → text, once
  const saved = [];

  const desktop = {
    /** Every call the page made, as [command, args], in order. */
    calls: [],
    /** The session slot's text, or null. */
    sessionValue: options.session ?? null,
    /** The notifications the page sent ({title, body, sound, tag, ...}), oldest first. */
    notifications: [],
    /** What notifications.launchClick() answers once: the click that started this run. */
    launchClick: options.launchClick ?? null,
    /** Every badge count the page set, in order; `badgeCount` is the last (0: none). */
    badgeCounts: [],
    get badgeCount() {
      return this.badgeCounts.length ? this.badgeCounts[this.badgeCounts.length - 1] : 0;
    },
    /** How many times the page asked for attention. */
    attentionRequests: 0,
    /** Whether the program starts at login, as the page last set it. */
    startAtLogin: options.startAtLogin ?? false,
    /** What the app commands answer. */
    version: options.version ?? '0.0.0',
    /** Installed updates, by version, in order. */
    installed: [],
    /** Links the page asked the system to open. */
    opened: [],
    deepLink: options.deepLink ?? null,

    /** The next call of `command` fails with `text` (the shell's error text). */
    failNext(command, text) {
      failures.set(command, text);
    },
    /** Offers an update to the next checks; `events` is what a download streams. */
    offerUpdate(update) {
      offered = {
        version: update.version,
        date: update.date ?? null,
        notes: update.notes ?? null,
        events: update.events ?? DEFAULT_DOWNLOAD(update.size ?? 1024),
      };
    },
    withdrawUpdate() {
      offered = null;
    },
    /** Sends `event` to the page's listeners, as the shell's events arrive. */
    emit(event, payload = null) {
      for (const [eventId, l] of listeners) {
        if (l.event === event) handlers.get(l.handler)?.({event, id: eventId, payload});
      }
    },
    /** Announces a link of the ombrel scheme, as a second start does. */
    openDeepLink(url) {
      this.deepLink = [url];
      this.emit('deep-link://new-url', [url]);
    },
    /**
     * The user clicks a notification: the newest with `tag` (or the newest of all). Its page
     * object gets `click` and `onclick`; false when there is none to click.
     */
    clickNotification(tag) {
      const list = this.notifications.filter((n) => tag === undefined || n.tag === tag);
      const shown = list[list.length - 1];
      if (shown && shown.channel) {
        shown.channel.onmessage?.({type: 'click'});
        return true;
      }
      if (!shown || !shown.target) return false;
      const event = new Event('click', {cancelable: true});
      shown.target.dispatchEvent(event);
      if (typeof shown.target.onclick === 'function') shown.target.onclick(event);
      return true;
    },
    install,
    uninstall,
  };

  const register = (fn) => {
    const id = nextId++;
    handlers.set(id, fn);
    return id;
  };

  class Channel {
    constructor(onmessage) {
      this.onmessage = onmessage;
      this.id = register((m) => this.onmessage?.(m));
    }
  }

  const sessionSet = (token) => {
    if (typeof token !== 'string') return refuse('invalid args `token`: expected a string');
    if (utf8Bytes(token) > MAX_TOKEN_BYTES) return refuse(TOO_LONG_BYTES);
    if (token.length > MAX_TOKEN_UNITS) return refuse(TOO_LONG_UNITS);
    desktop.sessionValue = token;
    return null;
  };

  const stream = (channel, events) => {
    for (const e of events) channel?.onmessage?.(e);
  };

  const updaterRid = (rid) => {
    const r = resources.get(rid);
    return r && r.kind === 'update' ? r : null;
  };

  // Command name after the set ("plugin:app|set_badge_count" → "set_badge_count"): the new
  // app and window commands are matched by it.
  const commands = {
    session_get: () => desktop.sessionValue,
    session_set: (a) => sessionSet(a.token),
    session_clear: () => {
      desktop.sessionValue = null;
      return null;
    },
    app_quit: () => null,
    'plugin:event|listen': (a) => {
      const eventId = nextEventId++;
      listeners.set(eventId, {event: a.event, handler: a.handler});
      return eventId;
    },
    'plugin:event|unlisten': (a) => {
      listeners.delete(a.eventId);
      return null;
    },
    'plugin:event|emit': (a) => {
      desktop.emit(a.event, a.payload ?? null);
      return null;
    },
    'plugin:event|emit_to': (a) => {
      if (a.target === 'main') desktop.emit(a.event, a.payload ?? null);
      return null;
    },
    'plugin:deep-link|get_current': () => desktop.deepLink,
    'plugin:opener|open_url': (a) => {
      if (!/^(https?:|mailto:|tel:)/i.test(String(a.url))) {
        return refuse(`Not allowed to open url ${a.url}`);
      }
      desktop.opened.push(a.url);
      return null;
    },
    'plugin:notification|notify': (a) => {
      const sent = {...a.options};
      // notifications.notify's onClick: the click comes back on its channel, once.
      if (a.onClick) Object.defineProperty(sent, 'channel', {value: a.onClick});
      desktop.notifications.push(sent);
      return null;
    },
    'plugin:notification|launch_click': () => {
      const clicked = desktop.launchClick;
      desktop.launchClick = null;
      return clicked;
    },
    'plugin:notification|request_permission': () => 'granted',
    'plugin:notification|is_permission_granted': () => true,
    'plugin:updater|check': () => {
      if (offered === null) return null;
      const rid = nextRid++;
      resources.set(rid, {kind: 'update', update: offered});
      return {
        rid,
        currentVersion: desktop.version,
        version: offered.version,
        date: offered.date,
        body: offered.notes,
        rawJson: {version: offered.version, notes: offered.notes, pub_date: offered.date},
      };
    },
    'plugin:updater|download': (a) => {
      const r = updaterRid(a.rid);
      if (!r) return refuse('resource id is invalid');
      stream(a.onEvent, r.update.events);
      const rid = nextRid++;
      resources.set(rid, {kind: 'bytes', version: r.update.version});
      return rid;
    },
    'plugin:updater|install': (a) => {
      const r = updaterRid(a.updateRid);
      const bytes = resources.get(a.bytesRid);
      if (!r || !bytes || bytes.kind !== 'bytes') return refuse('resource id is invalid');
      desktop.installed.push(r.update.version);
      return null;
    },
    'plugin:updater|download_and_install': (a) => {
      const r = updaterRid(a.rid);
      if (!r) return refuse('resource id is invalid');
      stream(a.onEvent, r.update.events);
      desktop.installed.push(r.update.version);
      return null;
    },
    'plugin:resources|close': (a) => {
      resources.delete(a.rid);
      return null;
    },
    'plugin:app|name': () => 'Ombrel',
    'plugin:app|version': () => desktop.version,
    'plugin:app|identifier': () => 'app.ombrel.desktop',
    // Start at login, as app.setStartAtLogin and app.startsAtLogin call it; the shell refuses
    // anything but a boolean the same way.
    'plugin:login-start|set_enabled': (a) => {
      if (typeof a.enabled !== 'boolean') {
        throw new Error('invalid args `enabled` for command `set_enabled`: ' +
                        (a.enabled === undefined ?
                             'command set_enabled missing required key enabled' :
                             `invalid type: ${a.enabled === null ? 'null' : typeof a.enabled}, ` +
                                 'expected a boolean'));
      }
      desktop.startAtLogin = a.enabled;
      return null;
    },
    'plugin:login-start|is_enabled': () => desktop.startAtLogin,
    // The unread badge, as app.setBadgeCount calls it: a whole number from 0 to 1,000,000, the
    // rest refused with the shell's texts.
    'plugin:attention|set_badge_count': (a) => {
      const count = a.count;
      const prefix = 'invalid args `count` for command `set_badge_count`: ';
      if (count === undefined)
        throw new Error(prefix + 'command set_badge_count missing required key count');
      if (typeof count !== 'number' || !Number.isInteger(count) || count < 0 ||
          count > 0xFFFFFFFF) {
        const kind = count === null ? 'null' :
            typeof count === 'number' ? (Number.isInteger(count) ? `integer \`${count}\`` :
                                                                   `floating point \`${count}\``) :
                                        typeof count;
        throw new Error(`${prefix}invalid type: ${kind}, expected u32`);
      }
      if (count > 1000000) throw new Error(prefix + 'a badge count is at most 1000000');
      desktop.badgeCounts.push(count);
      return null;
    },
    'plugin:attention|request_attention': () => {
      desktop.attentionRequests += 1;
      return null;
    },
  };
  const byName = {
    set_badge_count: (a) => {
      const count = Number(Object.values(a)[0] ?? 0);
      desktop.badgeCounts.push(count);
      return null;
    },
    request_attention: () => {
      desktop.attentionRequests += 1;
      return null;
    },
    set_start_at_login: (a) => {
      desktop.startAtLogin = Boolean(Object.values(a)[0]);
      return null;
    },
    starts_at_login: () => desktop.startAtLogin,
  };

  const bridge = {
    call(command, args = {}) {
      desktop.calls.push([command, args]);
      if (failures.has(command)) {
        const text = failures.get(command);
        failures.delete(command);
        return refuse(text);
      }
      const name = String(command).split('|').pop();
      const answer = (Object.hasOwn(commands, command) ? commands[command] : undefined) ??
          (Object.hasOwn(byName, name) ? byName[name] : undefined);
      if (!answer) return refuse(`command ${command} not found`);
      try {
        const value = answer(args);
        return value instanceof Promise ? value : Promise.resolve(value ?? null);
      } catch (e) {
        return refuse(e instanceof Error ? e.message : String(e));
      }
    },
    register,
    unregister: (id) => handlers.delete(id),
    Channel,
    meta: {window: {label: 'main'}, webview: {label: 'main'}},
  };

  // The page's Notification, as the shell's replacement offers it: sent, not awaited; a
  // `click` event and `onclick` when the user clicks it.
  class StandInNotification extends EventTarget {
    static permission = 'granted';
    static requestPermission() {
      return Promise.resolve('granted');
    }
    constructor(title, init = {}) {
      super();
      this.title = String(title);
      this.body = init.body ?? '';
      this.tag = init.tag ?? '';
      this.onclick = null;
      desktop.notifications.push({title: this.title, body: this.body, sound: init.sound,
                                  tag: this.tag, target: this});
    }
    close() {}
  }

  function install(scope = globalThis) {
    saved.push([scope, ['isOmbrelDesktop', '__OMBREL__', 'Notification'].map(
        (name) => [name, Object.getOwnPropertyDescriptor(scope, name)])]);
    Object.defineProperty(scope, 'isOmbrelDesktop', {value: true, configurable: true});
    Object.defineProperty(scope, '__OMBREL__', {value: bridge, configurable: true});
    Object.defineProperty(scope, 'Notification',
                          {value: StandInNotification, configurable: true, writable: true});
    return desktop;
  }

  function uninstall() {
    while (saved.length) {
      const [scope, names] = saved.pop();
      for (const [name, descriptor] of names) {
        if (descriptor) Object.defineProperty(scope, name, descriptor);
        else delete scope[name];
      }
    }
    listeners.clear();
    handlers.clear();
  }

  return desktop;
}

/** A stand-in installed on `globalThis` at once. */
export function installStandIn(options = {}) {
  return createStandIn(options).install();
}
