// The typed page API of Ombrel desktop: the shell's page commands and events as functions.
// No dependencies; outside the shell every call rejects with OmbrelError (notDesktop = true).
//
// Every command goes through `invoke`, which builds the arguments object from the key list in
// `shellCommands`; that same list is what the test suite holds against the shell's own tables,
// so an argument name here cannot silently differ from what the shell reads.

/**
 * The running Ombrel desktop's version, asked from the program itself ("plugin:app|version"),
 * the same answer as `app.version()`. The module holds no version of its own: the shell that
 * serves the page is the one that answers.
 * @returns {Promise<string>}
 */
export function version() {
  return invoke('plugin:app|version');
}

const NOT_DESKTOP = 'not running inside Ombrel desktop';

/**
 * Command key → the argument keys this module sends, in order. Frozen; for tooling.
 * @type {Readonly<Record<string, readonly string[]>>}
 */
export const shellCommands = deepFreeze({
  session_get: [],
  session_set: ['token'],
  session_clear: [],
  app_quit: [],
  'plugin:event|listen': ['event', 'target', 'handler'],
  'plugin:event|unlisten': ['event', 'eventId'],
  'plugin:event|emit': ['event', 'payload'],
  'plugin:event|emit_to': ['target', 'event', 'payload'],
  'plugin:deep-link|get_current': [],
  'plugin:window-state|filename': [],
  'plugin:window-state|save_window_state': ['flags'],
  'plugin:window-state|restore_state': ['label', 'flags'],
  'plugin:opener|open_url': ['url', 'with'],
  'plugin:notification|notify': ['options', 'onClick'],
  'plugin:notification|request_permission': [],
  'plugin:notification|is_permission_granted': [],
  'plugin:notification|launch_click': [],
  'plugin:updater|check': ['headers', 'timeout', 'proxy', 'target'],
  'plugin:updater|download': ['rid', 'onEvent', 'headers', 'timeout'],
  'plugin:updater|install': ['updateRid', 'bytesRid', 'restartAfterInstall'],
  'plugin:updater|download_and_install':
      ['rid', 'onEvent', 'headers', 'timeout', 'restartAfterInstall'],
  'plugin:resources|close': ['rid'],
  'plugin:app|name': [],
  'plugin:app|version': [],
  'plugin:app|runtime_version': [],
  'plugin:app|identifier': [],
  'plugin:app|bundle_type': [],
  'plugin:app|supports_multiple_windows': [],
  'plugin:window|title': ['label'],
  'plugin:window|inner_size': ['label'],
  'plugin:window|outer_size': ['label'],
  'plugin:window|inner_position': ['label'],
  'plugin:window|outer_position': ['label'],
  'plugin:window|scale_factor': ['label'],
  'plugin:window|is_maximized': ['label'],
  'plugin:window|is_minimized': ['label'],
  'plugin:window|is_visible': ['label'],
  'plugin:window|is_focused': ['label'],
  'plugin:window|is_decorated': ['label'],
  'plugin:window|is_fullscreen': ['label'],
  'plugin:window|is_resizable': ['label'],
  'plugin:window|is_maximizable': ['label'],
  'plugin:window|is_minimizable': ['label'],
  'plugin:window|is_closable': ['label'],
  'plugin:window|is_enabled': ['label'],
  'plugin:window|is_always_on_top': ['label'],
  'plugin:window|available_monitors': ['label'],
  'plugin:window|current_monitor': ['label'],
  'plugin:window|primary_monitor': ['label'],
  'plugin:window|monitor_from_point': ['label', 'x', 'y'],
  'plugin:window|internal_toggle_maximize': ['label'],
  'plugin:window|get_all_windows': [],
  'plugin:webview|get_all_webviews': [],
  'plugin:webview|webview_size': ['label'],
  'plugin:webview|webview_position': ['label'],
  'plugin:path|normalize': ['path'],
  'plugin:path|dirname': ['path'],
  'plugin:path|extname': ['path'],
  'plugin:path|is_absolute': ['path'],
  'plugin:path|basename': ['path', 'ext'],
  'plugin:path|join': ['paths'],
  'plugin:path|resolve': ['paths'],
  'plugin:path|resolve_directory': ['directory', 'path'],
  // Start at login.
  'plugin:login-start|set_enabled': ['enabled'],
  'plugin:login-start|is_enabled': [],
  // The unread badge and the attention request: the web app's pages in `main` only.
  'plugin:attention|set_badge_count': ['count'],
  'plugin:attention|request_attention': [],
});

function deepFreeze(table) {
  for (const keys of Object.values(table)) Object.freeze(keys);
  return Object.freeze(table);
}

/** A failed call: the shell's error text, unchanged, as the message. */
export class OmbrelError extends Error {
  /**
   * @param {string} message
   * @param {string | null} command
   * @param {boolean} notDesktop
   */
  constructor(message, command = null, notDesktop = false) {
    super(message);
    this.name = 'OmbrelError';
    this.command = command;
    this.notDesktop = notDesktop;
  }
}

function bridge() {
  const g = globalThis;
  const o = g.__OMBREL__;
  if (g.isOmbrelDesktop !== true || !o || typeof o.call !== 'function') return null;
  return o;
}

/** True inside Ombrel desktop's window; false in a browser. */
export function isDesktop() {
  return bridge() !== null;
}

function errorText(reason) {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  try {
    return JSON.stringify(reason) ?? String(reason);
  } catch {
    return String(reason);
  }
}

// Calls `command` with `values` given in the order of its keys; undefined values are left out,
// so the shell applies its own defaults.
async function invoke(command, ...values) {
  const keys = shellCommands[command];
  if (keys === undefined) throw new OmbrelError(`unknown command ${command}`, command);
  const o = bridge();
  if (o === null) throw new OmbrelError(NOT_DESKTOP, command, true);
  const args = {};
  keys.forEach((key, i) => {
    if (values[i] !== undefined) args[key] = values[i];
  });
  try {
    return await o.call(command, args);
  } catch (reason) {
    throw new OmbrelError(errorText(reason), command);
  }
}

function notDesktop(command) {
  return new OmbrelError(NOT_DESKTOP, command, true);
}

// ---- session token ----

export const session = Object.freeze({
  /** The stored token, or null when none is stored. */
  get: () => invoke('session_get'),
  /** Stores `token` (at most 4096 UTF-8 bytes). */
  set: (token) => invoke('session_set', token).then(() => undefined),
  /** Deletes the token; succeeds when none is stored. */
  clear: () => invoke('session_clear').then(() => undefined),
});

/** Ends Ombrel desktop (exit code 0). The answer may not arrive. */
export function quit() {
  return invoke('app_quit').then(() => undefined);
}

// ---- events ----

const ANY = Object.freeze({kind: 'Any'});

async function listen(event, handler) {
  const o = bridge();
  if (o === null || typeof o.register !== 'function') throw notDesktop('plugin:event|listen');
  const id = o.register((data) => handler(data), false);
  let eventId;
  try {
    eventId = await invoke('plugin:event|listen', event, ANY, id);
  } catch (e) {
    o.unregister(id);
    throw e;
  }
  let done = false;
  return async () => {
    if (done) return;
    done = true;
    o.unregister(id);
    await invoke('plugin:event|unlisten', event, eventId);
  };
}

async function once(event, handler) {
  let unlisten = null;
  let fired = false;
  unlisten = await listen(event, (data) => {
    if (fired) return;
    fired = true;
    if (unlisten !== null) unlisten().catch(() => {});
    handler(data);
  });
  if (fired) await unlisten();
  return unlisten;
}

export const events = Object.freeze({
  listen,
  once,
  emit: (event, payload) => invoke('plugin:event|emit', event, payload).then(() => undefined),
  emitTo: (label, event, payload) =>
      invoke('plugin:event|emit_to', label, event, payload).then(() => undefined),
});

// ---- deep links ----

export const deepLinks = Object.freeze({
  /** The link of the start, or the last one handed over; null before any. */
  current: () => invoke('plugin:deep-link|get_current'),
  /** Calls `handler` with the URLs of every link announced from now on. */
  onOpen: (handler) => listen('deep-link://new-url', (e) => handler(e.payload)),
});

// ---- window geometry ----

/** Bit of each aspect of the window's state the shell saves and restores. */
export const StateFlags = Object.freeze({
  size: 0x01,
  position: 0x02,
  maximized: 0x04,
  visible: 0x08,
  decorations: 0x10,
  fullscreen: 0x20,
});

function stateBits(flags) {
  if (flags === undefined || flags === 'all') return 0x3f;
  let bits = 0;
  for (const name of flags) {
    const bit = StateFlags[name];
    if (bit === undefined) throw new OmbrelError(`unknown window state flag ${String(name)}`);
    bits |= bit;
  }
  return bits;
}

export const windowState = Object.freeze({
  /** The state file's name (".window-state.json"). */
  fileName: () => invoke('plugin:window-state|filename'),
  /** Writes the state of every window now, for the aspects given (default: all). */
  save: async (flags) => {
    const bits = stateBits(flags);
    await invoke('plugin:window-state|save_window_state', bits);
  },
  /** Puts the saved state back on window `label` (default "main"). */
  restore: async (label = 'main', flags) => {
    const bits = stateBits(flags);
    await invoke('plugin:window-state|restore_state', label, bits);
  },
});

// ---- opening links and notifications ----

/** Opens `url` in the system's handler (http, https, mailto and tel only). */
export function openUrl(url) {
  return invoke('plugin:opener|open_url', url).then(() => undefined);
}

// A click on the notification comes back once, on a channel of this page (a reloaded page
// hears nothing); the callback gets the texts this page gave, never the server's.
function clickChannel(request, onClick) {
  const o = bridge();
  if (typeof onClick !== 'function' || o === null || typeof o.Channel !== 'function') {
    return undefined;
  }
  const clicked = Object.freeze({
    tag: request.tag == null ? '' : String(request.tag),
    title: request.title == null ? 'Ombrel' : String(request.title),
  });
  let done = false;
  return new o.Channel((message) => {
    if (done || !message || message.type !== 'click') return;
    done = true;
    onClick(clicked);
  });
}

export const notifications = Object.freeze({
  /** Shows a notification; resolves once the shell took it, not when it was shown. */
  notify: (options) => {
    const request = typeof options === 'string' ? {title: options} : {...options};
    const onClick = request.onClick;
    delete request.onClick;
    return invoke('plugin:notification|notify', request, clickChannel(request, onClick))
        .then(() => undefined);
  },
  requestPermission: () => invoke('plugin:notification|request_permission'),
  isPermissionGranted: () => invoke('plugin:notification|is_permission_granted'),
  /**
   * Windows: the notification of an earlier run whose click started this one ({tag, title}),
   * for the first page that asks; null after that and for any other start.
   */
  launchClick: () => invoke('plugin:notification|launch_click'),
});

// ---- updates ----

function progressChannel(onProgress) {
  const o = bridge();
  if (o === null || typeof o.Channel !== 'function') return null;
  return new o.Channel((event) => {
    if (onProgress) onProgress(event);
  });
}

class DownloadedUpdate {
  #rid;
  constructor(rid) {
    this.#rid = rid;
  }
  get rid() {
    return this.#rid;
  }
}

class Update {
  #rid;
  constructor(metadata) {
    this.#rid = metadata.rid;
    this.currentVersion = metadata.currentVersion;
    this.version = metadata.version;
    this.date = metadata.date ?? null;
    this.notes = metadata.body ?? null;
    this.rawJson = metadata.rawJson;
    Object.freeze(this);
  }

  get rid() {
    return this.#rid;
  }

  async download(onProgress, options = {}) {
    const channel = progressChannel(onProgress);
    if (channel === null) throw notDesktop('plugin:updater|download');
    const rid = await invoke(
        'plugin:updater|download', this.#rid, channel, headerPairs(options.headers),
        options.timeout);
    return new DownloadedUpdate(rid);
  }

  async install(downloaded, options = {}) {
    await invoke(
        'plugin:updater|install', this.#rid, downloaded.rid, options.restartAfterInstall);
  }

  async downloadAndInstall(onProgress, options = {}) {
    const channel = progressChannel(onProgress);
    if (channel === null) throw notDesktop('plugin:updater|download_and_install');
    await invoke(
        'plugin:updater|download_and_install', this.#rid, channel, headerPairs(options.headers),
        options.timeout, options.restartAfterInstall);
  }

  /** Lets the shell drop what it keeps for this update. */
  async close() {
    await invoke('plugin:resources|close', this.#rid);
  }
}

// The shell takes headers as [name, value] pairs.
function headerPairs(headers) {
  if (headers === undefined || headers === null) return undefined;
  if (Array.isArray(headers)) return headers.map(([n, v]) => [String(n), String(v)]);
  if (typeof headers.forEach === 'function' && !(headers.constructor === Object)) {
    const out = [];
    headers.forEach((v, n) => out.push([String(n), String(v)]));
    return out;
  }
  return Object.entries(headers).map(([n, v]) => [n, String(v)]);
}

export const updater = Object.freeze({
  /** Asks the update endpoint; an Update when a newer release exists, else null. */
  check: async (options = {}) => {
    const metadata = await invoke(
        'plugin:updater|check', headerPairs(options.headers), options.timeout, options.proxy,
        options.target);
    return metadata === null ? null : new Update(metadata);
  },
});

// ---- window, web view and application queries ----

const query = (name) => (label) => invoke(`plugin:window|${name}`, label);

export const windows = Object.freeze({
  title: query('title'),
  innerSize: query('inner_size'),
  outerSize: query('outer_size'),
  innerPosition: query('inner_position'),
  outerPosition: query('outer_position'),
  scaleFactor: query('scale_factor'),
  isMaximized: query('is_maximized'),
  isMinimized: query('is_minimized'),
  isVisible: query('is_visible'),
  isFocused: query('is_focused'),
  isDecorated: query('is_decorated'),
  isFullscreen: query('is_fullscreen'),
  isResizable: query('is_resizable'),
  isMaximizable: query('is_maximizable'),
  isMinimizable: query('is_minimizable'),
  isClosable: query('is_closable'),
  isEnabled: query('is_enabled'),
  isAlwaysOnTop: query('is_always_on_top'),
  availableMonitors: query('available_monitors'),
  currentMonitor: query('current_monitor'),
  primaryMonitor: query('primary_monitor'),
  monitorFromPoint: (x, y, label) => invoke('plugin:window|monitor_from_point', label, x, y),
  toggleMaximize: (label) =>
      invoke('plugin:window|internal_toggle_maximize', label).then(() => undefined),
  labels: () => invoke('plugin:window|get_all_windows'),
  webviews: () => invoke('plugin:webview|get_all_webviews'),
  webviewSize: (label) => invoke('plugin:webview|webview_size', label),
  webviewPosition: (label) => invoke('plugin:webview|webview_position', label),
  requestAttention: () => invoke('plugin:attention|request_attention').then(() => undefined),
});

export const app = Object.freeze({
  name: () => invoke('plugin:app|name'),
  version: () => invoke('plugin:app|version'),
  runtimeVersion: () => invoke('plugin:app|runtime_version'),
  identifier: () => invoke('plugin:app|identifier'),
  bundleType: () => invoke('plugin:app|bundle_type'),
  supportsMultipleWindows: () => invoke('plugin:app|supports_multiple_windows'),
  // Start at login: a start made so waits in the tray until the user opens the window.
  setStartAtLogin: (enabled) =>
      invoke('plugin:login-start|set_enabled', enabled).then(() => undefined),
  startsAtLogin: () => invoke('plugin:login-start|is_enabled'),
  setBadgeCount: (count) =>
      invoke('plugin:attention|set_badge_count', count).then(() => undefined),
});

export const paths = Object.freeze({
  normalize: (path) => invoke('plugin:path|normalize', path),
  dirname: (path) => invoke('plugin:path|dirname', path),
  extname: (path) => invoke('plugin:path|extname', path),
  isAbsolute: (path) => invoke('plugin:path|is_absolute', path),
  basename: (path, ext) => invoke('plugin:path|basename', path, ext),
  join: (...parts) => invoke('plugin:path|join', parts),
  resolve: (...parts) => invoke('plugin:path|resolve', parts),
  resolveDirectory: (directory, path) =>
      invoke('plugin:path|resolve_directory', directory, path),
});

// ---- an auth client's storage over the session slot ----

// The slot holds at most 1,280 UTF-16 units (the credential store's limit, on every system): a
// whole auth session (access token, user record) is two to three times that. What a client
// needs to sign in again after a restart is its refresh token, so only that goes to the slot,
// with the storage key it was written under; the rest of the session lives in memory for this
// run, and a restart hands the client an expired session it refreshes at once.
const SLOT_FORMAT = 1;

function slotRecord(text) {
  if (typeof text !== 'string') return null;
  try {
    const record = JSON.parse(text);
    if (record && record.v === SLOT_FORMAT && typeof record.k === 'string' &&
        typeof record.r === 'string') {
      return record;
    }
  } catch {}
  return null;
}

function refreshTokenOf(value) {
  try {
    const parsed = JSON.parse(value);
    const token = parsed && typeof parsed === 'object' ? parsed.refresh_token : undefined;
    return typeof token === 'string' && token !== '' ? token : null;
  } catch {
    return null;
  }
}

/**
 * A storage for an auth client (`auth.storage` of @supabase/supabase-js, or any client with
 * async getItem/setItem/removeItem) that keeps its session across restarts in the session slot.
 * @param {{slot?: {get(): Promise<string|null>, set(t: string): Promise<void>, clear(): Promise<void>}}} [options]
 */
export function authStorage(options = {}) {
  const slot = options.slot ?? session;
  const memory = new Map();
  // One slot call at a time, in the client's order: a sign-out right after a refresh must not
  // be overtaken by the refresh's write.
  let tail = Promise.resolve();
  const inOrder = (work) => {
    const run = tail.then(work);
    tail = run.catch(() => {});
    return run;
  };
  return Object.freeze({
    async getItem(key) {
      if (memory.has(key)) return memory.get(key);
      const record = await inOrder(() => slot.get().then(slotRecord));
      if (record === null || record.k !== key) return null;
      // Long expired (1 s after the epoch: a client may read 0 as "never expires"), so the
      // client refreshes it before it uses it.
      return JSON.stringify({
        access_token: '',
        token_type: 'bearer',
        expires_in: 0,
        expires_at: 1,
        refresh_token: record.r,
        user: null,
      });
    },
    async setItem(key, value) {
      const text = String(value);
      const token = refreshTokenOf(text);
      if (token !== null) {
        await inOrder(() => slot.set(JSON.stringify({v: SLOT_FORMAT, k: key, r: token})));
      }
      memory.set(key, text);
    },
    async removeItem(key) {
      memory.delete(key);
      await inOrder(async () => {
        const record = slotRecord(await slot.get());
        if (record !== null && record.k === key) await slot.clear();
      });
    },
  });
}
