// The page side of the command bridge: handler ids, the dispatcher the host runs, the call
// function and the queue of calls made before a transport is attached. The host appends the
// call with this run's settings: ({ key, os, channelCommand }).
(function(config) {
'use strict';
const O = window.__OMBREL__;
const handlers = new Map();
const queue = [];
let send = null;
let poll = null;

// Runs before the page can touch the globals; later scripts find these on the global object.
function define(name, value, enumerable) {
  Object.defineProperty(O, name, {value, enumerable, writable: false, configurable: false});
}

function register(fn, once) {
  const slot = new Uint32Array(1);
  do {
    window.crypto.getRandomValues(slot);
  } while (handlers.has(slot[0]));
  const id = slot[0];
  handlers.set(
      id,
      once ?
          (value) => {
            handlers.delete(id);
            return fn(value);
          } :
          fn,
  );
  return id;
}

function unregister(id) {
  handlers.delete(id);
}

function settle(id, value) {
  const handler = handlers.get(id);
  if (handler === undefined) {
    // The page was reloaded or the call settled already: nobody is waiting for this.
    console.warn('[ombrel] no handler for id ' + id + '; answer dropped');
    return;
  }
  handler(value);
}

function flush() {
  while (send !== null && queue.length > 0) send(queue.shift());
}

function dispatch(message) {
  if (send !== null && queue.length === 0) {
    send(message);
    return;
  }
  queue.push(message);
  if (poll === null) {
    poll = setInterval(() => {
      if (send === null) return;
      clearInterval(poll);
      poll = null;
      flush();
    }, 50);
  }
}

function call(cmd, args = {}, options) {
  return new Promise((resolve, reject) => {
    const callback = register((value) => {
      unregister(error);
      resolve(value);
    }, true);
    const error = register((reason) => {
      unregister(callback);
      reject(reason);
    }, true);
    dispatch({cmd, callback, error, payload: args, options, key: config.key});
  });
}

// Only the first transport is taken: a later script cannot redirect the calls.
function attachTransport(fn) {
  if (send !== null || typeof fn !== 'function') return false;
  send = fn;
  return true;
}

// Fetches a channel message the host kept aside because it was too large to inline.
function takeChannelData(dataId) {
  return call(config.channelCommand, null, {headers: {'Ombrel-Channel': String(dataId)}});
}

define('call', call, true);
define('settle', settle, true);
define('register', register, false);
define('unregister', unregister, false);
define('os', config.os, false);
define('attachTransport', attachTransport, false);
define('takeChannelData', takeChannelData, false);
})
