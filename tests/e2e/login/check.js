// Checks the artefacts of the start-at-login run: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');
const path = require('path');

const art = process.argv[2];
const {read, json, text, check, finish} = require(path.join(__dirname, '..', 'checks.js')).artefacts(art);
const refusal = 'start at login needs Ombrel installed from its package: no applications/' +
    'app.ombrel.desktop.desktop under XDG_DATA_DIRS (';

check('a start by the user shows its window and reads start at login as off', () => {
  const first = json('loaded-first.json');
  assert.deepStrictEqual(first.atLogin, {ok: false});
  assert.deepStrictEqual(first.visible, {ok: true});
});
check('on writes the package\'s entry, readable by all, with our command by name', () => {
  assert.deepStrictEqual(json('on1.json'), {set: {ok: null}, state: {ok: true}});
  const entry = read('entry.desktop');
  assert.match(entry, /^\[Desktop Entry\]\n/);
  assert.match(entry, /\nExec=ombrel-desktop --at-login\n/);
  assert.match(entry, /\nTryExec=ombrel-desktop\n/);
  assert.match(entry, /\nStartupNotify=false\n/);
  assert.match(entry, /\nName=Ombrel\n/);
  assert.doesNotMatch(entry, /MimeType|build|\/tmp\//);
  assert.strictEqual(text('entry-mode.txt'), '644');
  assert.deepStrictEqual(text('autostart-folder.txt').split('\n'),
                         ['.', '..', 'app.ombrel.desktop.desktop']);
});
check('off removes the entry', () => {
  assert.deepStrictEqual(json('off.json'), {set: {ok: null}, state: {ok: false}});
  assert.strictEqual(text('entry-after-off.txt'), 'absent');
});
check('without the package the page gets the reason and no entry is written', () => {
  const u = json('unpackaged.json');
  assert.ok(u.set.err && u.set.err.startsWith(refusal), JSON.stringify(u));
  assert.ok(u.setError && u.setError.name === 'OmbrelError' &&
            u.setError.command === 'plugin:login-start|set_enabled', JSON.stringify(u));
  assert.deepStrictEqual(u.state, {ok: false});
  assert.strictEqual(text('entry-unpackaged.txt'), 'absent');
  assert.deepStrictEqual(json('on2.json'), {set: {ok: null}, state: {ok: true}});
  assert.strictEqual(text('first-exit.txt'), '0');
});
check('the login start loads the web app with the window hidden', () => {
  assert.strictEqual(text('exec-line.txt'), 'ombrel-desktop --at-login');
  const l = json('loaded-login.json');
  assert.deepStrictEqual(l.atLogin, {ok: true});
  assert.deepStrictEqual(l.visible, {ok: false});
  assert.strictEqual(l.visibility, 'hidden');
  assert.ok(['none', 'unmapped'].includes(text('login-state.txt')), text('login-state.txt'));
});
check('the tray\'s "Ombrel 열기" opens it: mapped, visible, the same page', () => {
  assert.strictEqual(text('tray-show-status.txt'), '0', read('tray-show.txt'));
  assert.strictEqual(text('tray-opened-state.txt'), 'viewable');
  assert.deepStrictEqual(json('tray-opened.json'), {visible: {ok: true}, loads: 1});
  assert.strictEqual(text('closed-state.txt'), 'unmapped');
});
check('a second start opens it: mapped, visible, the same page', () => {
  assert.strictEqual(text('second-status.txt'), '0', read('second.log'));
  assert.strictEqual(text('opened-state.txt'), 'viewable');
  const o = json('opened.json');
  assert.deepStrictEqual(o.visible, {ok: true});
  assert.strictEqual(o.loads, 1);
  assert.strictEqual(text('login-exit.txt'), '0');
});
finish();
