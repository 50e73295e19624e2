'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {makePage, reply, tick, readService, jsonOf} = require('./harness.js');

const sent = (page) =>
    page.requests.map((r) => [decodeURIComponent(r.url.slice(16)), JSON.parse(r.body)]);
// The click channel the newest notify sent.
const clickId = (page) => {
  const calls = page.requests.map((r) => JSON.parse(r.body)).filter((b) => b.onClick);
  return Number(calls[calls.length - 1].onClick.split(':')[1]);
};

function pageWithNotification(respond) {
  const page = makePage({respond});
  page.run(readService('notification'));
  return page;
}

test('a notification sends its frozen options with the title and does not wait', async () => {
  let answer;
  const page = pageWithNotification(() => new Promise((resolve) => answer = resolve));
  const options = page.run('({body: "x", sound: "Default"})');
  page.run('window.N = Notification');
  const made = page.run('(o) => new N("Hi", o)')(options);
  assert.ok(Object.isFrozen(options));
  assert.equal(options.title, 'Hi');
  assert.deepEqual(jsonOf(Object.keys(made)), ['title', 'body', 'tag', 'data']);
  await tick();
  assert.deepEqual(sent(page), [
    ['plugin:notification|notify',
     {options: {body: 'x', sound: 'Default', title: 'Hi'}, onClick: '__CHANNEL__:' + clickId(page)}],
  ]);
  answer(reply({outcome: 'error', body: '"toast failed"'}));
  await tick();  // a refused notify is swallowed, not an unhandled rejection
  page.run('new Notification("Only a title")');
  await tick();
  assert.deepEqual(sent(page)[1][1].options, {title: 'Only a title'});
});

test('a frozen options object is copied rather than thrown on', async () => {
  const page = pageWithNotification(async () => reply());
  page.run('new Notification("T", Object.freeze({body: "b"}))');
  await tick();
  assert.deepEqual(sent(page)[0][1].options, {body: 'b', title: 'T'});
  assert.throws(() => page.run('Notification("no new")'), /without 'new'/);
});

test('permission reads denied after the script, is read-only and follows the answer', async () => {
  const answers = ['"granted"', '"prompt"'];
  const page = pageWithNotification(async () => reply({body: answers.shift()}));
  assert.equal(page.run('Notification.permission'), 'denied');
  assert.throws(
      () => page.run('Notification.permission = "granted"'), /^Error: Readonly property$/);
  assert.equal(page.run('Notification.permission'), 'denied');
  assert.equal(await page.run('Notification.requestPermission()'), 'granted');
  assert.equal(page.run('Notification.permission'), 'granted');
  assert.equal(await page.run('Notification.requestPermission()'), 'default');
  assert.deepEqual(sent(page).map(([cmd]) => cmd), [
    'plugin:notification|request_permission',
    'plugin:notification|request_permission',
  ]);
});

test('built-ins replaced by the page later are not used', async () => {
  const page = pageWithNotification(async () => reply({body: '"granted"'}));
  page.run('Object.freeze = () => { throw new Error("page freeze"); };');
  page.run('Promise.prototype.then = () => { throw new Error("page then"); };');
  page.run('Reflect.apply = () => { throw new Error("page apply"); };');
  page.run('new Notification("T")');
  await tick();
  assert.equal(sent(page).length, 1);
});

test('a click reaches onclick and the listeners once, with the notification as target', async () => {
  const page = pageWithNotification(async () => reply());
  page.run(`window.heard = [];
    window.n = new Notification('Ann', {tag: 'chat-42', body: 'hi', data: {chat: 42}});
    n.onclick = function(e) { heard.push(['onclick', this === n, e.target === n, e.type]); };
    n.addEventListener('click', (e) => heard.push(['listener', e.target.tag, e.target.title,
                                                   e.target.data.chat, e.cancelable]));`);
  await tick();
  const id = clickId(page);
  assert.deepEqual(sent(page)[0][1].options, {tag: 'chat-42', body: 'hi', data: {chat: 42}, title: 'Ann'});
  // What the host sends is only a sign: the page's own texts are what the handlers read.
  page.O.settle(id, {message: {type: 'close'}, index: 0});
  page.O.settle(id, {message: {type: 'click', title: 'server text'}, index: 1});
  page.O.settle(id, {message: {type: 'click'}, index: 2});
  assert.deepEqual(jsonOf(page.run('heard')),
                   [['onclick', true, true, 'click'], ['listener', 'chat-42', 'Ann', 42, true]]);
  assert.deepEqual([page.run('n.tag'), page.run('n.body')], ['chat-42', 'hi']);
});

test('onclick can be replaced or cleared; close() ends the clicks; a tag is sent as text', async () => {
  const page = pageWithNotification(async () => reply());
  page.run(`window.heard = [];
    window.a = new Notification('A', {tag: 7});
    a.onclick = () => heard.push('first');
    a.onclick = () => heard.push('second');
    window.b = new Notification('B');
    b.onclick = () => heard.push('b');
    b.onclick = null;
    window.c = new Notification('C');
    c.onclick = () => heard.push('c');
    c.close();`);
  await tick();
  const ids = page.requests.map((r) => Number(JSON.parse(r.body).onClick.split(':')[1]));
  for (const id of ids) page.O.settle(id, {message: {type: 'click'}, index: 0});
  assert.deepEqual(jsonOf(page.run('heard')), ['second']);
  assert.equal(page.run('a.tag'), '7');
  assert.equal(sent(page)[0][1].options.tag, '7');
  assert.equal(page.run('b.onclick'), null);
});

test('a page that replaces dispatchEvent or addEventListener later still gets its click', async () => {
  const page = pageWithNotification(async () => reply());
  page.run(`window.heard = [];
    EventTarget.prototype.dispatchEvent = () => { throw new Error('page dispatch'); };
    EventTarget.prototype.addEventListener = () => { throw new Error('page add'); };
    window.n = new Notification('N');
    n.onclick = () => heard.push('clicked');`);
  await tick();
  page.O.settle(clickId(page), {message: {type: 'click'}, index: 0});
  assert.deepEqual(jsonOf(page.run('heard')), ['clicked']);
});
