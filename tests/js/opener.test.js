'use strict';
const test = require('node:test');
const assert = require('node:assert/strict');
const {makePage, reply, tick, readService} = require('./harness.js');

const opened = (page) => page.requests.map((r) => JSON.parse(r.body).url);

// A page with just enough DOM events for the link interceptor.
function pageWithInterceptor(respond = async () => reply()) {
  const page = makePage({respond});
  const g = page.run('this');
  const listeners = [];
  class Event {
    constructor(init) {
      this._ = {prevented: false, path: [], ...init};
    }
    composedPath() {
      return this._.path;
    }
    preventDefault() {
      this._.prevented = true;
      this._.preventedHere = true;
    }
    get defaultPrevented() {
      return this._.prevented;
    }
  }
  class MouseEvent extends Event {}
  for (const key of ['button', 'metaKey', 'altKey', 'ctrlKey', 'shiftKey']) {
    Object.defineProperty(MouseEvent.prototype, key, {
      get() {
        return this._[key] ?? (key === 'button' ? 0 : false);
      }
    });
  }
  g.Event = Event;
  g.MouseEvent = MouseEvent;
  g.URL = URL;
  g.addEventListener = (type, fn) => listeners.push([type, fn]);
  page.run(readService('opener'));
  page.click = (init) => {
    const event = new MouseEvent(init);
    for (const [type, fn] of listeners) {
      if (type === 'click') fn(event);
    }
    return event._.preventedHere === true;
  };
  return page;
}

const link = (href, target = '') => ({tagName: 'A', href, target});
const span = {
  tagName: 'SPAN'
};

test('clicks meant for a new window on the four protocols are opened by the shell', async () => {
  const page = pageWithInterceptor();
  const cases = [
    [{path: [span, link('https://example.com/a', '_blank')]}, true],
    [{path: [link('http://example.com/')], ctrlKey: true}, true],
    [{path: [link('mailto:a@b.c')], shiftKey: true}, true],
    [{path: [link('tel:+123', '_blank')]}, true],
    [{path: [link('https://example.com/same-window')]}, false],
    [{path: [link('ftp://example.com/f', '_blank')]}, false],
    [{path: [link('javascript:void(0)', '_blank')]}, false],
    [{path: [link('https://example.com/alt', '_blank')], altKey: true}, false],
    [{path: [link('https://example.com/meta', '_blank')], metaKey: true}, false],
    [{path: [link('https://example.com/middle', '_blank')], button: 1}, false],
    [{path: [link('https://example.com/handled', '_blank')], prevented: true}, false],
    [{path: [link('', '_blank')]}, false],
    [{path: [span], ctrlKey: true}, false],
    // Only the first link on the path counts.
    [{path: [link('ftp://x/', '_blank'), link('https://outer.example/', '_blank')]}, false],
  ];
  for (const [init, intercepted] of cases) {
    assert.equal(page.click(init), intercepted, JSON.stringify(init));
  }
  await tick();
  assert.deepEqual(
      opened(page), ['https://example.com/a', 'http://example.com/', 'mailto:a@b.c', 'tel:+123']);
  assert.ok(page.requests.every((r) => r.url === 'ipc://localhost/plugin%3Aopener%7Copen_url'));
});

test('a refused open is not awaited and leaves the click prevented', async () => {
  const page = pageWithInterceptor(
      async () => reply({outcome: 'error', body: '"Not allowed to open url https://x/"'}));
  assert.equal(page.click({path: [link('https://x/', '_blank')]}), true);
  await tick();
  assert.equal(page.requests.length, 1);
});

test('event and URL built-ins replaced by the page later are not used', async () => {
  const page = pageWithInterceptor();
  page.run('Event.prototype.composedPath = () => []; MouseEvent.prototype.preventDefault = null;');
  page.run('URL = function() { throw new Error("page URL"); };');
  assert.equal(page.click({path: [link('https://example.com/', '_blank')]}), true);
  await tick();
  assert.deepEqual(opened(page), ['https://example.com/']);
});
