// Checks the artefacts of the start, link and geometry run: node instance-check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const art = process.argv[2];
const {read, json, text, check, finish} = require('./checks.js').artefacts(art);
const numbers = (name) => text(name).split(' ').map(Number);

check('a first start by a link answers get_current after load', () => {
  assert.deepStrictEqual(json('loaded-first.json').current, {ok: ['ombrel://chat/7']});
});
check('window-state commands and refusals', () => {
  const l = json('loaded-first.json');
  assert.deepStrictEqual(l.filename, {ok: '.window-state.json'});
  assert.deepStrictEqual(l.flags64, {err: 'Invalid state flags bits: 64'});
  assert.deepStrictEqual(l.register, {err: 'Command plugin:deep-link|register not allowed by ACL'});
});
check('a second start hands its link over and ends with 0, without a window', () => {
  assert.strictEqual(text('second-status.txt'), '0');
  assert.deepStrictEqual(json('event1.json'), ['ombrel://chat/42']);
  assert.strictEqual(text('windows-before.txt'), '1');
  assert.strictEqual(text('windows-after.txt'), '1');
});
check('a foreign link is not announced', () => {
  assert.strictEqual(text('third-status.txt'), '0');
  // The next announcements are the later starts' links, and nothing follows them.
  assert.deepStrictEqual(json('event2.json'), ['ombrel://chat/squat']);
  assert.deepStrictEqual(json('event3.json'), ['ombrel://chat/token']);
  assert.ok(!fs.existsSync(path.join(art, 'event4.json')));
});
check('the window\'s class is the application id, as the desktop entry\'s StartupWMClass', () => {
  assert.strictEqual(text('wm-class.txt'), 'WM_CLASS(STRING) = "app.ombrel.desktop", "app.ombrel.desktop"');
});
check('closed with no tray host, a start with a token brings the window back with that token', () => {
  assert.strictEqual(text('closed-state.txt'), 'unmapped');
  assert.strictEqual(text('token-status.txt'), '0', read('token.log'));
  assert.strictEqual(text('reopened-state.txt'), 'viewable');
  assert.strictEqual(text('startup-id-wayland.txt'),
                     '_NET_STARTUP_ID(UTF8_STRING) = "ombrel-e2e-wayland-token-1"');
  // The token went to the window, never to the page: the link alone was announced.
  assert.deepStrictEqual(json('event3.json'), ['ombrel://chat/token']);
});
check('an X11 startup id of a later start reaches the window', () => {
  assert.strictEqual(text('startup-id-status.txt'), '0', read('token.log'));
  assert.strictEqual(text('startup-id-x11.txt'),
                     '_NET_STARTUP_ID(UTF8_STRING) = "ombrel-e2e-launcher-7_TIME4242"');
});
check('a second start gets through 16 idle peers that reconnect when dropped', () => {
  assert.strictEqual(text('squat-status.txt'), '0', read('squat.log'));
  assert.deepStrictEqual(json('event2.json'), ['ombrel://chat/squat']);
  // The peers were really there, and made way.
  assert.match(read('squat-holder.txt'), /reopened [1-9]/);
});
check('silent peers on the handoff socket do not hold up the page', () => {
  const p = json('ping.json');
  assert.deepStrictEqual(p.filename, {ok: '.window-state.json'});
  // Each used to hold the main loop for 2 s, one after another.
  assert.ok(p.ms < 1000, `round trip took ${p.ms} ms`);
});
check('quit saves the moved and resized window', () => {
  assert.strictEqual(text('first-exit.txt'), '0');
  assert.deepStrictEqual(numbers('geometry-moved.txt'), [140, 90, 900, 640]);
  const s = json('state-after-quit.json').main;
  assert.deepStrictEqual([s.x, s.y, s.width, s.height], [140, 90, 900, 640]);
});
check('the next start puts the window back there', () => {
  assert.deepStrictEqual(numbers('geometry-restored.txt'), [140, 90, 900, 640]);
});
check('SIGTERM quits the normal way and saves', () => {
  assert.strictEqual(text('term-exit.txt'), '0');
  const s = json('state-after-term.json').main;
  assert.deepStrictEqual([s.x, s.y, s.width, s.height], [200, 150, 800, 600]);
});
check('kill -9 during a burst of saves leaves a readable file', () => {
  const s = json('state-after-kill.json').main;
  assert.deepStrictEqual([s.x, s.y, s.width, s.height], [200, 150, 800, 600]);
});
check('a killed first instance blocks no later start, which removes a killed save\'s file', () => {
  assert.strictEqual(text('instance-after-kill.txt'), 'first');
  const left = text('state-folder-after-start.txt').split('\n');
  assert.deepStrictEqual(left.filter((n) => /^\.window-state\.json\./.test(n)), []);
});
check('a FIFO at the state path does not hold the start', () => {
  assert.strictEqual(text('fifo-start.txt'), 'started');
  assert.strictEqual(text('fifo-exit.txt'), '0');
});
finish();
