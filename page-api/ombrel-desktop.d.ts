// Declarations of ombrel-desktop.js, the typed page API of Ombrel desktop.

/** The running Ombrel desktop's version, asked from the program (as `app.version()`). */
export declare function version(): Promise<string>;

/** Command key → the argument keys this module sends, in order. */
export declare const shellCommands: Readonly<Record<string, readonly string[]>>;

/** Every failure: `message` is the shell's error text, unchanged. */
export declare class OmbrelError extends Error {
  constructor(message: string, command?: string | null, notDesktop?: boolean);
  readonly name: 'OmbrelError';
  /** The command that failed ("session_set", "plugin:updater|check", ...), if any. */
  readonly command: string | null;
  /** True when the page does not run inside Ombrel desktop. */
  readonly notDesktop: boolean;
}

/** True inside Ombrel desktop's window; false in a browser. */
export declare function isDesktop(): boolean;

export declare const session: {
  /** The stored token, or null when none is stored. */
  get(): Promise<string | null>;
  /** Stores `token` (at most 4096 UTF-8 bytes, 1280 UTF-16 code units). */
  set(token: string): Promise<void>;
  /** Deletes the token; succeeds when none is stored. */
  clear(): Promise<void>;
};

/** Ends Ombrel desktop with exit code 0. The answer may not arrive. */
export declare function quit(): Promise<void>;

// ---- events ----

/** The events the shell itself sends, with their payloads. */
export interface ShellEvents {
  /** A link of the `ombrel:` scheme arrived: an array of one URL. */
  'deep-link://new-url': string[];
}

export interface ShellEvent<T> {
  event: string;
  /** The listener's id. */
  id: number;
  payload: T;
}

/** Stops listening. */
export type Unlisten = () => Promise<void>;

/** JSON values a page may send as an event payload. */
export type JsonValue = string | number | boolean | null | JsonValue[] | {[key: string]: JsonValue};

export declare const events: {
  listen<E extends keyof ShellEvents>(
      event: E, handler: (event: ShellEvent<ShellEvents[E]>) => void): Promise<Unlisten>;
  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten>;
  once<E extends keyof ShellEvents>(
      event: E, handler: (event: ShellEvent<ShellEvents[E]>) => void): Promise<Unlisten>;
  once<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<Unlisten>;
  /** To every listener of every window. */
  emit(event: string, payload?: JsonValue): Promise<void>;
  /** To the listeners of the window or web view `label`. */
  emitTo(label: string, event: string, payload?: JsonValue): Promise<void>;
};

export declare const deepLinks: {
  /** The link of the start, or the last one handed over; null before any. */
  current(): Promise<string[] | null>;
  /** Calls `handler` with the URLs of every link announced from now on. */
  onOpen(handler: (urls: string[]) => void): Promise<Unlisten>;
};

// ---- window geometry ----

/** An aspect of a window's state the shell saves and restores. */
export type StateFlag = 'size' | 'position' | 'maximized' | 'visible' | 'decorations' | 'fullscreen';
/** Some aspects, or 'all' of them. */
export type StateFlagSet = readonly StateFlag[] | ReadonlySet<StateFlag> | 'all';

/** The bit of each aspect on the wire. */
export declare const StateFlags: Readonly<Record<StateFlag, number>>;

export declare const windowState: {
  /** The state file's name (".window-state.json"). */
  fileName(): Promise<string>;
  /** Writes the state of every window now (default: all aspects). */
  save(flags?: StateFlagSet): Promise<void>;
  /** Puts the saved state back on window `label` (default "main"; default: all aspects). */
  restore(label?: string, flags?: StateFlagSet): Promise<void>;
};

// ---- opening links and notifications ----

/** Opens `url` in the system's handler; only http, https, mailto and tel URLs are allowed. */
export declare function openUrl(url: string): Promise<void>;

export type NotificationSound =
    'Default' | 'IM' | 'Mail' | 'Reminder' | 'SMS' | 'Alarm' | `Alarm${2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10}` |
    'Call' | `Call${2 | 3 | 4 | 5 | 6 | 7 | 8 | 9 | 10}`;

export interface NotificationOptions {
  /** Default: the product name, "Ombrel". */
  title?: string;
  body?: string;
  /** Accepted; not shown. */
  icon?: string;
  /** Absent: silent. */
  sound?: NotificationSound;
  /** A later notification with the same tag takes this one's place on the screen. */
  tag?: string;
  /**
   * Called once when the user clicks the notification, after the window has come up; only in
   * the page that made it (not after a reload).
   */
  onClick?: (notification: ClickedNotification) => void;
}

/** The notification a click was on: the texts the page gave it. */
export interface ClickedNotification {
  readonly tag: string;
  readonly title: string;
}

export declare const notifications: {
  /** Shows a notification; resolves once the shell took it, not when it was shown. */
  notify(options: NotificationOptions | string): Promise<void>;
  requestPermission(): Promise<'granted' | 'denied' | 'default'>;
  isPermissionGranted(): Promise<boolean>;
  /**
   * Windows: the notification of an earlier run whose click started this one, for the first
   * page that asks; null after that and for any other start (Linux: always null).
   */
  launchClick(): Promise<ClickedNotification | null>;
};

// ---- updates ----

/** Extra request headers: pairs, a record, or a Headers/Map. */
export type HeaderInit =
    readonly (readonly [string, string])[] | Record<string, string> |
    {forEach(fn: (value: string, name: string) => void): void};

export interface CheckOptions {
  headers?: HeaderInit;
  /** Milliseconds. */
  timeout?: number;
  /** Proxy URL for the request. */
  proxy?: string;
  /** Platform key to look up instead of the shell's own ("windows-x86_64-msi", ...). */
  target?: string;
}

export interface DownloadOptions {
  headers?: HeaderInit;
  /** Milliseconds. */
  timeout?: number;
}

export interface InstallOptions {
  /** Start the program again after installing (default true). */
  restartAfterInstall?: boolean;
}

/** One progress message of a download, in the order the shell sent them. */
export type DownloadEvent =
    {event: 'Started'; data: {contentLength: number | null}} |
    {event: 'Progress'; data: {chunkLength: number}} |
    {event: 'Finished'};

/** A verified download, ready to install. */
export interface DownloadedUpdate {
  readonly rid: number;
}

/** A newer release the update endpoint offers. */
export interface Update {
  readonly rid: number;
  /** The running version, as `version()` answers it. */
  readonly currentVersion: string;
  readonly version: string;
  /** RFC 3339, or null. */
  readonly date: string | null;
  readonly notes: string | null;
  /** The endpoint's whole answer. */
  readonly rawJson: unknown;
  /** Downloads and verifies the release; `onProgress` gets each progress message. */
  download(onProgress?: (event: DownloadEvent) => void, options?: DownloadOptions):
      Promise<DownloadedUpdate>;
  /** Starts the installer; on success the program ends and this never resolves. */
  install(downloaded: DownloadedUpdate, options?: InstallOptions): Promise<void>;
  downloadAndInstall(
      onProgress?: (event: DownloadEvent) => void,
      options?: DownloadOptions & InstallOptions): Promise<void>;
  /** Lets the shell drop what it keeps for this update. */
  close(): Promise<void>;
}

export declare const updater: {
  /** An Update when a newer release exists, else null. */
  check(options?: CheckOptions): Promise<Update | null>;
};

// ---- window, web view and application queries ----

/** Physical pixels. */
export interface Size {
  width: number;
  height: number;
}
/** Physical pixels. */
export interface Position {
  x: number;
  y: number;
}
export interface Monitor {
  name: string;
  position: Position;
  size: Size;
  scaleFactor: number;
}
export interface WebviewInfo {
  label: string;
  windowLabel: string;
}

/** Each query takes an optional window label (default: the calling window). */
export declare const windows: {
  title(label?: string): Promise<string>;
  innerSize(label?: string): Promise<Size>;
  outerSize(label?: string): Promise<Size>;
  innerPosition(label?: string): Promise<Position>;
  outerPosition(label?: string): Promise<Position>;
  scaleFactor(label?: string): Promise<number>;
  isMaximized(label?: string): Promise<boolean>;
  isMinimized(label?: string): Promise<boolean>;
  isVisible(label?: string): Promise<boolean>;
  isFocused(label?: string): Promise<boolean>;
  isDecorated(label?: string): Promise<boolean>;
  isFullscreen(label?: string): Promise<boolean>;
  isResizable(label?: string): Promise<boolean>;
  isMaximizable(label?: string): Promise<boolean>;
  isMinimizable(label?: string): Promise<boolean>;
  isClosable(label?: string): Promise<boolean>;
  isEnabled(label?: string): Promise<boolean>;
  isAlwaysOnTop(label?: string): Promise<boolean>;
  availableMonitors(label?: string): Promise<Monitor[]>;
  currentMonitor(label?: string): Promise<Monitor | null>;
  primaryMonitor(label?: string): Promise<Monitor | null>;
  monitorFromPoint(x: number, y: number, label?: string): Promise<Monitor | null>;
  /** Maximizes or restores the window (nothing when it cannot be resized). */
  toggleMaximize(label?: string): Promise<void>;
  /** Labels of every window. */
  labels(): Promise<string[]>;
  webviews(): Promise<WebviewInfo[]>;
  webviewSize(label?: string): Promise<Size>;
  webviewPosition(label?: string): Promise<Position>;
  /**
   * Asks the user to look at the main window until it takes the focus: the task-bar button
   * flashes (Windows), the urgency hint is set (Linux on X11; nothing on Wayland). Nothing for
   * a focused window or one closed to the tray. The web app's pages only.
   */
  requestAttention(): Promise<void>;
};

export type BundleType = 'unknown' | 'deb' | 'rpm' | 'appimage' | 'msi' | 'nsis';

export declare const app: {
  name(): Promise<string>;
  version(): Promise<string>;
  runtimeVersion(): Promise<string>;
  identifier(): Promise<string>;
  bundleType(): Promise<BundleType>;
  supportsMultipleWindows(): Promise<boolean>;
  /**
   * Starts Ombrel desktop when the user logs in (true) or no more (false). Such a start stays in
   * the tray: the window and the web app load, but show only once the user opens them. Windows:
   * a value under the user's Run key; Linux: an entry in ~/.config/autostart made from the
   * package's own, so a copy not installed from the package is refused with the reason.
   */
  setStartAtLogin(enabled: boolean): Promise<void>;
  /** Whether the user's login starts this program (an entry turned off counts as off). */
  startsAtLogin(): Promise<boolean>;
  /**
   * The unread count outside the window (0 clears): the task-bar overlay (Windows, drawn up to
   * "99+"), the launcher's count (Linux docks), and the tray tooltip. A whole number from 0 to
   * 1,000,000; anything else is refused. The web app's pages only.
   */
  setBadgeCount(count: number): Promise<void>;
};

export type UserFolder = 'audio' | 'cache' | 'config' | 'data' | 'desktop' | 'document' |
    'download' | 'home' | 'picture' | 'public' | 'temp' | 'template' | 'video';

/** Path texts by the rules of the shell's system; nothing is read from disk. */
export declare const paths: {
  normalize(path: string): Promise<string>;
  dirname(path: string): Promise<string>;
  extname(path: string): Promise<string>;
  isAbsolute(path: string): Promise<boolean>;
  basename(path: string, ext?: string): Promise<string>;
  join(...parts: string[]): Promise<string>;
  /** Against the program's working directory. */
  resolve(...parts: string[]): Promise<string>;
  resolveDirectory(directory: UserFolder, path?: string): Promise<string>;
};

// ---- an auth client's storage over the session slot ----

/** The session slot as `authStorage` uses it (`session` by default). */
export interface SessionSlot {
  get(): Promise<string | null>;
  set(token: string): Promise<void>;
  clear(): Promise<void>;
}

/** Async web-storage shape an auth client takes (`auth.storage` of @supabase/supabase-js). */
export interface AuthStorage {
  getItem(key: string): Promise<string | null>;
  setItem(key: string, value: string): Promise<void>;
  removeItem(key: string): Promise<void>;
}

/**
 * Keeps an auth client's session across restarts within the slot's 1,280 UTF-16 units: only
 * the refresh token (and the key it was stored under) goes to the slot; after a restart the
 * client gets an expired session back and refreshes it. Other keys live in memory.
 */
export declare function authStorage(options?: {slot?: SessionSlot}): AuthStorage;
