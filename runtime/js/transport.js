// Carries calls to the host: first as a POST to the ipc scheme, and, once that has failed on
// this page, as a JSON text sent through the web view's message channel.
//
// The key arrives with each message from the bridge script and goes only into a header object
// or a text that no page code sees: every built-in on that path is taken before the page's
// scripts run. On Linux the message channel exists only in an isolated script world of ours;
// texts reach it as events of a type known only to the two scripts (`relayEvent`).
(function(config) {
'use strict';
const O = window.__OMBREL__;
const onWindows = O.os === 'windows';
const ipcBase = onWindows ? 'http://ipc.localhost/' : 'ipc://localhost/';
const ownHeaders = ['content-type', 'ombrel-resolve', 'ombrel-reject', 'ombrel-key'];
const {apply} = Reflect;
const stringify = JSON.stringify;
const encode = encodeURIComponent;
const StringFn = String;
const stringSlice = String.prototype.slice;
const toLower = String.prototype.toLowerCase;
const toTag = Object.prototype.toString;
const objectEntries = Object.entries;
const isView = ArrayBuffer.isView;
const isArray = Array.isArray;
const Uint8 = Uint8Array;
const uint8From = Uint8Array.from;
const arrayFrom = Array.from;
const fromEntries = Object.fromEntries;
const PromiseCtor = Promise;
const promiseThen = Promise.prototype.then;
const promiseResolve = Promise.resolve;
const stringIndexOf = String.prototype.indexOf;
const stringTrim = String.prototype.trim;
// The answer's reading, taken from the engine's own Response and Headers where there are.
const own = (Ctor, name) => {
  if (typeof Ctor !== 'function') return null;
  const found = Reflect.getOwnPropertyDescriptor(Ctor.prototype, name);
  return found ? (found.get || found.value) : null;
};
const responseHeaders = own(window.Response, 'headers');
const responseJson = own(window.Response, 'json');
const responseText = own(window.Response, 'text');
const responseArrayBuffer = own(window.Response, 'arrayBuffer');
const headersGet = own(window.Headers, 'get');
const TypeErrorCtor = TypeError;
const ErrorCtor = Error;
const warn = console.warn;
const consoleRef = console;
const nativeFetch = typeof window.fetch === 'function' ? window.fetch : null;
const prepare = O.pattern ? O.pattern.prepare : (message) => message;
const bindHandlers = O.bindHandlers;
let blocked = false;
// The id headers of an ipc request: the host wants them, but the answer comes in the response
// and nothing is registered under them, so a count serves.
let sequence = 0;
// The address of the last command called, which is mostly the next one's too.
let lastCommand = null;
let lastUrl = '';

// The message channel, taken now so that the page cannot wrap it.
let post = null;
if (onWindows) {
  const channel = window.chrome && window.chrome.webview;
  const postMessage = channel && channel.postMessage;
  if (typeof postMessage === 'function') post = (text) => apply(postMessage, channel, [text]);
} else {
  const doc = window.document;
  const dispatchEvent = doc && doc.dispatchEvent;
  const CustomEventCtor = window.CustomEvent;
  if (typeof dispatchEvent === 'function' && typeof CustomEventCtor === 'function') {
    post = (text) => {
      apply(dispatchEvent, doc, [new CustomEventCtor(
                                    config.relayEvent, {__proto__: null, detail: text})]);
    };
  }
}

const tag = (value) => apply(toTag, value, []);
const isArrayBuffer = (value) => tag(value) === '[object ArrayBuffer]';
const isRaw = (value) =>
    value !== null && typeof value === 'object' &&
    (isArray(value) || isView(value) || isArrayBuffer(value));

function rawBytes(value) {
  if (isArrayBuffer(value)) return new Uint8(value);
  if (isView(value)) return new Uint8(value.buffer, value.byteOffset, value.byteLength);
  return apply(uint8From, Uint8, [value]);
}

function replacer(key, value) {
  if (value === null || typeof value !== 'object') return value;
  if (typeof value.toOmbrelPayload === 'function') return value.toOmbrelPayload();
  const kind = tag(value);
  if (kind === '[object Map]') return fromEntries(value);
  if (kind === '[object ArrayBuffer]') return arrayFrom(new Uint8(value));
  if (kind === '[object Uint8Array]') return arrayFrom(value);
  return value;
}

// Header pairs from the call options (a plain object, a Headers or Map, or a list of pairs),
// without the bridge's own names, as a list of ours.
function extraHeaders(options) {
  const extra = options && options.headers;
  const out = [];
  if (!extra) return out;
  const add = (name, value) => {
    const text = StringFn(name);
    for (let i = 0; i < ownHeaders.length; i++)
      if (apply(toLower, text, []) === ownHeaders[i]) return;
    out[out.length] = [text, StringFn(value)];
  };
  if (isArray(extra)) {
    for (let i = 0; i < extra.length; i++) add(extra[i][0], extra[i][1]);
  } else if (typeof extra.forEach === 'function') {
    extra.forEach((value, name) => add(name, value));
  } else {
    const pairs = objectEntries(extra);
    for (let i = 0; i < pairs.length; i++) add(pairs[i][0], pairs[i][1]);
  }
  return out;
}

function reason(error) {
  return error instanceof ErrorCtor ? error.message : StringFn(error);
}

// `fn` (taken above) on `target`, or, where the engine had none, the method `name` it has.
function invoke(fn, target, name, args) {
  return fn !== null ? apply(fn, target, args) : apply(target[name], target, args);
}

function headersOf(response) {
  return responseHeaders !== null ? apply(responseHeaders, response, []) : response.headers;
}

function before(text, stop) {
  const at = apply(stringIndexOf, text, [stop]);
  return at >= 0 ? apply(stringSlice, text, [0, at]) : text;
}

// The media type alone: before any ',' or ';', trimmed, in lower case.
function mediaType(value) {
  const text = before(before(StringFn(value || ''), ','), ';');
  return apply(toLower, apply(stringTrim, text, []), []);
}

function readBody(response, headers) {
  const given = invoke(headersGet, headers, 'get', ['Content-Type']);
  // What the host sends for every command's JSON answer, without the parsing.
  const type = given === 'application/json' ? given : mediaType(given);
  if (type === 'application/json') return invoke(responseJson, response, 'json', []);
  if (type === 'text/plain') return invoke(responseText, response, 'text', []);
  return invoke(responseArrayBuffer, response, 'arrayBuffer', []);
}

function viaMessage(message, key) {
  bindHandlers(message);
  try {
    if (post === null) throw new TypeErrorCtor('the message channel is not available');
    const options = {...(message.options || {}), customProtocolIpcBlocked: blocked};
    if (options.headers) {
      const headers = {__proto__: null};
      const pairs = extraHeaders(message.options);
      for (let i = 0; i < pairs.length; i++) headers[pairs[i][0]] = pairs[i][1];
      options.headers = headers;
    }
    const payload = isRaw(message.payload) ? arrayFrom(rawBytes(message.payload)) : message.payload;
    const text = stringify(
        {
          cmd: message.cmd,
          callback: message.callback,
          error: message.error,
          payload,
          options,
        },
        replacer,
    );
    // The key joins the text last, so no replacer or toJSON of the page's values sees it.
    post('{"key":' + stringify(key) + ',' + apply(stringSlice, text, [1]));
  } catch (e) {
    O.settle(message.error, reason(e));
  }
}

function fallBack(message, key, error) {
  apply(
      warn, consoleRef,
      ['[ombrel] ipc request failed; using the message channel from now on:', error]);
  blocked = true;
  viaMessage(message, key);
}

function viaFetch(message, key) {
  let type;
  let body;
  let extra;
  let url;
  try {
    if (message.noArgs) {
      type = 'application/json';
      body = '{}';
    } else if (isRaw(message.payload)) {
      type = 'application/octet-stream';
      body = rawBytes(message.payload);
    } else {
      type = 'application/json';
      body = stringify(message.payload, replacer);
    }
    extra = message.options === undefined ? null : extraHeaders(message.options);
    if (message.cmd === lastCommand) {
      url = lastUrl;
    } else {
      url = ipcBase + encode(message.cmd);
      if (typeof message.cmd === 'string') {
        lastCommand = message.cmd;
        lastUrl = url;
      }
    }
  } catch (e) {
    message.reject(reason(e));
    return;
  }
  // A record without a prototype: fetch reads its own properties and runs no page code. The
  // extra names never are the bridge's own (`extraHeaders`).
  const headers = {
    __proto__: null,
    'Content-Type': type,
    'Ombrel-Resolve': StringFn(sequence),
    'Ombrel-Reject': StringFn(sequence + 1),
    'Ombrel-Key': key,
  };
  sequence = (sequence + 2) % 4294967296;
  if (extra !== null)
    for (let i = 0; i < extra.length; i++) headers[extra[i][0]] = extra[i][1];
  let request;
  try {
    if (nativeFetch === null) throw new TypeErrorCtor('fetch is not available');
    request = apply(nativeFetch, window, [url, {__proto__: null, method: 'POST', body, headers}]);
  } catch (e) {
    fallBack(message, key, e);
    return;
  }
  apply(promiseThen, apply(promiseResolve, PromiseCtor, [request]), [
    (response) => {
      let ok;
      let body;
      try {
        const headers = headersOf(response);
        ok = invoke(headersGet, headers, 'get', ['Ombrel-Outcome']) === 'ok';
        body = apply(promiseResolve, PromiseCtor, [readBody(response, headers)]);
      } catch (e) {
        message.reject(reason(e));
        return;
      }
      // Not returned: resolving with a promise would look up its `then`, which the page may own.
      apply(promiseThen, body, [
        ok ? message.resolve : message.reject,
        (e) => message.reject(reason(e)),
      ]);
    },
    (e) => fallBack(message, key, e),
  ]);
}

O.attachTransport((message, key) => {
  const prepared = prepare(message);
  if (blocked)
    viaMessage(prepared, key);
  else
    viaFetch(prepared, key);
});
})
