'use strict';
// The host's delivery scripts (printed by the program OMBREL_WIRE_SCRIPTS names; CTest sets
// it) run in a page that has replaced every built-in they could reach: each still delivers.
const test = require('node:test');
const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const {makePage, reply, tick, jsonOf} = require('./harness.js');

const program = process.env.OMBREL_WIRE_SCRIPTS;

// Built-ins a page may replace after the bridge's scripts ran; each replacement throws.
const hostile = `(() => {
  const breaks = (owner, name) => Object.defineProperty(owner, name, {
    configurable: true, writable: true,
    value: function() { throw new Error('page ' + String(name)); }});
  for (const name of ['forEach', 'map', 'push', 'filter', 'reduce']) breaks(Array.prototype, name);
  for (const name of ['get', 'set', 'has', 'delete']) breaks(Map.prototype, name);
  for (const name of ['then', 'catch', 'finally']) breaks(Promise.prototype, name);
  for (const name of ['resolve', 'reject', 'all']) breaks(Promise, name);
  for (const name of ['split', 'trim', 'toLowerCase', 'indexOf', 'slice']) breaks(String.prototype, name);
  breaks(JSON, 'parse');
  breaks(JSON, 'stringify');
  breaks(console, 'error');
  for (const name of ['json', 'text', 'arrayBuffer']) breaks(Response.prototype, name);
  breaks(Headers.prototype, 'get');
  window.Uint8Array = function() { throw new Error('page Uint8Array'); };
  window.ArrayBuffer = function() { throw new Error('page ArrayBuffer'); };
  window.Promise = function() { throw new Error('page Promise'); };
  window.Map = function() { throw new Error('page Map'); };
  breaks(Array.prototype, Symbol.iterator);  // last: the loops above need it
})();`;

test('every delivery form reaches its handler in a page that replaced the built-ins',
     {skip: !program && 'OMBREL_WIRE_SCRIPTS is not set'}, async () => {
       const scripts = JSON.parse(execFileSync(program, {encoding: 'utf8'}));
       // The channel message the host kept aside, fetched through the bridge.
       const page = makePage({
         ids: [11, 12, 13],
         respond: async () => reply({body: '{"taken":4}'}),
       });
       const got = {11: [], 12: [], 13: []};
       for (const id of [11, 12]) page.O.register((v) => got[id].push(v), false);
       const channel = page.run('new __OMBREL__.Channel()');
       channel.onmessage = (m) => got[13].push(m);
       assert.equal(channel.id, 13);
       page.run(hostile);
       for (const name of ['answer', 'bigAnswer', 'bytesAnswer', 'event']) page.run(scripts[name]);
       // Out of order: the taken one (index 4) and the run (1-3) before the single one (0).
       page.run(scripts.taken);
       page.run(scripts.run);
       page.run(scripts.message);
       for (let i = 0; i < 20 && got[13].length < 5; i++) await tick(5);

       const bytes = (v) => Array.from(new globalThis.Uint8Array(v));
       assert.deepEqual(jsonOf(got[11][0]), {ok: [1, 2]});
       assert.equal(got[11][1].big.length, 11000);
       assert.deepEqual(bytes(got[11][2]), [7, 8, 9]);
       assert.deepEqual(jsonOf(got[12]), [{event: 'e', id: 1, payload: {p: 1}}]);
       assert.equal(got[13].length, 5, JSON.stringify(page.errors));
       assert.deepEqual(jsonOf(got[13][0]), {m: 0});
       assert.deepEqual(jsonOf(got[13][1]), {n: 1});
       assert.deepEqual(bytes(got[13][2]), [1, 2]);
       assert.deepEqual(jsonOf(got[13][3]), [3]);
       assert.deepEqual(jsonOf(got[13][4]), {taken: 4});
       assert.deepEqual(page.errors, []);
       assert.equal(page.requests.length, 1);
       assert.equal(page.requests[0].headers['Ombrel-Channel'], '99');
     });
