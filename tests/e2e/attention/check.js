// Checks the artefacts of one badge and attention run: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');

const art = process.argv[2];
const {read, json, text, check, finish} = require('../checks.js').artefacts(art);

const b = json('badge.json');
const bus = read('bus.jsonl').trim().split('\n').filter(Boolean).map(JSON.parse);
const counts = bus.filter((l) => l.kind === 'launcher');
const titles = bus.filter((l) => l.kind === 'title');
const refused = (reason) => ({
  err: 'invalid args `count` for command `set_badge_count`: ' + reason,
  command: 'plugin:attention|set_badge_count',
});

check('setBadgeCount answers null for whole counts and refuses the rest with the reason', () => {
  for (const k of ['three', 'three_again', 'many', 'cleared', 'seven'])
    assert.deepStrictEqual(b[k], {ok: null}, k);
  assert.deepStrictEqual(b.negative, refused('invalid type: integer `-1`, expected u32'));
  assert.deepStrictEqual(b.fraction,
                         refused('invalid type: floating point `2.5`, expected u32'));
  assert.deepStrictEqual(b.absurd, refused('a badge count is at most 1000000'));
  assert.deepStrictEqual(b.text, refused('invalid type: string, expected u32'));
});
check('each change reaches the launcher entry once, in order, and the exit clears it', () => {
  for (const c of counts) {
    assert.strictEqual(c.error, undefined, c.error);
    assert.strictEqual(c.uri, 'application://app.ombrel.desktop.desktop');
    assert.strictEqual(c.path, '/com/canonical/unity/launcherentry/app_ombrel_desktop');
  }
  assert.deepStrictEqual(counts.map((c) => [c.count, c.visible]),
                         [[3, true], [150, true], [0, false], [7, true], [0, false]]);
});
check('a dock that starts late gets the count from the entry\'s Query', () => {
  assert.strictEqual(text('query.txt'),
                     "('application://app.ombrel.desktop.desktop', " +
                         "{'count': <int64 7>, 'count-visible': <true>})");
});
check('the declared tray icon\'s title carries the count; the setup icon keeps its own', () => {
  const items = read('tray.jsonl').trim().split('\n').filter(Boolean).map(JSON.parse);
  assert.strictEqual(items.length, 2, JSON.stringify(items));
  // Only one item changes its title: the one made with a tooltip, the declared icon.
  assert.strictEqual(new Set(titles.map((t) => t.item)).size, 1, JSON.stringify(titles));
  assert.ok(titles[0].item.endsWith('/ombrel_main_0'), titles[0].item);
  // The exit's change is sent, but the program may be gone before the listener asks.
  const last = titles.pop();
  const gone = /NoReply|ServiceUnknown|UnknownMethod|UnknownObject/;
  assert.ok(last.title === 'Ombrel' || gone.test(last.error), last.error);
  for (const t of titles) assert.strictEqual(t.error, undefined, t.error);
  // One NewTitle a change; the listener reads the title after each signal, so a read may find
  // a later change's title already, never an earlier one.
  const sent = [
    'Ombrel (읽지 않은 메시지 3개)', 'Ombrel (읽지 않은 메시지 150개)', 'Ombrel',
    'Ombrel (읽지 않은 메시지 7개)',
  ];
  const seen = titles.map((t) => t.title);
  assert.strictEqual(seen.length, sent.length, JSON.stringify(seen));
  let at = 0;
  seen.forEach((title, i) => {
    const found = sent.indexOf(title, Math.max(at, i));
    assert.ok(found >= 0, `${JSON.stringify(seen)}: read ${i} is not change ${i} or a later one`);
    at = found;
  });
  assert.strictEqual(seen.at(-1), sent.at(-1), JSON.stringify(seen));
});
check('requestAttention in the background sets the urgency hint; the focus clears it', () => {
  assert.strictEqual(text('urgent-before.txt'), '0');
  assert.deepStrictEqual(json('attention_1.json'), {call: {ok: null}, focused: false});
  assert.strictEqual(text('urgent-asked.txt'), '1');
  assert.strictEqual(text('urgent-focused.txt'), '0');
});
check('requestAttention on the focused window does nothing and answers null', () => {
  assert.deepStrictEqual(json('attention_2.json'), {call: {ok: null}, focused: true});
  assert.strictEqual(text('urgent-asked-focused.txt'), '0');
});
check('app_quit ends the program with status 0', () => {
  assert.strictEqual(text('exit-status.txt'), '0');
});
check('the program wrote no GTK, GLib or WebKit warnings', () => {
  const bad = read('program.log').split('\n').filter((l) => /-(WARNING|CRITICAL)\b/.test(l));
  assert.deepStrictEqual(bad, []);
});
finish();
