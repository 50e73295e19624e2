// The page side of the command bridge: handler ids, the dispatcher the host runs, the call
// function and the queue of calls made before a transport is attached. The host appends the
// call with this run's settings: ({ key, os, channelCommand }).
//
// The page's own scripts run after this one and may replace any built-in (Map.prototype.get,
// Function.prototype.call, Array.prototype.push, ...). Everything used here is taken now, and
// the key stays in this closure: it is handed only to the transport attached first, never put
// into an object or passed to a function the page can reach.
(function(config) {
'use strict';
const O = window.__OMBREL__;
const {apply, defineProperty} = Reflect;
const MapCtor = Map;
const mapGet = Map.prototype.get;
const mapSet = Map.prototype.set;
const mapHas = Map.prototype.has;
const mapDelete = Map.prototype.delete;
const PromiseCtor = Promise;
const promiseThen = Promise.prototype.then;
const jsonParse = JSON.parse;
const ArrayBufferCtor = ArrayBuffer;
const Uint8 = Uint8Array;
const Uint32 = Uint32Array;
const cryptoSource = window.crypto;
const getRandomValues = cryptoSource.getRandomValues;
const setIntervalFn = window.setInterval;
const clearIntervalFn = window.clearInterval;
const warn = console.warn;
const reportError = console.error;
const consoleRef = console;
const StringFn = String;
const key = config.key;

const handlers = new MapCtor();
// Calls made before the transport exists: a list of our own, no array method involved.
let queueHead = null;
let queueTail = null;
let send = null;
let poll = null;

// Runs before the page can touch the globals; later scripts find these on the global object.
function define(name, value, enumerable) {
  defineProperty(
      O, name, {__proto__: null, value, enumerable, writable: false, configurable: false});
}

function register(fn, once) {
  const slot = new Uint32(1);
  do {
    apply(getRandomValues, cryptoSource, [slot]);
  } while (apply(mapHas, handlers, [slot[0]]));
  const id = slot[0];
  apply(mapSet, handlers, [
    id,
    once ?
        (value) => {
          apply(mapDelete, handlers, [id]);
          return fn(value);
        } :
        fn,
  ]);
  return id;
}

function unregister(id) {
  apply(mapDelete, handlers, [id]);
}

function settle(id, value) {
  const handler = apply(mapGet, handlers, [id]);
  if (handler === undefined) {
    // The page was reloaded or the call settled already: nobody is waiting for this.
    apply(warn, consoleRef, ['[ombrel] no handler for id ' + StringFn(id) + '; answer dropped']);
    return;
  }
  // The host runs several settles in one script: a handler that throws must not stop the
  // ones after it.
  try {
    handler(value);
  } catch (e) {
    apply(reportError, consoleRef, ['[ombrel] handler failed:', e]);
  }
}

// What the host's scripts deliver through, so that they call no built-in the page reached
// first: a large JSON answer as text, bytes as a list of numbers, a run of channel messages,
// and a channel message the host kept aside.
function settleText(id, text) {
  settle(id, jsonParse(text));
}

function bytes(list) {
  const n = list.length;
  const buffer = new ArrayBufferCtor(n);
  const view = new Uint8(buffer);
  for (let i = 0; i < n; i++) view[i] = list[i];
  return buffer;
}

function settleRun(channel, first, messages) {
  const n = messages.length;
  for (let k = 0; k < n; k++) settle(channel, {__proto__: null, message: messages[k], index: first + k});
}

function settleTaken(channel, index, dataId) {
  apply(promiseThen, takeChannelData(dataId), [
    (message) => settle(channel, {__proto__: null, message, index}),
    (e) => apply(reportError, consoleRef, ['[ombrel] channel message lost:', e]),
  ]);
}

function flush() {
  while (send !== null && queueHead !== null) {
    const message = queueHead.message;
    queueHead = queueHead.next;
    if (queueHead === null) queueTail = null;
    send(message, key);
  }
}

function dispatch(message) {
  if (send !== null && queueHead === null) {
    send(message, key);
    return;
  }
  const entry = {__proto__: null, message, next: null};
  if (queueTail === null)
    queueHead = entry;
  else
    queueTail.next = entry;
  queueTail = entry;
  if (poll === null) {
    poll = apply(setIntervalFn, window, [
      () => {
        if (send === null) return;
        apply(clearIntervalFn, window, [poll]);
        poll = null;
        flush();
      },
      50,
    ]);
  }
}

// The ipc scheme answers in its response, so a call there settles straight from it and needs
// no handlers. Only the message channel, answered by a script the host runs, gets the two
// one-shot handlers, drawn when the call is sent that way (`bindHandlers`).
//
// A call's record is of a class of ours with every field its own, so that reading it never
// reaches a prototype the page owns and every record has the one shape the engine caches.
class Message {
  constructor(cmd, payload, options, resolve, reject) {
    this.cmd = cmd;
    // No arguments given: the payload is the bridge's own empty object, sent as "{}" as it is.
    this.noArgs = payload === undefined;
    this.callback = 0;
    this.error = 0;
    this.resolve = resolve;
    this.reject = reject;
    this.payload = payload === undefined ? {} : payload;
    this.options = options;
  }
}

function call(cmd, args, options) {
  return new PromiseCtor((resolve, reject) => {
    dispatch(new Message(cmd, args, options, resolve, reject));
  });
}

function bindHandlers(message) {
  const callback = register((value) => {
    unregister(error);
    message.resolve(value);
  }, true);
  const error = register((reason) => {
    unregister(callback);
    message.reject(reason);
  }, true);
  message.callback = callback;
  message.error = error;
}

// Only the first transport is taken: a later script cannot redirect the calls or learn the key.
function attachTransport(fn) {
  if (send !== null || typeof fn !== 'function') return false;
  send = fn;
  return true;
}

// Fetches a channel message the host kept aside because it was too large to inline.
function takeChannelData(dataId) {
  return call(config.channelCommand, null, {headers: {'Ombrel-Channel': StringFn(dataId)}});
}

define('call', call, true);
define('settle', settle, true);
define('register', register, false);
define('unregister', unregister, false);
define('os', config.os, false);
define('attachTransport', attachTransport, false);
define('takeChannelData', takeChannelData, false);
define('bindHandlers', bindHandlers, false);
define('settleText', settleText, false);
define('bytes', bytes, false);
define('settleRun', settleRun, false);
define('settleTaken', settleTaken, false);
})
