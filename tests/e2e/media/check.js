// Checks the artefacts of one calls-and-permissions run: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');

const art = process.argv[2];
const {read, json, text, check, finish} = require('../checks.js').artefacts(art);
const lines = (name) => fs.existsSync(path.join(art, name)) ? read(name).split('\n').filter(Boolean) : [];

const main = json('media_main.json');
check('a loopback call connects and carries data, where the web view has WebRTC', () => {
  // This system's WebKitGTK may be built without WebRTC: then the page must see no half of it.
  if (!main.loopback.available) {
    assert.deepStrictEqual(main.loopback, {available: false});
    console.log('     (no RTCPeerConnection in this WebKitGTK build)');
    return;
  }
  assert.deepStrictEqual(main.loopback, {available: true, received: 'ping', answer: 'pong:ping',
                                         state: 'connected'});
});
check('the web app gets camera and microphone after one prompt', () => {
  const granted = {granted: true, tracks: ['audio:live', 'video:live']};
  assert.deepStrictEqual(main.media, granted);
  assert.deepStrictEqual(main.media_again, granted);
});
check('the web app gets location after one prompt', () => {
  // Code 2: granted, and no location source on this machine.
  assert.ok([0, 2].includes(main.location.code), JSON.stringify(main.location));
  assert.notStrictEqual(main.location_again.code, 1);
});
check('foreign frames are denied without a prompt, delegated or not', () => {
  const denied = {origin: 'https://127.0.0.1', media: 'NotAllowedError', location: 1};
  assert.deepStrictEqual(main.foreign, denied);
  assert.deepStrictEqual(main.foreign_delegated, denied);
});
check('a delegated foreign frame inside a shadow root, open or closed, is denied unasked', () => {
  const denied = {origin: 'https://127.0.0.1', location: 1};
  assert.deepStrictEqual(main.shadow_open, denied);
  assert.deepStrictEqual(main.shadow_closed, denied);
});
check('a delegated foreign frame in a closed root the walk cannot see is denied unasked', () => {
  // Declared in the markup, made with another frame's attachShadow, inside our own frame.
  const denied = {origin: 'https://127.0.0.1', location: 1};
  assert.deepStrictEqual(main.closed_declared, {...denied, tag: 'declared'});
  assert.deepStrictEqual(main.closed_by_frame, denied);
  assert.deepStrictEqual(main.closed_in_own_frame, {...denied, tag: 'nested'});
});
check('the app\'s own frames in closed roots, made or declared (in a frame), keep the answer given', () => {
  assert.deepStrictEqual(main.own_closed.origin, 'https://localhost');
  assert.notStrictEqual(main.own_closed.location, 1);
  assert.deepStrictEqual(main.own_declared.origin, 'https://localhost');
  assert.notStrictEqual(main.own_declared.location, 1);
});
check('each prompt names the origin, the frame that may have asked and what it asks for, once ' +
      'per kind', () => {
  assert.notStrictEqual(main.own_frame.location, 1);
  assert.deepStrictEqual(lines('prompts-shown.txt'), [
    'https://localhost (페이지 또는 그 프레임 https://localhost/frame.html?location)에서 위치 ' +
        '정보를 사용하려고 합니다.',
    'https://localhost에서 카메라 및 마이크를 사용하려고 합니다.',
  ]);
});
check('a request made while the window is hidden waits, and shows no prompt', () => {
  // WebKit holds a hidden page's requests until the window is shown again.
  assert.strictEqual(read('hidden-state.txt').trim(), 'pending');
  assert.deepStrictEqual(lines('prompts-hidden.txt'), lines('prompts-shown.txt'));
  const hidden = json('media_hidden.json');
  assert.strictEqual(hidden.origin, 'https://localhost');
  assert.notStrictEqual(hidden.location, 1);  // remembered: granted once shown, no new prompt
  assert.deepStrictEqual(lines('prompts.txt'), lines('prompts-shown.txt'));
});
check('app_quit ends the program with status 0', () => {
  assert.strictEqual(read('exit-status.txt').trim(), '0');
});
check('the program wrote no GTK, GLib or WebKit warnings', () => {
  const bad = read('program.log').split('\n').filter((l) => /-(WARNING|CRITICAL)\b/.test(l));
  assert.deepStrictEqual(bad, []);
});
finish();
