'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {makePage, reply, tick, readService} = require('./harness.js');

const sent = (page) =>
    page.requests.map((r) => [decodeURIComponent(r.url.slice(16)), JSON.parse(r.body)]);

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
  assert.deepEqual(Object.keys(made), []);
  await tick();
  assert.deepEqual(sent(page), [
    ['plugin:notification|notify', {options: {body: 'x', sound: 'Default', title: 'Hi'}}],
  ]);
  answer(reply({outcome: 'error', body: '"toast failed"'}));
  await tick();  // a refused notify is swallowed, not an unhandled rejection
  page.run('new Notification("Only a title")');
  await tick();
  assert.deepEqual(sent(page)[1][1], {options: {title: 'Only a title'}});
});

test('a frozen options object is copied rather than thrown on', async () => {
  const page = pageWithNotification(async () => reply());
  page.run('new Notification("T", Object.freeze({body: "b"}))');
  await tick();
  assert.deepEqual(sent(page)[0][1], {options: {body: 'b', title: 'T'}});
  assert.throws(() => page.run('Notification("no new")'), /must be called with new/);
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
