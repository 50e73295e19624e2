// Checks the web developer's loop end-to-end test: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const art = process.argv[2];
const {read, json, text, check, finish} = require('../checks.js').artefacts(art);
const port = text('port.txt');

check('the page\'s TypeScript checks', () => {
  assert.strictEqual(text('tsc-status.txt'), '0', read('tsc.txt'));
});
check('the dev server on its port is the web app host: the page loaded and called commands', () => {
  assert.ok(!fs.existsSync(path.join(art, 'crash.json')), 'the page crashed');
  const first = json('first.json');
  assert.strictEqual(first.origin, `https://localhost:${port}`);
  assert.strictEqual(first.desktop, true);
  assert.strictEqual(first.version, process.env.OMBREL_VERSION);
});
check('a real-size session goes into the slot as its refresh token alone', () => {
  const first = json('first.json');
  assert.ok(first.whole >= 3113, `session of ${first.whole} characters`);
  assert.ok(first.slot > 0 && first.slot <= 1280, `slot of ${first.slot} characters`);
  assert.strictEqual(first.slotHasRefresh, true);
  assert.strictEqual(first.slotHasAccess, false);
});
check('after the restart the page has the session back, refreshed', () => {
  const first = json('first.json');
  const second = json('second.json');
  assert.strictEqual(second.email, 'mina.park@example.com');
  assert.strictEqual(second.expiresInFuture, true);
  assert.notStrictEqual(second.refreshToken, first.refreshToken);
  assert.strictEqual(second.slotHasNewRefresh, true);
  assert.ok(read('auth-requests.txt').includes('POST /auth/v1/token?grant_type=refresh_token'));
});
check('sign-out empties the slot', () => {
  assert.deepStrictEqual(json('signed-out.json'), {slot: null});
});
check('the test build opens the web inspector on its key', () => {
  // The page's lower part is plain white until the docked inspector fills it.
  const before = Number(text('spread-before.txt'));
  const after = Number(text('spread-after.txt'));
  assert.ok(before < 0.01, `range before ${before}`);
  assert.ok(after > 0.2, `range after ${after}`);
});
check('both runs end with status 0', () => {
  assert.strictEqual(text('exit-first.txt'), '0');
  assert.strictEqual(text('exit-second.txt'), '0');
});
check('no token in the program\'s logs', () => {
  const first = json('first.json');
  for (const log of ['program-first.log', 'program-second.log']) {
    assert.ok(!read(log).includes(first.refreshToken), log);
  }
});
finish();
