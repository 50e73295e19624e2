// The stand-in for the web app's unit tests (testing.js), with the real module on top of it.
import assert from 'node:assert/strict';
import {afterEach, test} from 'node:test';

import * as ombrel from '../ombrel-desktop.js';
import {createStandIn, installStandIn} from '../testing.js';

let desktop = null;
afterEach(() => {
  desktop?.uninstall();
  desktop = null;
});

test('the session slot keeps the shell\'s limits and texts', async () => {
  desktop = installStandIn();
  assert.equal(ombrel.isDesktop(), true);
  assert.equal(await ombrel.session.get(), null);
  const cases = [
    ['x'.repeat(1280), null],
    ['x'.repeat(1281), /^Attribute 'password encoded as UTF-16' is longer than platform limit/],
    ['😀'.repeat(640), null],  // two units each: 1,280
    ['😀'.repeat(641), /longer than platform limit of 2560 chars/],
    ['가'.repeat(1366), /^token too long$/],  // 4,098 UTF-8 bytes, counted first
  ];
  for (const [token, refused] of cases) {
    desktop.sessionValue = 'before';
    if (refused === null) {
      await ombrel.session.set(token);
      assert.equal(await ombrel.session.get(), token);
    } else {
      await assert.rejects(ombrel.session.set(token),
                           (e) => e instanceof ombrel.OmbrelError && refused.test(e.message));
      assert.equal(desktop.sessionValue, 'before');
    }
  }
  await ombrel.session.clear();
  assert.equal(desktop.sessionValue, null);
  desktop.failNext('session_get', 'Couldn\'t access platform secure storage: locked');
  await assert.rejects(ombrel.session.get(), /secure storage: locked/);
  assert.equal(await ombrel.session.get(), null);  // once only
});

test('notifications are recorded and a click reaches the page\'s object by tag', async () => {
  desktop = installStandIn();
  await ombrel.notifications.notify({title: 'Mina', body: 'hi', sound: 'Default'});
  const clicks = [];
  const a = new Notification('Mina', {body: 'one', tag: 'chat-1'});
  const b = new Notification('Jun', {body: 'two', tag: 'chat-2'});
  a.onclick = () => clicks.push('a.onclick');
  b.addEventListener('click', () => clicks.push('b.click'));
  assert.deepEqual(desktop.notifications.map((n) => [n.title, n.body, n.tag]),
                   [['Mina', 'hi', undefined], ['Mina', 'one', 'chat-1'], ['Jun', 'two', 'chat-2']]);
  assert.equal(desktop.clickNotification('chat-1'), true);
  assert.equal(desktop.clickNotification(), true);  // the newest
  assert.equal(desktop.clickNotification('gone'), false);
  assert.deepEqual(clicks, ['a.onclick', 'b.click']);
  // notifications.notify's onClick gets the page's own tag and title, once.
  const onClicks = [];
  await ombrel.notifications.notify({title: 'Ann', tag: 'chat-42', onClick: (n) => onClicks.push(n)});
  assert.equal(desktop.clickNotification('chat-42'), true);
  desktop.clickNotification('chat-42');
  assert.deepEqual(onClicks, [{tag: 'chat-42', title: 'Ann'}]);
  assert.equal(await ombrel.notifications.requestPermission(), 'granted');
});

test('the click that started the program is handed over once', async () => {
  desktop = installStandIn({launchClick: {tag: 'chat-7', title: 'Bob'}});
  assert.deepEqual(await ombrel.notifications.launchClick(), {tag: 'chat-7', title: 'Bob'});
  assert.equal(await ombrel.notifications.launchClick(), null);
});

test('a scripted update streams its events and records the install', async () => {
  desktop = installStandIn({version: '1.2.0'});
  assert.equal(await ombrel.updater.check(), null);
  const events = [
    {event: 'Started', data: {contentLength: 10}},
    {event: 'Progress', data: {chunkLength: 4}},
    {event: 'Progress', data: {chunkLength: 6}},
    {event: 'Finished'},
  ];
  desktop.offerUpdate({version: '1.3.0', notes: 'Faster', date: '2027-01-01T00:00:00Z', events});
  const update = await ombrel.updater.check();
  assert.deepEqual([update.currentVersion, update.version, update.notes], ['1.2.0', '1.3.0', 'Faster']);
  const seen = [];
  const bytes = await update.download((e) => seen.push(e));
  assert.deepEqual(seen, events);
  await update.install(bytes);
  assert.deepEqual(desktop.installed, ['1.3.0']);
  await update.close();
  await assert.rejects(update.download(), /resource id is invalid/);
});

test('badge, attention and start at login are recorded by command name', async () => {
  desktop = installStandIn();
  const call = (command, args) => globalThis.__OMBREL__.call(command, args);
  assert.equal(desktop.badgeCount, 0);
  await call('plugin:app|set_badge_count', {count: 3});
  await call('plugin:app|set_badge_count', {count: 0});
  await call('plugin:window|request_attention', {});
  await call('plugin:app|set_start_at_login', {enabled: true});
  assert.deepEqual(desktop.badgeCounts, [3, 0]);
  assert.equal(desktop.badgeCount, 0);
  assert.equal(desktop.attentionRequests, 1);
  assert.equal(await call('plugin:app|starts_at_login', {}), true);
  await assert.rejects(call('plugin:app|constructor', {}), /not found/);
});

test('the badge and attention through the module; counts the shell refuses are refused', async () => {
  desktop = installStandIn();
  await ombrel.app.setBadgeCount(3);
  await ombrel.app.setBadgeCount(0);
  await ombrel.windows.requestAttention();
  assert.deepEqual(desktop.badgeCounts, [3, 0]);
  assert.equal(desktop.attentionRequests, 1);
  const prefix = 'invalid args `count` for command `set_badge_count`: ';
  for (const [count, reason] of [
           [-1, 'invalid type: integer `-1`, expected u32'],
           [2.5, 'invalid type: floating point `2.5`, expected u32'],
           ['4', 'invalid type: string, expected u32'],
           [1000001, 'a badge count is at most 1000000'],
           [undefined, 'command set_badge_count missing required key count'],
  ]) {
    await assert.rejects(ombrel.app.setBadgeCount(count),
                         (e) => e instanceof ombrel.OmbrelError && e.message === prefix + reason,
                         String(count));
  }
  assert.deepEqual(desktop.badgeCounts, [3, 0]);
});

test('start at login through the module: on, the question, off', async () => {
  desktop = installStandIn({startAtLogin: false});
  assert.equal(await ombrel.app.startsAtLogin(), false);
  await ombrel.app.setStartAtLogin(true);
  assert.equal(desktop.startAtLogin, true);
  assert.equal(await ombrel.app.startsAtLogin(), true);
  await ombrel.app.setStartAtLogin(false);
  assert.equal(await ombrel.app.startsAtLogin(), false);
  await assert.rejects(ombrel.app.setStartAtLogin(undefined),
                       (e) => e instanceof ombrel.OmbrelError &&
                           /missing required key enabled/.test(e.message));
  desktop.failNext('plugin:login-start|set_enabled',
                   'start at login needs Ombrel installed from its package: …');
  await assert.rejects(ombrel.app.setStartAtLogin(true), /installed from its package/);
  assert.equal(desktop.startAtLogin, false);
});

test('events, deep links and links reach the page; uninstall puts the globals back',
     async () => {
       globalThis.Notification = 'page-own';
       desktop = createStandIn({deepLink: ['ombrel://start']});
       assert.equal(ombrel.isDesktop(), false);
       desktop.install();
       assert.deepEqual(await ombrel.deepLinks.current(), ['ombrel://start']);
       const got = [];
       const stop = await ombrel.deepLinks.onOpen((urls) => got.push(urls[0]));
       await ombrel.events.listen('chat://opened', (e) => got.push(e.payload.id));
       desktop.openDeepLink('ombrel://chat/7');
       await ombrel.events.emit('chat://opened', {id: '42'});
       await stop();
       desktop.openDeepLink('ombrel://chat/8');  // no longer listened to
       assert.deepEqual(got, ['ombrel://chat/7', '42']);
       await ombrel.openUrl('https://ombrel.app/help');
       await assert.rejects(ombrel.openUrl('file:///etc/passwd'), /Not allowed to open url/);
       assert.deepEqual(desktop.opened, ['https://ombrel.app/help']);
       desktop.uninstall();
       desktop = null;
       assert.equal(ombrel.isDesktop(), false);
       assert.equal(globalThis.Notification, 'page-own');
       delete globalThis.Notification;
     });
