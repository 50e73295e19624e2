// A web app written against the page API: the type check runs over it with every function.
import {
  OmbrelError, StateFlags, app, deepLinks, events, isDesktop, notifications, openUrl, paths,
  quit, session, shellCommands, updater, version, windowState, windows,
  type ClickedNotification, type DownloadEvent, type Monitor, type ShellEvent, type StateFlag,
  type Update,
} from '../ombrel-desktop.js';

function show(text: string): void {
  console.log(text);
}

export async function signIn(token: string): Promise<string | null> {
  if (!isDesktop()) return null;
  await session.set(token);
  const stored: string | null = await session.get();
  await session.clear();
  return stored;
}

export async function listenAll(): Promise<void> {
  const stop = await events.listen('deep-link://new-url', (e) => {
    const urls: string[] = e.payload;
    show(urls[0] ?? '');
  });
  await stop();
  await events.once<{text: string}>('chat://typing', (e: ShellEvent<{text: string}>) => {
    show(e.payload.text);
  });
  await events.emit('chat://typing', {text: 'hi'});
  await events.emitTo('main', 'chat://typing', {text: 'hi'});
  const unlisten = await deepLinks.onOpen((urls) => show(urls.join(',')));
  await unlisten();
  const current: string[] | null = await deepLinks.current();
  show(String(current));
}

export async function geometry(): Promise<void> {
  const file: string = await windowState.fileName();
  const flags: StateFlag[] = ['size', 'position'];
  await windowState.save(flags);
  await windowState.save('all');
  await windowState.restore('main', new Set<StateFlag>(['maximized']));
  await windowState.restore();
  show(file + StateFlags.fullscreen);
}

export async function links(): Promise<void> {
  await openUrl('https://ombrel.app/help');
  await notifications.notify({title: 'Ombrel', body: 'New message', sound: 'Call3'});
  await notifications.notify('Title only');
  await notifications.notify({
    title: 'Ann',
    tag: 'chat-42',
    onClick: (n) => console.log('open chat', n.tag, n.title),
  });
  const started: ClickedNotification | null = await notifications.launchClick();
  if (started) console.log('started by a click on', started.tag);
  const permission: 'granted' | 'denied' | 'default' = await notifications.requestPermission();
  const granted: boolean = await notifications.isPermissionGranted();
  show(permission + granted);
}

export async function update(): Promise<void> {
  const found: Update | null = await updater.check({timeout: 30000, headers: {'X-Channel': 'beta'}});
  if (found === null) return;
  show(`${found.currentVersion} → ${found.version} (${found.date ?? '?'}): ${found.notes ?? ''}`);
  let received = 0;
  const onProgress = (e: DownloadEvent): void => {
    if (e.event === 'Started') show(String(e.data.contentLength));
    else if (e.event === 'Progress') received += e.data.chunkLength;
  };
  try {
    const downloaded = await found.download(onProgress, {timeout: 60000});
    await found.install(downloaded, {restartAfterInstall: true});
  } catch (e) {
    if (e instanceof OmbrelError) show(`${e.command}: ${e.message}`);
    await found.close();
  }
  await found.downloadAndInstall(onProgress, {headers: [['Accept', 'application/octet-stream']]});
  await updater.check({proxy: 'http://127.0.0.1:3128', target: 'windows-x86_64-msi'});
}

export async function queries(): Promise<void> {
  const size = await windows.innerSize();
  const outer = await windows.outerSize('main');
  const at = await windows.innerPosition();
  const outerAt = await windows.outerPosition();
  const flags: boolean[] = await Promise.all([
    windows.isMaximized(), windows.isMinimized(), windows.isVisible(), windows.isFocused(),
    windows.isDecorated(), windows.isFullscreen(), windows.isResizable(),
    windows.isMaximizable(), windows.isMinimizable(), windows.isClosable(), windows.isEnabled(),
    windows.isAlwaysOnTop(),
  ]);
  const monitors: Monitor[] = await windows.availableMonitors();
  const current: Monitor | null = await windows.currentMonitor();
  const primary = await windows.primaryMonitor();
  const under = await windows.monitorFromPoint(at.x, at.y);
  await windows.toggleMaximize();
  const labels: string[] = await windows.labels();
  const views = await windows.webviews();
  const viewSize = await windows.webviewSize();
  const viewAt = await windows.webviewPosition();
  const title: string = await windows.title();
  const scale: number = await windows.scaleFactor();
  const unread: void = await app.setBadgeCount(3);
  await windows.requestAttention();
  show([size.width, outer.height, outerAt.x, flags.length, monitors.length, current?.name,
        primary?.scaleFactor, under?.size.width, labels, views[0]?.windowLabel, viewSize.width,
        viewAt.y, title, scale, unread].join());
}

export async function about(): Promise<void> {
  const values: string[] = await Promise.all([
    app.name(), app.version(), app.runtimeVersion(), app.identifier(), app.bundleType(),
    version(),
  ]);
  const multiple: boolean = await app.supportsMultipleWindows();
  await app.setStartAtLogin(true);
  const atLogin: boolean = await app.startsAtLogin();
  show(`starts at login: ${atLogin}`);
  show(values.join() + multiple + Object.keys(shellCommands).length);
  const parts: string[] = await Promise.all([
    paths.normalize('a/../b'), paths.dirname('/a/b'), paths.extname('a.txt'),
    paths.basename('/a/b.txt', '.txt'), paths.join('a', 'b'), paths.resolve('a'),
    paths.resolveDirectory('download', 'x.zip'),
  ]);
  const absolute: boolean = await paths.isAbsolute('/a');
  show(parts.join() + absolute);
  await quit();
}
