// Checks the artefacts of one notification-click run: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');

const art = process.argv[2];
const {read, json, text, check, finish} = require('../checks.js').artefacts(art);

const shown = read('notifications.jsonl').trim().split('\n').filter(Boolean).map(JSON.parse);

check('each notification offers the click as the default action; a tag replaces in place', () => {
  assert.strictEqual(shown.length, 3, JSON.stringify(shown));
  for (const n of shown) assert.deepStrictEqual(n.actions, ['default', '열기']);
  assert.strictEqual(shown[0].replaces, 0);
  assert.strictEqual(shown[1].replaces, shown[0].id);  // the same tag: the same toast
  assert.strictEqual(shown[2].replaces, 0);             // another tag: a toast of its own
});
check('the page\'s notification carries its own texts; no click started this run', () => {
  assert.deepStrictEqual(json('made.json'),
                         {tag: 'chat-42', title: 'Ann', body: 'second', launch: {ok: null}});
});
check('closing the window hid it; a click from another bus client did nothing', () => {
  assert.strictEqual(text('hidden-state.txt'), 'unmapped');
  assert.strictEqual(text('forged-state.txt'), 'unmapped');
});
check('the server\'s click brings the window up and the page names its notification', () => {
  assert.strictEqual(text('clicked-state.txt'), 'viewable');
  const c = json('clicked.json');
  assert.deepStrictEqual(c.heard, [
    {how: 'onclick', tag: 'chat-42', title: 'Ann', body: 'second', same: true, type: 'click',
     cancelable: true},
    {how: 'listener', tag: 'chat-42', title: 'Ann', body: 'second', same: true, type: 'click',
     cancelable: true},
  ]);
  assert.deepStrictEqual(c.state.is_visible, {ok: true});
  assert.deepStrictEqual(c.state.is_minimized, {ok: false});
});
check('a click on a notification of a page that is gone: the window comes up, no page hears', () => {
  assert.strictEqual(text('old-page-state.txt'), 'viewable');
  assert.deepStrictEqual(json('heard.json').heard, []);
});
check('app_quit ends the program with status 0', () => {
  assert.strictEqual(text('exit-status.txt'), '0');
});
check('the program wrote no GTK, GLib or WebKit warnings', () => {
  const bad = read('program.log').split('\n').filter((l) => /-(WARNING|CRITICAL)\b/.test(l));
  assert.deepStrictEqual(bad, []);
});
finish();
