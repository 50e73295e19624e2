// A stand-in of Ombrel desktop for the web app's own unit tests (`@ombrel/desktop/testing`):
// the real module runs against it, with no window and no system behind it.
import type {DownloadEvent, NotificationSound} from './ombrel-desktop.js';

export interface StandInOptions {
  /** The session slot's text at the start (default none). */
  session?: string | null;
  /** What `app.version()` answers (default "0.0.0"). */
  version?: string;
  /** Whether the program starts at login at the start (default false). */
  startAtLogin?: boolean;
  /** The link the program was started with. */
  deepLink?: string[] | null;
  /** The notification whose click started the program (Windows), for launchClick(). */
  launchClick?: {tag: string; title: string} | null;
}

export interface RecordedNotification {
  title?: string;
  body?: string;
  sound?: NotificationSound;
  tag?: string;
  /** The page's `Notification` object, when made with `new Notification`. */
  target?: EventTarget & {onclick: ((e: Event) => void) | null};
}

export interface ScriptedUpdate {
  version: string;
  date?: string | null;
  notes?: string | null;
  /** What a download streams, in order (default: Started, one Progress, Finished). */
  events?: DownloadEvent[];
  /** Size in bytes for the default events (default 1024). */
  size?: number;
}

export interface StandIn {
  /** Every call the page made, as [command, args], in order. */
  readonly calls: [string, Record<string, unknown>][];
  /**
   * The session slot's text, or null. Holds at most 1,280 UTF-16 units (and 4,096 UTF-8
   * bytes), refused with the shell's texts as on every system.
   */
  sessionValue: string | null;
  readonly notifications: RecordedNotification[];
  /** Every badge count set, in order; `badgeCount` is the last (0 when none was set). */
  readonly badgeCounts: number[];
  readonly badgeCount: number;
  readonly attentionRequests: number;
  startAtLogin: boolean;
  version: string;
  /** Versions installed through the updater, in order. */
  readonly installed: string[];
  /** Addresses handed to `openUrl`. */
  readonly opened: string[];
  deepLink: string[] | null;

  /** The next call of `command` fails with `text`, as the shell's error text. */
  failNext(command: string, text: string): void;
  /** Offers an update to the following checks. */
  offerUpdate(update: ScriptedUpdate): void;
  withdrawUpdate(): void;
  /** Sends `event` to the page's listeners. */
  emit(event: string, payload?: unknown): void;
  /** Announces a link of the ombrel scheme, as a second start does. */
  openDeepLink(url: string): void;
  /** The user clicks the newest notification with `tag` (or the newest); false if none. */
  /** What notifications.launchClick() answers next (then null). */
  launchClick: {tag: string; title: string} | null;
  clickNotification(tag?: string): boolean;
  /** Puts the stand-in's bridge and `Notification` on `scope` (default globalThis). */
  install(scope?: object): StandIn;
  /** Puts back what `install` replaced. */
  uninstall(): void;
}

export declare function createStandIn(options?: StandInOptions): StandIn;
/** `createStandIn(options).install()`. */
export declare function installStandIn(options?: StandInOptions): StandIn;
