// Checks one run of the keyring end-to-end test: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');

const art = process.argv[2];
const {read, json, text, check, finish} = require('../checks.js').artefacts(art);
const unavailable = "Couldn't access platform secure storage: Windows ERROR_NO_SUCH_LOGON_SESSION";
// The program's limit for one store call, an unlock prompt included: the shorter one run.sh
// gives the test build.
const limitMs = Number(process.env.OMBREL_TEST_SESSION_CALL_MS || 25000);

check('the bridge and the page answer at once while a store call waits', () => {
  const w = json('waiting.json');
  assert.deepStrictEqual(w.settled, []);
  assert.strictEqual(w.pings.length, 10);
  assert.ok(Math.max(...w.pings) < 1000, `pings ${w.pings}`);
  assert.ok(w.ticks >= 10, `${w.ticks} timer ticks`);
});
check('late calls answer unavailable, in the order they were made, never null', () => {
  const s = json('settled.json');
  assert.deepStrictEqual(s.order, ['set', 'get']);
  assert.strictEqual(s.set.err, unavailable);
  assert.strictEqual(s.get.err, unavailable);
  assert.ok(s.set.ms >= limitMs - 1000 && s.set.ms < limitMs + 10000, `set after ${s.set.ms} ms`);
  assert.ok(s.get.ms >= s.set.ms, `get after ${s.get.ms} ms`);
});
check('late calls, and the calls waiting at quit and at SIGTERM, dismissed their prompts', () => {
  // Two late calls, then one prompt open at app_quit and one at SIGTERM.
  const dismissed = read('standin.log').split('\n').filter((l) => l.endsWith('Prompt.Dismiss'));
  assert.strictEqual(dismissed.length, 4, read('standin.log'));
});
check('app_quit ends the program promptly with status 0 while a store call waits', () => {
  assert.strictEqual(text('quit-status.txt'), '0');
  assert.ok(Number(text('quit-ms.txt')) < 10000, text('quit-ms.txt') + ' ms');
});
check('SIGTERM ends the program promptly while a store call waits', () => {
  assert.ok(Number(text('term-ms.txt')) < 10000, text('term-ms.txt') + ' ms');
  assert.strictEqual(text('term-status.txt'), '0');
});
check('no token in the logs', () => {
  for (const log of ['program.log', 'program-term.log'])
    assert.ok(!/kept|again/.test(read(log)), log);
});
finish();
