// Checks the artefacts of one end-to-end run: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');

const art = process.argv[2];
const read = (name) => fs.readFileSync(path.join(art, name), 'utf8');
const json = (name) => JSON.parse(read(name));
const text = (name) => read(name).trim();
const tooLong = "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars";
let failures = 0;
function check(what, fn) {
  try {
    fn();
    console.log('ok   ' + what);
  } catch (e) {
    failures++;
    console.log('FAIL ' + what + ': ' + e.message);
  }
}

if (fs.existsSync(path.join(art, 'crash.json'))) console.log('page crash: ' + read('crash.json'));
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
check('a wrong key gets no answer and runs nothing', () => {
  assert.strictEqual(main.t1_wrong_key, 'no answer');
  assert.deepStrictEqual(main.t1_after_wrong_key, {ok: ''});
  assert.deepStrictEqual(main.t2_after_wrong_key, {ok: ''});
});
check('a foreign origin is refused by the gate', () => {
  const f = json('foreign.json');
  assert.strictEqual(f.origin, 'https://127.0.0.1');
  assert.strictEqual(f.flag, true);
  assert.deepStrictEqual(f.get, {err: 'Command session_get not allowed by ACL'});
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
if (failures) {
  console.log(`${failures} check(s) failed; artefacts in ${art}`);
  process.exit(1);
}
