// Checks the artefacts of the Wayland run: node instance-wayland-check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');

const art = process.argv[2];
const {read, json, text, check, finish} = require('./checks.js').artefacts(art);

check('the Wayland app_id is the application id, as the desktop entry', () => {
  assert.strictEqual(text('app-id.txt'), 'xdg_toplevel.set_app_id("app.ombrel.desktop")');
});
check('a second start with a token and a link hands the link alone over and ends with 0', () => {
  assert.strictEqual(text('second-status.txt'), '0', read('second.log'));
  assert.deepStrictEqual(json('event1.json'), ['ombrel://chat/wayland']);
  assert.strictEqual(text('first-exit.txt'), '0');
});
check('a first start under Wayland saves the size and marks the position unknown', () => {
  const s = json('state-fresh.json').main;
  assert.deepStrictEqual([s.width, s.height, s.position_unknown], [1180, 780, true]);
  // The ten keys every reader needs are all there.
  for (const key of ['x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated',
                     'fullscreen']) {
    assert.ok(key in s, key);
  }
});
check('a Wayland session keeps an X11 session\'s position and size for the next one', () => {
  assert.strictEqual(text('again-exit.txt'), '0');
  const s = json('state-after-x11.json').main;
  assert.deepStrictEqual([s.x, s.y, s.width, s.height], [140, 90, 900, 640]);
  assert.ok(!('position_unknown' in s));
});
finish();
