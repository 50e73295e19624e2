'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const vm = require('node:vm');
const {makePage, reply, tick, jsonOf, read, KEY} = require('./harness.js');

test('the shell flag is a fixed true and the global keeps an existing object', () => {
  const page = makePage();
  assert.throws(() => page.run('"use strict"; window.isOmbrelDesktop = false;'));
  assert.deepEqual(
      jsonOf(page.run('Object.getOwnPropertyDescriptor(window, "isOmbrelDesktop")')),
      {value: true, writable: false, enumerable: true, configurable: false},
  );
  assert.deepEqual(jsonOf(page.O.services), {});
  assert.deepEqual(jsonOf(page.O.meta), {window: {label: 'main'}, webview: {label: 'main'}});

  const existing = {services: {a: 1}};
  const sandbox = vm.createContext({existing});
  vm.runInContext('var window = globalThis; window.__OMBREL__ = existing;', sandbox);
  vm.runInContext(read('flag'), sandbox);
  assert.equal(vm.runInContext('window.__OMBREL__', sandbox), existing);
  assert.equal(vm.runInContext('window.isOmbrelDesktop', sandbox), true);
});

test('a call posts to the ipc address of the os with the bridge headers', async () => {
  for (const [os, base] of [['linux', 'ipc://localhost/'], ['windows', 'http://ipc.localhost/']]) {
    const page = makePage({os, ids: [11, 22]});
    await page.O.call(
        'plugin:notification|notify', {a: 1}, {headers: {'X-Extra': 'y', 'Ombrel-Key': 'forged'}});
    await page.O.call('c');
    assert.equal(page.requests.length, 2);
    const [request, next] = page.requests;
    assert.equal(request.url, base + 'plugin%3Anotification%7Cnotify');
    assert.deepEqual(request.headers, {
      'Content-Type': 'application/json',
      'Ombrel-Resolve': '0',
      'Ombrel-Reject': '1',
      'Ombrel-Key': KEY,
      'X-Extra': 'y',
    });
    assert.deepEqual(
        [next.headers['Ombrel-Resolve'], next.headers['Ombrel-Reject']], ['2', '3'], os);
  }
});

test('an ipc call settles from its response alone: no handler a page script could settle', async () => {
  let answer;
  const page = makePage({
    ids: [11, 22],
    respond: () => new Promise((resolve) => {
      answer = resolve;
    }),
  });
  const pending = page.O.call('session_get');
  await tick();
  for (const id of [0, 1, 11, 22]) page.O.settle(id, 'forged');
  assert.equal(page.warnings.length, 4, 'nothing registered under the header ids');
  answer(reply({body: '"real"'}));
  assert.equal(await pending, 'real');
  // The random ids were not drawn: the message channel's next call takes them.
  assert.equal(page.run('crypto.getRandomValues(new Uint32Array(1))[0]'), 11);
});

test('payloads are encoded as raw bytes or as JSON', async () => {
  const bytes = 'application/octet-stream';
  const json = 'application/json';
  const cases = [
    ['{ a: 1, s: "x" }', json, '{"a":1,"s":"x"}'],
    ['new Map([["a", 1]])', json, '{"a":1}'],
    ['{ m: new Map([["k", new Uint8Array([1, 2])]]) }', json, '{"m":{"k":[1,2]}}'],
    ['{ b: new Uint8Array([3, 4]).buffer }', json, '{"b":[3,4]}'],
    ['{ h: { toOmbrelPayload() { return { v: 5 }; } } }', json, '{"h":{"v":5}}'],
    ['{ d: new Date(0) }', json, '{"d":"1970-01-01T00:00:00.000Z"}'],
    ['undefined', json, '{}'],
    ['null', json, 'null'],
    ['new Uint8Array([1, 2, 3])', bytes, [1, 2, 3]],
    ['new Uint8Array([9, 1, 2, 3]).subarray(1)', bytes, [1, 2, 3]],
    ['new Uint16Array([0x0201])', bytes, [1, 2]],
    ['new Uint8Array([7, 8]).buffer', bytes, [7, 8]],
    ['[4, 5]', bytes, [4, 5]],
  ];
  for (const [expression, type, expected] of cases) {
    const page = makePage();
    await page.run(`__OMBREL__.call("c", ${expression})`);
    const [request] = page.requests;
    assert.equal(request.headers['Content-Type'], type, expression);
    if (type === bytes)
      assert.deepEqual(Array.from(request.body), expected, expression);
    else
      assert.equal(request.body, expected, expression);
  }
});

test('a channel among the arguments is sent as its channel text', async () => {
  const page = makePage({ids: [77, 1, 2]});
  await page.run('__OMBREL__.call("c", { onProgress: new __OMBREL__.Channel() })');
  assert.equal(page.requests[0].body, '{"onProgress":"__CHANNEL__:77"}');
});

test('the outcome header picks the handler and the content type the body reading', async () => {
  const cases = [
    [{outcome: 'ok', body: '{"t":1}'}, 'resolve', {t: 1}],
    [{outcome: 'error', body: '"Command foo not found"'}, 'reject', 'Command foo not found'],
    [{outcome: 'ok', type: 'application/json, text/plain', body: '[1]'}, 'resolve', [1]],
    [{outcome: 'ok', type: 'application/json; charset=utf-8', body: '2'}, 'resolve', 2],
    [{outcome: 'ok', type: 'text/plain', body: 'plain'}, 'resolve', 'plain'],
    [{outcome: 'OK', body: '"x"'}, 'reject', 'x'],
    [
      {outcome: null, type: 'text/plain', body: 'failed to acquire webview reference'}, 'reject',
      'failed to acquire webview reference'
    ],
  ];
  for (const [answer, way, expected] of cases) {
    const page = makePage({respond: async () => reply(answer)});
    const outcome = await page.O.call('c').then((v) => ['resolve', v], (e) => ['reject', e]);
    assert.deepEqual(jsonOf(outcome), [way, expected], JSON.stringify(answer));
  }

  const page =
      makePage({respond: async () => reply({type: 'application/octet-stream', body: 'ab'})});
  const buffer = await page.O.call('c');
  assert.equal(Object.prototype.toString.call(buffer), '[object ArrayBuffer]');
  assert.deepEqual(Array.from(new Uint8Array(buffer)), [97, 98]);
});

test('a settled call drops its other handler; unknown ids warn and are dropped', async () => {
  // The message channel: the host answers by running a script with one of the two ids.
  const page = makePage({
    ids: [5, 5, 6],
    respond: async () => {
      throw new TypeError('blocked');
    },
  });
  const pending = page.O.call('c');
  await tick();
  const posted = JSON.parse(page.posted[0]);
  assert.deepEqual([posted.callback, posted.error], [5, 6]);  // a taken id is redrawn
  page.O.settle(5, 'done');
  assert.equal(await pending, 'done');
  for (const id of [5, 6, 123]) {
    page.warnings.length = 0;
    assert.doesNotThrow(() => page.O.settle(id, 'late'));
    assert.equal(page.warnings.length, 1, `id ${id}`);
    assert.match(page.warnings[0], new RegExp(`\\b${id}\\b`));
  }
});

test('calls made before the transport exists wait for it and keep their order', async () => {
  const page = makePage({transport: false});
  const answers = [page.O.call('first'), page.O.call('second')];
  await tick(120);
  assert.equal(page.requests.length, 0);
  page.attach();
  assert.equal(page.O.attachTransport(() => {}), false);  // the transport cannot be replaced
  await tick(120);
  assert.deepEqual(
      page.requests.map((r) => r.url), ['ipc://localhost/first', 'ipc://localhost/second']);
  assert.deepEqual(await Promise.all(answers), [null, null]);
});

test('a failed POST switches the page to the message channel and resends the call', async () => {
  for (const [os, channel] of [['linux', 'webkit'], ['windows', 'chrome']]) {
    const page = makePage({
      os,
      ids: [31, 32, 41, 42],
      respond: async () => {
        throw new TypeError('blocked');
      }
    });
    page.run(`window.${channel === 'webkit' ? 'chrome' : 'webkit'} = undefined`);
    const first = page.O.call('session_set', {token: 't'}, {headers: {'X-A': 'b'}});
    await tick();
    assert.equal(page.warnings.length, 1);
    assert.deepEqual(JSON.parse(page.posted[0]), {
      cmd: 'session_set',
      callback: 31,
      error: 32,
      payload: {token: 't'},
      options: {headers: {'X-A': 'b'}, customProtocolIpcBlocked: true},
      key: KEY,
    });
    page.O.settle(31, null);
    assert.equal(await first, null);

    const second = page.O.call('session_get', [1, 2]);
    await tick();
    assert.equal(page.requests.length, 1, 'no second POST');
    assert.deepEqual(JSON.parse(page.posted[1]), {
      cmd: 'session_get',
      callback: 41,
      error: 42,
      payload: [1, 2],
      options: {customProtocolIpcBlocked: true},
      key: KEY,
    });
    page.O.settle(42, 'nope');
    await assert.rejects(second, (e) => e === 'nope');
  }
});

// A page script that wraps every built-in the bridge could touch, and the channels and fetch
// themselves, recording any argument or receiver that holds the key.
const tamper = (key) => `(() => {
  const apply = Reflect.apply, ownKeys = Reflect.ownKeys, includes = String.prototype.includes;
  const leaks = [];
  const check = (v, depth) => {
    if (typeof v === 'string') {
      if (apply(includes, v, [${JSON.stringify(key)}])) leaks[leaks.length] = v;
      return;
    }
    if (depth > 4 || v === null || (typeof v !== 'object' && typeof v !== 'function')) return;
    let keys;
    try { keys = ownKeys(v); } catch (e) { return; }
    for (let i = 0; i < keys.length; i++) {
      let x;
      try { x = v[keys[i]]; } catch (e) { continue; }
      check(x, depth + 1);
    }
  };
  window.leaks = leaks;
  window.wrapped = 0;
  const wrap = (owner, name) => {
    const original = owner[name];
    if (typeof original !== 'function') return;
    Object.defineProperty(owner, name, {configurable: true, writable: true, value: function(...args) {
      check(this, 0);
      for (let i = 0; i < args.length; i++) check(args[i], 0);
      return apply(original, this, args);
    }});
    window.wrapped++;
  };
  const targets = [
    [Function.prototype, ['call', 'apply', 'bind']],
    [Array.prototype, ['push', 'shift', 'map', 'filter', 'forEach', 'includes', 'join', Symbol.iterator]],
    [Map.prototype, ['get', 'set', 'has', 'delete', 'forEach', Symbol.iterator]],
    [String.prototype, ['slice', 'split', 'toLowerCase', 'trim', 'concat']],
    [Promise.prototype, ['then', 'catch']],
    [Promise, ['resolve']],
    [JSON, ['stringify', 'parse']],
    [Object, ['entries', 'fromEntries', 'assign', 'keys']],
    [Array, ['from', 'isArray']],
    [Uint8Array, ['from']],
    [ArrayBuffer, ['isView']],
    [window, ['fetch', 'encodeURIComponent', 'setInterval', 'clearInterval', 'CustomEvent']],
    [window.crypto, ['getRandomValues']],
    [window.document, ['dispatchEvent']],
    [window.chrome.webview, ['postMessage']],
    [console, ['warn', 'error']],
  ];
  for (let t = 0; t < targets.length; t++)
    for (let n = 0; n < targets[t][1].length; n++) wrap(targets[t][0], targets[t][1][n]);
})();`;

test('built-ins a page replaces never see the key, on either transport', async () => {
  for (const os of ['linux', 'windows']) {
    let failing = false;
    const page = makePage({
      os,
      ids: [31, 32, 41, 42],
      respond: async () => {
        if (failing) throw new TypeError('blocked');
        return reply({body: '"t"'});
      },
    });
    page.run(tamper(KEY));
    assert.ok(page.run('wrapped') > 30, 'the page wrapped the built-ins');
    // Transport 1, then transport 2 after the POST fails; both still work.
    assert.equal(
        await page.run('__OMBREL__.call("session_get", {a: [1]}, {headers: [["X-A", "b"]]})'), 't');
    assert.equal(page.requests[0].headers['Ombrel-Key'], KEY);
    failing = true;
    const second = page.run(
        '__OMBREL__.call("session_set", new Map([["token", "x"]]), {headers: {"X-B": "c"}})');
    await tick();
    assert.equal(JSON.parse(page.posted[0]).key, KEY);
    page.run('__OMBREL__.settle(31, null)');
    assert.equal(await second, null);
    assert.deepEqual(jsonOf(page.run('leaks')), [], os);
  }
});

test('a payload that cannot be serialised rejects the call', async () => {
  const page = makePage();
  await assert.rejects(page.run('__OMBREL__.call("c", { n: 1n })'), (e) => typeof e === 'string');
  assert.equal(page.requests.length, 0);
});

test('a channel hands messages on in index order', () => {
  const page = makePage();
  const got = [];
  const channel = page.run('new __OMBREL__.Channel()');
  channel.onmessage = (message) => got.push(message);
  for (const [message, index] of [['b', 1], ['d', 3], ['a', 0], ['a', 0], ['c', 2], ['e', 4]]) {
    page.O.settle(channel.id, {message, index});
  }
  assert.deepEqual(got, ['a', 'b', 'c', 'd', 'e']);
  assert.equal(channel.toOmbrelPayload(), `__CHANNEL__:${channel.id}`);
});

test('a throwing channel handler does not stall later messages', () => {
  const page = makePage();
  const got = [];
  const channel = page.run('new __OMBREL__.Channel()');
  channel.onmessage = (message) => {
    got.push(message);
    if (message === 'a') throw new Error('x');
  };
  page.O.settle(channel.id, {message: 'b', index: 1});
  page.O.settle(channel.id, {message: 'a', index: 0});
  page.O.settle(channel.id, {message: 'c', index: 2});
  assert.deepEqual(got, ['a', 'b', 'c']);
  assert.equal(page.errors.length, 1);
});

test('a handler that throws does not stop the settles after it in one script', () => {
  const page = makePage();
  const got = [];
  const bad = page.O.register(() => {
    throw new Error('x');
  }, false);
  const good = page.O.register((value) => got.push(value), false);
  page.run(`__OMBREL__.settle(${bad}, 1);__OMBREL__.settle(${good}, 2)`);
  assert.deepEqual(got, [2]);
  assert.equal(page.errors.length, 1);
});

test('large channel messages are taken with the channel header', async () => {
  const page = makePage();
  await page.O.takeChannelData(4242);
  const [request] = page.requests;
  assert.equal(request.url, 'ipc://localhost/plugin%3A__channel%7Ctake');
  assert.equal(request.headers['Ombrel-Channel'], '4242');
  assert.equal(request.body, 'null');
});
