// A page in a vm context with just enough of a browser for the bridge scripts: crypto, timers,
// console, fetch and both message channels. The scripts run in the order the host adds them.
'use strict';
const fs = require('node:fs');
const path = require('node:path');
const vm = require('node:vm');

const root = path.join(__dirname, '..', '..');
const read = (name) => fs.readFileSync(path.join(root, 'runtime', 'js', `${name}.js`), 'utf8');
// A service's page script, beside the service.
const readService = (name) =>
    fs.readFileSync(path.join(root, 'services', name, `${name}.js`), 'utf8');
const KEY = 'rq&K0}b=^Z[x8Qm!2E.f';
const RELAY = 'ombrel-relay-test';

// The engine's own Response, as fetch gives it.
function reply({outcome = 'ok', type = 'application/json', body = 'null'} = {}) {
  const headers = {'content-type': type};
  if (outcome !== null) headers['ombrel-outcome'] = outcome;
  return new Response(body, {headers});
}

// options: os, ids (u32 values the page's random source returns first), respond (fetch
// behaviour), transport (false: leave the transport script out for attach() to run later).
function makePage({os = 'linux', ids = [], respond = async () => reply(), transport = true} = {}) {
  const page = {warnings: [], errors: [], requests: [], posted: []};
  const sandbox = {
    console: {
      warn: (...args) => page.warnings.push(args.join(' ')),
      error: (...args) => page.errors.push(args.join(' ')),
      log: () => {},
    },
    setInterval,
    clearInterval,
    setTimeout,
    TextEncoder,
    Response,
    Headers,
    // A page's own, so that what it replaces on them stays in the page.
    EventTarget: class EventTarget extends globalThis.EventTarget {},
    Event: class Event extends globalThis.Event {},
    crypto: {
      getRandomValues(array) {
        for (let i = 0; i < array.length; i++) {
          array[i] = ids.length > 0 ? ids.shift() : Math.floor(Math.random() * 2 ** 32);
        }
        return array;
      },
    },
    fetch(url, init) {
      page.requests.push({
        url,
        headers: {...init.headers},
        body: init.body,
      });
      return respond(url, init);
    },
    // Linux: the bridge hands its texts to the relay of the isolated world as events of the
    // run's private type; the relay posts them to the message channel.
    document: {
      dispatchEvent(event) {
        if (event.type === RELAY) page.posted.push(event.detail);
        return true;
      },
    },
    CustomEvent: class {
      constructor(type, init) {
        this.type = type;
        this.detail = init ? init.detail : null;
      }
    },
    chrome: {webview: {postMessage: (text) => page.posted.push(text)}},
  };
  sandbox.window = sandbox;
  vm.createContext(sandbox);
  page.run = (code) => vm.runInContext(code, sandbox);

  page.run(read('flag'));
  page.run(`${read('bridge')}(${
      JSON.stringify({key: KEY, os, channelCommand: 'plugin:__channel|take'})});`);
  page.run(`${read('meta')}(${JSON.stringify({window: 'main', webview: 'main'})});`);
  page.run('Object.freeze(Object.prototype);');
  page.run(read('pattern'));
  page.attach = () => page.run(`${read('transport')}(${JSON.stringify({relayEvent: RELAY})});`);
  if (transport) page.attach();
  page.run(read('channels'));
  page.run(read('event'));
  page.O = page.run('window.__OMBREL__');
  return page;
}

const tick = (ms = 0) => new Promise((resolve) => setTimeout(resolve, ms));
const jsonOf = (value) => JSON.parse(JSON.stringify(value));

module.exports = {
  makePage,
  reply,
  tick,
  jsonOf,
  read,
  readService,
  KEY,
  RELAY
};
