// Checks the artefacts of one end-to-end run: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');

const art = process.argv[2];
const {read, json, text, check, finish} = require('./checks.js').artefacts(art);
const tooLong = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";

const main = {...json('main.json'), ...json('t2.json')};
check('the shell flag and bridge are in the page', () => {
  assert.strictEqual(main.flag, true);
  assert.strictEqual(main.bridge, true);
});
for (const t of ['t1_', 't2_']) {
  check(`session round trip over ${t === 't1_' ? 'transport 1' : 'transport 2'}`, () => {
    assert.deepStrictEqual(main[t + 'clear'], {ok: null});
    assert.deepStrictEqual(main[t + 'get_none'], {ok: null});
    assert.deepStrictEqual(main[t + 'set'], {ok: null});
    assert.deepStrictEqual(main[t + 'get'], {ok: t + 'token'});
    assert.deepStrictEqual(main[t + 'set_empty'], {ok: null});
    assert.deepStrictEqual(main[t + 'get_empty'], {ok: ''});
    assert.deepStrictEqual(main[t + 'set_1281'], {err: tooLong});
    assert.deepStrictEqual(main[t + 'get_after_1281'], {ok: ''});
  });
}
check('transport 2 was really used', () => assert.strictEqual(main.t2_ipc_blocked, true));
check('a wrong key gets no answer, runs nothing, and its request is let go', () => {
  assert.strictEqual(main.t1_wrong_key, 'released');
  assert.deepStrictEqual(main.t1_after_wrong_key, {ok: ''});
});
check('the main world has no message channel of its own', () => {
  assert.strictEqual(main.t2_page_has_channel, false);
});
check('built-ins the page replaced never saw the key, and both transports still work', () => {
  assert.ok(main.t1_wrapped > 30 && main.t2_wrapped > 30, `${main.t1_wrapped}`);
  assert.deepStrictEqual(main.t1_tampered_get, {ok: ''});
  assert.deepStrictEqual(main.t2_tampered_get, {ok: ''});
  assert.strictEqual(main.t1_leaks, 0);
  assert.strictEqual(main.t2_leaks, 0);
});
const hostile = json('hostile.json');
check('a foreign frame holding the key is judged by its own origin', () => {
  assert.strictEqual(hostile.key_known, true);
  const refused = (command) => ({status: 200, outcome: 'error',
                                 body: JSON.stringify(`Command ${command} not allowed by ACL`)});
  assert.deepStrictEqual(hostile.get, refused('session_get'));
  assert.deepStrictEqual(hostile.set, refused('session_set'));
  assert.strictEqual(hostile.has_channel, false);
  assert.deepStrictEqual(main.t1_after_hostile, {ok: ''});
});
check('an oversize body is refused unread, and forged calls are let go quietly', () => {
  assert.deepStrictEqual(hostile.big, {status: 413, outcome: null,
                                       body: 'request body larger than 16 MiB'});
  assert.strictEqual(hostile.forged_released, 10000);
  const lines = read('program.log').split('\n').filter((l) => l.includes('wrong invocation key'));
  assert.ok(lines.length >= 1 && lines.length <= 40, `${lines.length} lines`);
});
check('frames cannot make the system open anything', () => {
  const opened = fs.existsSync(path.join(art, 'opened.txt')) ? read('opened.txt') : '';
  for (const bad of ['foo:', 'smb:', 'mailto:frame', 'https://example.com/framed'])
    assert.ok(!opened.includes(bad), 'opened: ' + opened);
});
check('the typed page API works in the real window', () => {
  const m = json('module.json');
  assert.strictEqual(m.desktop, true);
  assert.strictEqual(m.version, m.app_version);
  assert.strictEqual(m.version, process.env.OMBREL_VERSION);
  assert.strictEqual(m.get, 'module-token');
  assert.strictEqual(m.get_cleared, null);
  assert.deepStrictEqual(m.too_long, {ours: true, message: tooLong, command: 'session_set'});
  assert.ok(m.size.width > 0 && m.size.height > 0, JSON.stringify(m.size));
  assert.deepStrictEqual(m.labels, ['main']);
  assert.strictEqual(m.file, '.window-state.json');
  assert.strictEqual(m.links, null);
  assert.deepStrictEqual(m.event, {n: 1});
});
check('pages outside the web app get nothing of the bridge', () => {
  assert.deepStrictEqual(json('blob.json'), {flag: 'undefined', bridge: 'undefined'});
  const f = json('foreign.json');
  assert.strictEqual(f.origin, 'https://127.0.0.1');
  assert.strictEqual(f.flag, 'undefined');
  assert.strictEqual(f.bridge, 'undefined');
  assert.strictEqual(f.get, 'Command session_get not allowed by ACL');
});
check('answers meant for a replaced page never run in the next one', () => {
  assert.deepStrictEqual(json('catcher.json'), {caught: 0, flag: 'undefined'});
});
check('a foreign top-level navigation is refused and opened outside', () => {
  const n = json('nav.json');
  assert.strictEqual(n.before, 'https://localhost/chats?phase=nav');
  assert.strictEqual(n.after, n.before);
  assert.ok(text('opened.txt').split('\n').includes('https://example.com/elsewhere?x=1'),
            'opened: ' + read('opened.txt'));
});
check('a close request hides the window and the program lives on', () => {
  assert.strictEqual(text('state-before-close.txt'), 'viewable');
  assert.strictEqual(text('state-after-close.txt'), 'unmapped');
  assert.strictEqual(text('alive-after-close.txt'), 'alive');
  const p = json('probe.json');
  assert.deepStrictEqual(p.get, {ok: ''});
  assert.strictEqual(p.href, 'https://localhost/chats?phase=nav');
});
check("the web view's data folder is the user's alone", () => {
  assert.strictEqual(text('data-folder-mode.txt'), '700');
});
check('app_quit ends the program with status 0', () => {
  assert.strictEqual(text('exit-status.txt'), '0');
});
check('the program wrote no GTK, GLib or WebKit warnings', () => {
  const bad = read('program.log').split('\n').filter((l) => /-(WARNING|CRITICAL)\b/.test(l));
  assert.deepStrictEqual(bad, []);
});
check('the screenshot shows the page', () => {
  const shot = path.join(art, 'screenshot.png');
  // The window area (top left, centred 1180x780 on 1280x1024) must not be one flat colour.
  const colours = Number(execFileSync('convert', [shot, '-crop', '1180x780+50+122', '+repage',
                                                  '-format', '%k', 'info:']).toString());
  assert.ok(colours >= 3, `only ${colours} colours`);
});
finish();
