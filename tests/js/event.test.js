'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {makePage, reply, tick, jsonOf} = require('./harness.js');

const bodies = (page) =>
    page.requests.map((r) => [decodeURIComponent(r.url.slice(16)), JSON.parse(r.body)]);

test('listen registers a handler, delivers events to it and unlistens', async () => {
  const page = makePage({ids: [900, 1, 2, 3, 4], respond: async () => reply({body: '7'})});
  const got = [];
  const unlisten =
      await page.O.event.listen('deep-link://new-url', (event) => got.push(jsonOf(event)));
  const delivered = {event: 'deep-link://new-url', id: 7, payload: ['ombrel://x']};
  page.O.settle(900, delivered);
  assert.deepEqual(got, [delivered]);

  await unlisten();
  page.O.settle(900, delivered);
  assert.equal(got.length, 1);
  assert.equal(page.warnings.length, 1);
  assert.deepEqual(bodies(page), [
    ['plugin:event|listen', {event: 'deep-link://new-url', target: {kind: 'Any'}, handler: 900}],
    ['plugin:event|unlisten', {event: 'deep-link://new-url', eventId: 7}],
  ]);
});

test('a refused listen leaves no handler behind', async () => {
  const page = makePage({
    ids: [900],
    respond: async () =>
        reply({outcome: 'error', body: '"Command plugin:event|listen not allowed by ACL"'})
  });
  await assert.rejects(page.O.event.listen('e', () => {}), (e) => e.endsWith('not allowed by ACL'));
  page.O.settle(900, {});
  assert.equal(page.warnings.length, 1);
});

test('once unlistens after the first event', async () => {
  const page = makePage({ids: [900], respond: async () => reply({body: '3'})});
  const got = [];
  await page.O.event.once('e', (event) => got.push(event.payload));
  page.O.settle(900, {event: 'e', id: 3, payload: 1});
  page.O.settle(900, {event: 'e', id: 3, payload: 2});
  await tick();
  assert.deepEqual(got, [1]);
  assert.deepEqual(
      bodies(page).map(([cmd]) => cmd), ['plugin:event|listen', 'plugin:event|unlisten']);
});

test('emit and emitTo send their commands', async () => {
  const page = makePage();
  await page.O.event.emit('saved', {n: 1});
  await page.O.event.emitTo('main', 'saved', null);
  assert.deepEqual(bodies(page), [
    ['plugin:event|emit', {event: 'saved', payload: {n: 1}}],
    ['plugin:event|emit_to', {target: 'main', event: 'saved', payload: null}],
  ]);
});
