// Checks the artefacts of one offline-start run: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const {execFileSync} = require('child_process');

const art = process.argv[2];
const {read, json, text, check, finish} = require('../checks.js').artefacts(art);

// Pixels of one colour in the window's area (centred 1180x780 on 1280x1024).
function pixels(shot, hex) {
  const histogram = execFileSync('convert', [path.join(art, shot), '-crop', '1180x780+50+122',
                                             '+repage', '-format', '%c', 'histogram:info:-'])
                        .toString();
  let count = 0;
  for (const line of histogram.split('\n')) {
    const m = /^\s*(\d+):.*#([0-9A-F]{6})\b/i.exec(line);
    if (m && m[2].toUpperCase() === hex) count += Number(m[1]);
  }
  return count;
}
const kButton = '2A3B2E', kBackground = 'FAF8F2';
// The test build's retry times are the program's divided by this (run.sh); so are the bounds.
const divisor = Number(process.env.OMBREL_TEST_RETRY_DIVISOR || 1);
const bound = (ms) => ms / divisor;

check('nothing listening: the window shows the offline page', () => {
  assert.ok(pixels('offline.png', kBackground) > 300000, 'no offline background');
  assert.ok(pixels('offline.png', kButton) > 1000, 'no "다시 열기" button');
});
check('the app loads by itself once its server is up, with the bridge', () => {
  assert.deepStrictEqual(json('loaded-back-off.json'), {href: 'https://localhost/chats', bridge: true});
  // Up after the retry at 2 s failed: the one at 6 s (2 + 4) loads it.
  assert.ok(Number(text('back-off-ms.txt')) < bound(12000), text('back-off-ms.txt') + ' ms');
});
if (fs.existsSync(path.join(art, 'network-skipped.txt'))) {
  console.log('skip the network coming back: ' + text('network-skipped.txt'));
} else {
  check('a later outage shows the offline page again', () => {
    assert.ok(pixels('offline-again.png', kButton) > 1000, 'no "다시 열기" button');
  });
  check('the network coming back brings the retry forward', () => {
    assert.deepStrictEqual(json('loaded.json'), {href: 'https://localhost/chats', bridge: true});
    // The back-off alone would wait its 30 s step, nearly all of it after the server came back.
    assert.ok(Number(text('network-ms.txt')) < bound(12000), text('network-ms.txt') + ' ms');
  });
}
check('a certificate the program does not trust keeps the engine\'s own error', () => {
  assert.strictEqual(pixels('tls.png', kButton), 0);
  assert.ok(pixels('tls.png', kBackground) < 1000, 'the offline page\'s background');
});
check('app_quit ends the program with status 0', () => {
  assert.strictEqual(text('exit-status.txt'), '0');
});
check('the program wrote no GTK, GLib or WebKit warnings', () => {
  for (const log of ['program.log', 'tls-program.log']) {
    const bad = read(log).split('\n').filter((l) => /-(WARNING|CRITICAL)\b/.test(l));
    assert.deepStrictEqual(bad, [], log);
  }
});
finish();
