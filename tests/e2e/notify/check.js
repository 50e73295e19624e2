// Checks the artefacts of one notification and opener run: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');

const art = process.argv[2];
const {read, json, text, check, finish} = require('../checks.js').artefacts(art);

const r = json('notify_main.json');
const shown = read('notifications.jsonl').trim().split('\n').filter(Boolean).map(JSON.parse);
const opened = read('opened.txt').trim().split('\n').filter(Boolean);

check('Notification.permission: denied after load, read-only, granted once requested', () => {
  assert.strictEqual(r.permission_after_load, 'denied');
  assert.strictEqual(r.readonly, 'Readonly property');
  assert.strictEqual(r.request, 'granted');
  assert.strictEqual(r.permission_after_request, 'granted');
  assert.deepStrictEqual(r.granted, {ok: true});
});
check('commands the service lacks and bad options are refused', () => {
  assert.deepStrictEqual(r.cancel, {err: 'Command cancel not found'});
  assert.deepStrictEqual(r.notify_bad, {
    err: 'invalid args `options` for command `notify`: invalid type: string, expected a boolean',
  });
});
check('notifications reach the server with summary, body and hints', () => {
  assert.ok(shown.length >= 5, JSON.stringify(shown.map((n) => n.summary)));
  for (const n of shown) {
    assert.strictEqual(n.app, 'Ombrel');
    assert.match(n.icon, /^file:\/\/.*\.png$/);
    assert.strictEqual(n.hints['desktop-entry'], 'app.ombrel.desktop');
  }
  assert.deepStrictEqual(shown[0], {...shown[0], summary: 'Hi', body: 'x'});
  assert.deepStrictEqual(shown[0].hints, {'desktop-entry': 'app.ombrel.desktop'});
  assert.deepStrictEqual([shown[1].summary, shown[1].body], ['Quiet', '']);
  assert.strictEqual(shown[1].hints['suppress-sound'], true);
  assert.deepStrictEqual([shown[2].summary, shown[2].body], ['Ombrel', 'ring']);
  assert.strictEqual(shown[2].hints['sound-name'], 'phone-incoming-call');
  assert.deepStrictEqual(r.notify_direct, {ok: null});
});
check('a server that reads markup gets the body escaped and the summary as it is', () => {
  assert.strictEqual(shown[3].summary, 'Markup & <i>co</i>');
  assert.strictEqual(shown[3].body,
                     '&lt;a href=&quot;https://x/&quot;&gt;&amp;&lt;/a&gt;' +
                         '&lt;img src=&quot;file:///etc/passwd&quot;&gt;');
});
check('titles reach the server as plain text, bodies are cut to size', () => {
  assert.strictEqual(shown[4].summary, '<b>Ann</b>fdp.exe[2J');
  assert.strictEqual(shown[4].body, 'y'.repeat(4096) + '\u2026');
});

// The summaries the server got, by id: each one's updates in order.
const folded = /^새 알림 (\d+)개$/;
const summaries = new Map();
for (const n of shown.slice(5)) {
  const m = folded.exec(n.summary);
  if (!m) continue;
  if (!summaries.has(n.id)) summaries.set(n.id, []);
  summaries.get(n.id).push({...n, count: Number(m[1])});
}
const episodes = [...summaries.values()];
const singles = (prefix) => shown.slice(5).map((n) => n.summary)
                                .filter((t) => new RegExp(`^${prefix}\\d+$`).test(t))
                                .map((t) => Number(t.slice(1)));
const inOrder = (list) => {
  assert.deepStrictEqual(list, [...list].sort((x, y) => x - y));
  assert.strictEqual(new Set(list).size, list.length);
};

check('a burst of 20: each one shown, in order, or counted in one summary updated in place', () => {
  assert.strictEqual(episodes.length, 2, JSON.stringify(episodes));
  const [first] = episodes;
  assert.strictEqual(first[0].replaces, 0);
  assert.ok(first.slice(1).every((u) => u.replaces === first[0].id));
  const counts = first.map((u) => u.count);
  assert.deepStrictEqual(counts, [...counts].sort((x, y) => x - y));
  const c = singles('c');
  inOrder(c);
  assert.ok(c.length >= 1 && c.length <= 10, c.join());
  const last = first[first.length - 1];
  assert.strictEqual(c.length + last.count, 20, `${c.length} shown, ${last.count} counted`);
  assert.deepStrictEqual(last.body.split('\n'), ['c19', 'c18', 'c17']);
  assert.strictEqual(last.hints['suppress-sound'], true);
  assert.strictEqual(last.hints['desktop-entry'], 'app.ombrel.desktop');
});
check('a burst of 3,000 is answered; a rate-limited few are shown in order, the rest counted', () => {
  const b = r.burst;
  assert.ok(b.ok > 0);
  assert.ok(b.errors.every((e) => e === 'too many notifications at once'), b.errors.join());
  const burst = singles('b');
  // Ten at once, then one a second.
  assert.ok(burst.length >= 1 && burst.length <= 10 + Math.ceil(b.seconds) + 2,
            `${burst.length} shown in ${b.seconds} s`);
  inOrder(burst);
  const second = episodes[1];
  assert.strictEqual(second[0].replaces, 0);
  assert.strictEqual(burst.length + second[second.length - 1].count, b.ok);
});
check('without a notification server notify still answers null', () => {
  assert.deepStrictEqual(json('notify_again.json').notify, {ok: null});
  assert.strictEqual(read('alive.txt').trim(), 'alive');
});
check('links for a new window open outside; Alt-clicks and ftp links are left alone', () => {
  assert.deepStrictEqual(r.intercepted, {blank: true, alt: false, ftp: false, ctrl: true});
  assert.strictEqual(r.stayed, true);
  assert.deepStrictEqual(opened.filter((u) => !u.startsWith('tel:')).sort(),
                         ['https://example.com/blank?x=1', 'mailto:someone@example.com']);
});
check('a scheme without a registered handler goes to $BROWSER', () => {
  assert.deepStrictEqual(r.open_tel, {ok: null});
  assert.deepStrictEqual(opened.filter((u) => u.startsWith('tel:')), ['tel:+4930123456']);
});
check('open_url refuses a program and a file address', () => {
  assert.deepStrictEqual(r.open_sh, {err: 'Not allowed to open url https://example.com/x with sh'});
  assert.deepStrictEqual(r.open_file, {err: 'Not allowed to open url file:///etc/passwd'});
});
check('under a StatusNotifier host both icons read "Ombrel", never the executable\'s name', () => {
  const items = read('tray.jsonl').trim().split('\n').filter(Boolean).map(JSON.parse);
  assert.strictEqual(items.length, 2, JSON.stringify(items));
  for (const item of items) {
    assert.strictEqual(item.error, undefined, item.error);
    assert.match(item.id, /^ombrel-main-\d+$/);
  }
  // The declared icon is made first, the setup icon after the main window.
  const [declared, setup] = [...items].sort((x, y) => x.id.localeCompare(y.id));
  assert.strictEqual(declared.title, 'Ombrel');
  // The setup icon has no tooltip of its own; its title is the program's display name.
  assert.strictEqual(setup.title, 'Ombrel');
  assert.ok(!setup.tooltip, setup.tooltip);
});
check('app_quit ends the program with status 0', () => {
  assert.strictEqual(read('exit-status.txt').trim(), '0');
});
check('the program wrote no GTK, GLib or WebKit warnings', () => {
  const bad = read('program.log').split('\n').filter((l) => /-(WARNING|CRITICAL)\b/.test(l));
  assert.deepStrictEqual(bad, []);
});
finish();
