// Checks the artefacts of one downloads and zoom run: node check.js ARTEFACT-DIR HOME-DIR
// HOME-DIR holds user/Downloads, the folder the program saved into.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const [art, home] = process.argv.slice(2);
const folder = path.join(home, 'user', 'Downloads');
const {read, json, text, check, finish} = require('../checks.js').artefacts(art);
const MiB5 = 5 * 1024 * 1024;
// Byte i is i % 251, as the server and the page make them.
function whole(file, size) {
  const bytes = fs.readFileSync(file);
  assert.strictEqual(bytes.length, size, file);
  for (let i = 0; i < size; i++) if (bytes[i] !== i % 251) assert.fail(`${file}: byte ${i}`);
}

const saved = fs.readdirSync(folder).sort();
console.log('saved: ' + JSON.stringify(saved));
const shown = fs.existsSync(path.join(art, 'notifications.jsonl'))
    ? read('notifications.jsonl').trim().split('\n').filter(Boolean).map(JSON.parse)
    : [];

check('zoom keys and Ctrl + wheel step the page zoom and reset it', () => {
  const w = (label) => json(`zoom_${label}.json`).w;
  const base = w('base');
  // 1.1, 1.25, 1.1, 1, 1.1, 1, 1.1, 1 of the unzoomed width
  const want = {in1: 1.1, in2: 1.25, out1: 1.1, out2: 1, in3: 1.1, reset: 1, wheel_in: 1.1,
                wheel_out: 1};
  for (const [label, level] of Object.entries(want)) {
    assert.ok(Math.abs(w(label) - base / level) <= 1, `${label}: ${w(label)} vs ${base / level}`);
  }
});
check('spell checking loads at the first text typed, not at shortcuts or a focus', () => {
  const [before, after] = read('spelling.txt').trim().split('\n').map((l) => Number(l.split(' ')[1]));
  assert.ok(before === 0 && after > 0, read('spelling.txt'));
});
check('an attachment whose name is taken is saved as "report (1).pdf"; the file there is kept',
      () => {
        assert.strictEqual(fs.readFileSync(path.join(folder, 'report.pdf'), 'utf8'), 'existing\n');
        whole(path.join(folder, 'report (1).pdf'), MiB5);
      });
check('names that climb out of the folder are saved inside it', () => {
  assert.ok(!fs.existsSync(path.join(home, 'x')) && !fs.existsSync(path.join(home, 'user', 'x')));
  assert.ok(!fs.readdirSync(home).some((n) => n !== 'user'), fs.readdirSync(home).join());
  assert.ok(!fs.readdirSync(path.join(home, 'user')).some((n) => n !== 'Downloads'));
  const small = saved.filter((n) => fs.statSync(path.join(folder, n)).size === 1000);
  assert.strictEqual(small.length, 1, JSON.stringify(saved));
  whole(path.join(folder, small[0]), 1000);
  whole(path.join(folder, 'blob report.pdf'), MiB5);
});
check('a torn download leaves nothing, not even its partial file', () => {
  assert.ok(!saved.some((n) => n.startsWith('broken')), JSON.stringify(saved));
  assert.ok(!saved.some((n) => n.startsWith('.')), JSON.stringify(saved));
});
check('the window title shows a running download\'s progress', () => {
  const titles = new Set(read('titles.txt').split('\n'));
  const progress = [...titles].filter((t) => /^Ombrel — 다운로드 중 \d+%$/.test(t));
  assert.ok(progress.length >= 2, JSON.stringify([...titles]));
  whole(path.join(folder, 'slow.bin'), 1048576);
});
check('a plain link to an attachment downloads it and the page stays', () => {
  assert.strictEqual(json('started.json').title, 'Ombrel downloads and zoom test page');
  whole(path.join(folder, 'plain.txt'), 100);
});
const many = saved.filter((n) => /^many\d\.bin$/.test(n));
check('data: addresses and frames save nothing, whatever address they point themselves at', () => {
  // Frames: their own link and blob, an attacker's back-end host, the web app's own origin.
  assert.deepStrictEqual(saved.filter((n) => !many.includes(n)),
                         ['blob report.pdf', 'download', 'own-redirect.txt', 'plain.txt',
                          'report (1).pdf',
                          'report.pdf', 'slow.bin', 'storage.txt',
                          saved.find((n) => n.endsWith('x'))].sort());
  for (const n of shown) {
    assert.ok(!/foreign|attacker|framed-app|data/.test(n.body), JSON.stringify(n));
  }
});
check('a frame pointing the page at an attachment saves nothing, clicked or not', () => {
  // Each was asked for once by the top-level page, as the frame that started it (the clicked
  // ones only on the click).
  const challenge = 'https://127.0.0.1/', backEnd = 'https://attacker.localhost/';
  const steered = {'steered-app.txt': challenge, 'steered-attacker.desktop': challenge,
                   'steered-redirect.txt': challenge, 'steered-backend-redirect.txt': challenge,
                   // its own origin: the whole address
                   'steered-own.desktop': `${backEnd}foreign.html?steer-own`,
                   'steered-click-app.txt': challenge, 'steered-click-link.desktop': challenge,
                   'steered-click-open.txt': challenge, 'steered-click-form.txt': challenge,
                   // a sandboxed frame of the page's origin: the page's address
                   'steered-sandboxed.txt': 'https://localhost/chats'};
  const asked = read('attachments.txt').trim().split('\n').map((l) => l.split(' '));
  for (const [name, frame] of Object.entries(steered)) {
    const by = asked.filter(([n]) => n === name).map(([, referer]) => referer);
    assert.deepStrictEqual(by, [frame], name);
  }
  assert.ok(!saved.some((n) => n.startsWith('steered')), JSON.stringify(saved));
  for (const n of shown) assert.ok(!n.body.includes('steered'), JSON.stringify(n));
});
check('the page\'s own navigations through a redirect and to its blob save the file', () => {
  whole(path.join(folder, 'own-redirect.txt'), 100);
  // A blob's address names no file: the fallback name.
  whole(path.join(folder, 'download'), 777);
});
check('the page\'s own link to its storage back end saves the file', () => {
  whole(path.join(folder, 'storage.txt'), 100);
});
check('a file larger than the limit is stopped with a notification and leaves nothing', () => {
  assert.ok(!saved.some((n) => n.startsWith('large')), JSON.stringify(saved));
  const stopped = shown.filter((n) => n.body.startsWith('large')).map((n) => [n.summary, n.body]);
  assert.deepStrictEqual(stopped.sort(), [['다운로드 실패', 'large-unsized.bin — 파일이 너무 큽니다'],
                                          ['다운로드 실패', 'large.bin — 파일이 너무 큽니다']]);
});
check('one download more than run at once is refused with a notification', () => {
  assert.strictEqual(many.length, 8, JSON.stringify(saved));
  for (const n of many) whole(path.join(folder, n), 999);
  // Refused before any answer came: named by its address.
  const refused = shown.filter((n) => n.body.includes('동시에')).map((n) => [n.summary, n.body]);
  assert.deepStrictEqual(refused, [['다운로드 실패', 'attachment — 동시에 받는 다운로드가 너무 많습니다']]);
});
check('each download that ended is announced; the title is the window\'s own again', () => {
  const pairs = shown.filter((n) => !/^(large|many)|동시에/.test(n.body))
      .map((n) => [n.summary, n.body]);
  const small = saved.find((n) => n.endsWith('x'));
  assert.deepStrictEqual(pairs.sort(),
                         [['다운로드 실패', 'broken.bin'], ['다운로드 완료', 'blob report.pdf'],
                          ['다운로드 완료', 'report (1).pdf'], ['다운로드 완료', small],
                          ['다운로드 완료', 'plain.txt'], ['다운로드 완료', 'slow.bin'],
                          ['다운로드 완료', 'own-redirect.txt'], ['다운로드 완료', 'download'],
                          ['다운로드 완료', 'storage.txt']].sort());
  for (const n of shown) assert.strictEqual(n.hints['desktop-entry'], 'app.ombrel.desktop');
  assert.strictEqual(read('title-after.txt').trim(), 'viewable');
});
check('app_quit ends the program with status 0', () => {
  assert.strictEqual(read('exit-status.txt').trim(), '0');
});
check('the program wrote no GTK, GLib or WebKit warnings', () => {
  const bad = read('program.log').split('\n').filter((l) => /-(WARNING|CRITICAL)\b/.test(l));
  assert.deepStrictEqual(bad, []);
});
finish();
