// The module against a fake bridge: what each function sends, what it gives back, its errors,
// and a page outside the shell.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {afterEach, beforeEach, describe, test} from 'node:test';

import * as ombrel from '../ombrel-desktop.js';

const {OmbrelError} = ombrel;

// A bridge that records calls and answers from `answers` (command → value or function).
function fakeBridge(answers = {}) {
  const calls = [];
  const handlers = new Map();
  let nextId = 1;
  const register = (fn) => {
    const id = nextId++;
    handlers.set(id, fn);
    return id;
  };
  class Channel {
    constructor(onmessage) {
      this.onmessage = onmessage;
      this.id = register((m) => this.onmessage(m.message));
    }
    toOmbrelPayload() {
      return '__CHANNEL__:' + this.id;
    }
  }
  return {
    calls,
    handlers,
    o: {
      call(cmd, args = {}) {
        calls.push([cmd, JSON.parse(JSON.stringify(args, (k, v) =>
            v && typeof v.toOmbrelPayload === 'function' ? v.toOmbrelPayload() : v))]);
        const answer = answers[cmd];
        try {
          const value = typeof answer === 'function' ? answer(args) : answer;
          return Promise.resolve(value === undefined ? null : value);
        } catch (reason) {
          return Promise.reject(reason);
        }
      },
      register,
      unregister: (id) => handlers.delete(id),
      Channel,
    },
  };
}

function install(fake) {
  globalThis.isOmbrelDesktop = true;
  globalThis.__OMBREL__ = fake.o;
}

afterEach(() => {
  delete globalThis.isOmbrelDesktop;
  delete globalThis.__OMBREL__;
});

describe('outside the shell', () => {
  const calls = [
    () => ombrel.session.get(),
    () => ombrel.session.set('t'),
    () => ombrel.quit(),
    () => ombrel.events.listen('x', () => {}),
    () => ombrel.events.emit('x', 1),
    () => ombrel.deepLinks.current(),
    () => ombrel.windowState.save(),
    () => ombrel.openUrl('https://example.com/'),
    () => ombrel.notifications.notify('hi'),
    () => ombrel.updater.check(),
    () => ombrel.windows.innerSize(),
    () => ombrel.app.version(),
    () => ombrel.version(),
    () => ombrel.paths.join('a', 'b'),
  ];

  test('isDesktop is false and every call rejects with the not-desktop error', async () => {
    assert.equal(ombrel.isDesktop(), false);
    for (const call of calls) {
      await assert.rejects(call(), (e) => {
        assert.ok(e instanceof OmbrelError);
        assert.equal(e.message, 'not running inside Ombrel desktop');
        assert.equal(e.notDesktop, true);
        return true;
      });
    }
  });

  test('a page that only set the flag, or only the global, is not the shell', () => {
    globalThis.isOmbrelDesktop = true;
    assert.equal(ombrel.isDesktop(), false);
    delete globalThis.isOmbrelDesktop;
    globalThis.__OMBREL__ = fakeBridge().o;
    assert.equal(ombrel.isDesktop(), false);
  });
});

describe('inside the shell', () => {
  let fake;
  beforeEach(() => {
    fake = fakeBridge({
      session_get: 'tok',
      'plugin:window-state|filename': '.window-state.json',
      'plugin:event|listen': 7,
      'plugin:window|inner_size': {width: 10, height: 20},
    });
    install(fake);
  });

  test('each function sends its command with the arguments the shell reads', async () => {
    const cases = [
      [() => ombrel.session.get(), 'session_get', {}],
      [() => ombrel.session.set(''), 'session_set', {token: ''}],
      [() => ombrel.session.clear(), 'session_clear', {}],
      [() => ombrel.quit(), 'app_quit', {}],
      [() => ombrel.events.emit('chat://x', {a: 1}), 'plugin:event|emit',
       {event: 'chat://x', payload: {a: 1}}],
      [() => ombrel.events.emitTo('main', 'chat://x'), 'plugin:event|emit_to',
       {target: 'main', event: 'chat://x'}],
      [() => ombrel.deepLinks.current(), 'plugin:deep-link|get_current', {}],
      [() => ombrel.windowState.fileName(), 'plugin:window-state|filename', {}],
      [() => ombrel.windowState.save(), 'plugin:window-state|save_window_state', {flags: 63}],
      [() => ombrel.windowState.save(['size', 'fullscreen']),
       'plugin:window-state|save_window_state', {flags: 33}],
      [() => ombrel.windowState.restore(), 'plugin:window-state|restore_state',
       {label: 'main', flags: 63}],
      [() => ombrel.windowState.restore('main', new Set(['position', 'maximized'])),
       'plugin:window-state|restore_state', {label: 'main', flags: 6}],
      [() => ombrel.openUrl('mailto:a@b.c'), 'plugin:opener|open_url', {url: 'mailto:a@b.c'}],
      [() => ombrel.notifications.notify('Hi'), 'plugin:notification|notify',
       {options: {title: 'Hi'}}],
      [() => ombrel.notifications.notify({body: 'b', sound: 'Default'}),
       'plugin:notification|notify', {options: {body: 'b', sound: 'Default'}}],
      [() => ombrel.notifications.requestPermission(), 'plugin:notification|request_permission',
       {}],
      [() => ombrel.notifications.isPermissionGranted(),
       'plugin:notification|is_permission_granted', {}],
      [() => ombrel.notifications.launchClick(), 'plugin:notification|launch_click', {}],
      [() => ombrel.updater.check({headers: {Accept: 'a/b'}, timeout: 5, target: 't'}),
       'plugin:updater|check', {headers: [['Accept', 'a/b']], timeout: 5, target: 't'}],
      [() => ombrel.updater.check({headers: new Map([['X', 1]]), proxy: 'http://p:1'}),
       'plugin:updater|check', {headers: [['X', '1']], proxy: 'http://p:1'}],
      [() => ombrel.windows.innerSize(), 'plugin:window|inner_size', {}],
      [() => ombrel.windows.isFocused('main'), 'plugin:window|is_focused', {label: 'main'}],
      [() => ombrel.windows.monitorFromPoint(3, 4), 'plugin:window|monitor_from_point',
       {x: 3, y: 4}],
      [() => ombrel.windows.toggleMaximize(), 'plugin:window|internal_toggle_maximize', {}],
      [() => ombrel.windows.labels(), 'plugin:window|get_all_windows', {}],
      [() => ombrel.windows.webviews(), 'plugin:webview|get_all_webviews', {}],
      [() => ombrel.windows.webviewPosition(), 'plugin:webview|webview_position', {}],
      [() => ombrel.app.bundleType(), 'plugin:app|bundle_type', {}],
      [() => ombrel.app.runtimeVersion(), 'plugin:app|runtime_version', {}],
      [() => ombrel.app.setBadgeCount(3), 'plugin:attention|set_badge_count', {count: 3}],
      [() => ombrel.app.setBadgeCount(0), 'plugin:attention|set_badge_count', {count: 0}],
      [() => ombrel.windows.requestAttention(), 'plugin:attention|request_attention', {}],
      [() => ombrel.paths.basename('/a/b.txt', '.txt'), 'plugin:path|basename',
       {path: '/a/b.txt', ext: '.txt'}],
      [() => ombrel.paths.join('a', 'b'), 'plugin:path|join', {paths: ['a', 'b']}],
      [() => ombrel.paths.resolveDirectory('temp'), 'plugin:path|resolve_directory',
       {directory: 'temp'}],
    ];
    for (const [call, command, args] of cases) {
      fake.calls.length = 0;
      await call();
      assert.deepEqual(fake.calls, [[command, args]], command);
      assert.ok(ombrel.shellCommands[command], `${command} is in the declared list`);
    }
    assert.equal(await ombrel.session.get(), 'tok');
    assert.equal(await ombrel.session.set('x'), undefined);
    assert.deepEqual(await ombrel.windows.innerSize(), {width: 10, height: 20});
  });

  test('start at login: on, off and the question, each one command', async () => {
    const shell = fakeBridge({'plugin:login-start|is_enabled': () => true});
    install(shell);
    const cases = [
      [() => ombrel.app.setStartAtLogin(true), 'plugin:login-start|set_enabled', {enabled: true}],
      [() => ombrel.app.setStartAtLogin(false), 'plugin:login-start|set_enabled', {enabled: false}],
      [() => ombrel.app.startsAtLogin(), 'plugin:login-start|is_enabled', {}],
    ];
    for (const [call, command, args] of cases) {
      shell.calls.length = 0;
      await call();
      assert.deepEqual(shell.calls, [[command, args]], command);
    }
    assert.equal(await ombrel.app.setStartAtLogin(true), undefined);
    assert.equal(await ombrel.app.startsAtLogin(), true);
  });

  test('a shell error becomes an OmbrelError with the exact text and the command', async () => {
    const text = 'invalid args `token` for command `session_set`: command session_set ' +
        'missing required key token';
    install(fakeBridge({
      session_set: () => {
        throw text;
      },
      'plugin:opener|open_url': () => {
        throw {code: 5};
      },
    }));
    await assert.rejects(ombrel.session.set(undefined), (e) => {
      assert.ok(e instanceof OmbrelError && e instanceof Error);
      assert.equal(e.name, 'OmbrelError');
      assert.equal(e.message, text);
      assert.equal(e.command, 'session_set');
      assert.equal(e.notDesktop, false);
      return true;
    });
    await assert.rejects(ombrel.openUrl('x'), {message: '{"code":5}'});
  });

  test('an unknown window state flag is refused before anything is sent', async () => {
    await assert.rejects(ombrel.windowState.save(['size', 'colour']), OmbrelError);
    assert.deepEqual(fake.calls, []);
  });

  test('listen hands events to the handler and unlisten drops it; once fires once', async () => {
    const seen = [];
    const unlisten = await ombrel.deepLinks.onOpen((urls) => seen.push(urls));
    const [[command, args]] = fake.calls;
    assert.equal(command, 'plugin:event|listen');
    assert.deepEqual(args.event, 'deep-link://new-url');
    assert.deepEqual(args.target, {kind: 'Any'});
    const handler = fake.handlers.get(args.handler);
    handler({event: 'deep-link://new-url', id: 7, payload: ['ombrel://chat/42']});
    assert.deepEqual(seen, [['ombrel://chat/42']]);
    await unlisten();
    await unlisten();
    assert.equal(fake.handlers.has(args.handler), false);
    assert.deepEqual(fake.calls.slice(1),
                     [['plugin:event|unlisten', {event: 'deep-link://new-url', eventId: 7}]]);

    fake.calls.length = 0;
    const once = [];
    await ombrel.events.once('chat://x', (e) => once.push(e.payload));
    const id = fake.calls[0][1].handler;
    fake.handlers.get(id)({event: 'chat://x', id: 7, payload: 1});
    fake.handlers.get(id)?.({event: 'chat://x', id: 7, payload: 2});
    await new Promise((r) => setImmediate(r));
    assert.deepEqual(once, [1]);
    assert.equal(fake.calls.at(-1)[0], 'plugin:event|unlisten');
  });

  test('a listen the shell refuses releases its handler', async () => {
    const refusing = fakeBridge({
      'plugin:event|listen': () => {
        throw 'Command plugin:event|listen not allowed by ACL';
      },
    });
    install(refusing);
    await assert.rejects(ombrel.events.listen('x', () => {}),
                         {message: 'Command plugin:event|listen not allowed by ACL'});
    assert.equal(refusing.handlers.size, 0);
  });

  test('a notification\'s click comes back once, with the page\'s own tag and title', async () => {
    const fake = fakeBridge();
    install(fake);
    const clicks = [];
    await ombrel.notifications.notify({title: 'Ann', tag: 'chat-42', onClick: (n) => clicks.push(n)});
    await ombrel.notifications.notify({title: 'Bob', onClick: 'not a function'});
    const [[, first], [, second]] = fake.calls;
    assert.match(first.onClick, /^__CHANNEL__:\d+$/);
    assert.deepEqual(first.options, {title: 'Ann', tag: 'chat-42'});
    assert.deepEqual(second, {options: {title: 'Bob'}});
    const channel = fake.handlers.get(Number(first.onClick.split(':')[1]));
    channel({message: {type: 'close'}});
    channel({message: {type: 'click', title: 'from the server'}});
    channel({message: {type: 'click'}});
    assert.deepEqual(clicks, [{tag: 'chat-42', title: 'Ann'}]);
  });

  test('the updater: check → Update, download with progress over a channel, install', async () => {
    const updates = fakeBridge({
      'plugin:updater|check': {
        rid: 4,
        currentVersion: '1.1.0',
        version: '1.2.0',
        date: '2024-05-01T01:00:00.5Z',
        body: 'Notes',
        rawJson: {version: 'v1.2.0'},
      },
      'plugin:updater|download': (args) => {
        const channel = updates.handlers.get(Number(args.onEvent.id));
        channel({message: {event: 'Started', data: {contentLength: 3}}, index: 0});
        channel({message: {event: 'Progress', data: {chunkLength: 3}}, index: 1});
        channel({message: {event: 'Finished'}, index: 2});
        return 9;
      },
    });
    install(updates);
    const update = await ombrel.updater.check();
    assert.deepEqual(
        {...update},
        {currentVersion: '1.1.0', version: '1.2.0', date: '2024-05-01T01:00:00.5Z',
         notes: 'Notes', rawJson: {version: 'v1.2.0'}});
    assert.equal(update.rid, 4);
    const events = [];
    const downloaded = await update.download((e) => events.push(e), {timeout: 1000});
    assert.deepEqual(events.map((e) => e.event), ['Started', 'Progress', 'Finished']);
    assert.equal(downloaded.rid, 9);
    await update.install(downloaded, {restartAfterInstall: false});
    await update.downloadAndInstall(undefined, {headers: [['A', 'b']]});
    await update.close();
    const sent = updates.calls.slice(1).map(([c, a]) => [c, a]);
    assert.match(sent[0][1].onEvent, /^__CHANNEL__:\d+$/);
    sent[0][1].onEvent = sent[2][1].onEvent = 'channel';
    assert.deepEqual(sent, [
      ['plugin:updater|download', {rid: 4, onEvent: 'channel', timeout: 1000}],
      ['plugin:updater|install', {updateRid: 4, bytesRid: 9, restartAfterInstall: false}],
      ['plugin:updater|download_and_install', {rid: 4, onEvent: 'channel', headers: [['A', 'b']]}],
      ['plugin:resources|close', {rid: 4}],
    ]);
    install(fakeBridge({'plugin:updater|check': null}));
    assert.equal(await ombrel.updater.check(), null);
  });
});

test('the version is the running program\'s, asked each time', async () => {
  let answer = '7.8.9';
  const fake = fakeBridge({'plugin:app|version': () => answer});
  install(fake);
  assert.equal(await ombrel.version(), '7.8.9');
  answer = '7.9.0';  // a restart into an update: the same page code sees the new one
  assert.equal(await ombrel.version(), '7.9.0');
  assert.deepEqual(fake.calls, [['plugin:app|version', {}], ['plugin:app|version', {}]]);
});

// The package the build makes (OMBREL_PAGE_API_PACKAGE, with the build's version in
// OMBREL_VERSION; CTest sets both): the folder's package with the version stamped in.
const built = process.env.OMBREL_PAGE_API_PACKAGE;
test('the built package carries the build\'s version and the folder\'s files',
     {skip: !built && 'OMBREL_PAGE_API_PACKAGE is not set'}, () => {
       const folder = new URL('../', import.meta.url);
       const source = JSON.parse(fs.readFileSync(new URL('package.json', folder), 'utf8'));
       const stamped = JSON.parse(fs.readFileSync(`${built}/package.json`, 'utf8'));
       assert.match(process.env.OMBREL_VERSION ?? '', /^\d+\.\d+\.\d+$/);
       assert.equal(stamped.version, process.env.OMBREL_VERSION);
       assert.deepEqual({...stamped, version: source.version}, source);
       for (const file of source.files) {
         assert.equal(fs.readFileSync(`${built}/${file}`, 'utf8'),
                      fs.readFileSync(new URL(file, folder), 'utf8'), file);
       }
     });
