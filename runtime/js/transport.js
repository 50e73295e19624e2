// Carries calls to the host: first as a POST to the ipc scheme, and, once that has failed on
// this page, as a JSON text posted through the web view's message channel.
(function() {
'use strict';
const O = window.__OMBREL__;
const onWindows = O.os === 'windows';
const ipcBase = onWindows ? 'http://ipc.localhost/' : 'ipc://localhost/';
const ownHeaders = ['content-type', 'ombrel-resolve', 'ombrel-reject', 'ombrel-key'];
let blocked = false;

// Taken before any page script runs, so that a page's own fetch or channel wrapper (request
// logging, error reporting) never sees the invocation key.
const messageChannel = () =>
    onWindows ? window.chrome.webview : window.webkit.messageHandlers.ombrel;
const nativeFetch = typeof window.fetch === 'function' ? window.fetch : null;
let nativeChannel = null;
try {
  nativeChannel = messageChannel();
} catch (e) {
  // Not there yet: looked up again when first needed.
}
const nativePost = nativeChannel && nativeChannel.postMessage;

const tag = (value) => Object.prototype.toString.call(value);
const isArrayBuffer = (value) => tag(value) === '[object ArrayBuffer]';
const isRaw = (value) => isArrayBuffer(value) || ArrayBuffer.isView(value) || Array.isArray(value);

function rawBytes(value) {
  if (isArrayBuffer(value)) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) {
    return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  }
  return Uint8Array.from(value);
}

function replacer(key, value) {
  if (value === null || typeof value !== 'object') return value;
  if (typeof value.toOmbrelPayload === 'function') return value.toOmbrelPayload();
  const kind = tag(value);
  if (kind === '[object Map]') return Object.fromEntries(value);
  if (kind === '[object ArrayBuffer]') return Array.from(new Uint8Array(value));
  if (kind === '[object Uint8Array]') return Array.from(value);
  return value;
}

// Header pairs from the call options: a plain object, a Headers or Map, or a list of pairs.
function extraHeaders(options) {
  const extra = options && options.headers;
  if (!extra) return [];
  let pairs;
  if (Array.isArray(extra))
    pairs = extra.map(([name, value]) => [name, value]);
  else if (typeof extra.forEach === 'function') {
    pairs = [];
    extra.forEach((value, name) => pairs.push([name, value]));
  } else
    pairs = Object.entries(extra);
  return pairs.filter(([name]) => !ownHeaders.includes(String(name).toLowerCase()))
      .map(([name, value]) => [String(name), String(value)]);
}

function reason(error) {
  return error instanceof Error ? error.message : String(error);
}

function readBody(response) {
  const type =
      (response.headers.get('Content-Type') || '').split(',')[0].split(';')[0].trim().toLowerCase();
  if (type === 'application/json') return response.json();
  if (type === 'text/plain') return response.text();
  return response.arrayBuffer();
}

function viaMessage(message) {
  let text;
  try {
    const options = {...(message.options || {}), customProtocolIpcBlocked: blocked};
    if (options.headers) options.headers = Object.fromEntries(extraHeaders(message.options));
    const payload =
        isRaw(message.payload) ? Array.from(rawBytes(message.payload)) : message.payload;
    text = JSON.stringify(
        {
          cmd: message.cmd,
          callback: message.callback,
          error: message.error,
          payload,
          options,
          key: message.key,
        },
        replacer,
    );
    if (typeof nativePost === 'function')
      nativePost.call(nativeChannel, text);
    else
      messageChannel().postMessage(text);
  } catch (e) {
    O.settle(message.error, reason(e));
  }
}

function fallBack(message, error) {
  console.warn('[ombrel] ipc request failed; using the message channel from now on:', error);
  blocked = true;
  viaMessage(message);
}

function viaFetch(message) {
  let type;
  let body;
  try {
    if (isRaw(message.payload)) {
      type = 'application/octet-stream';
      body = rawBytes(message.payload);
    } else {
      type = 'application/json';
      body = JSON.stringify(message.payload, replacer);
    }
  } catch (e) {
    O.settle(message.error, reason(e));
    return;
  }
  const headers = [
    ['Content-Type', type],
    ['Ombrel-Resolve', String(message.callback)],
    ['Ombrel-Reject', String(message.error)],
    ['Ombrel-Key', message.key],
    ...extraHeaders(message.options),
  ];
  let request;
  try {
    if (nativeFetch === null) throw new TypeError('fetch is not available');
    request = nativeFetch.call(window, ipcBase + encodeURIComponent(message.cmd), {
      method: 'POST',
      body,
      headers,
    });
  } catch (e) {
    fallBack(message, e);
    return;
  }
  Promise.resolve(request).then(
      (response) => {
        const ok = response.headers.get('Ombrel-Outcome') === 'ok';
        return readBody(response).then(
            (value) => O.settle(ok ? message.callback : message.error, value),
            (e) => O.settle(message.error, reason(e)),
        );
      },
      (e) => fallBack(message, e),
  );
}

O.attachTransport((message) => {
  const prepared = O.pattern ? O.pattern.prepare(message) : message;
  if (blocked)
    viaMessage(prepared);
  else
    viaFetch(prepared);
});
})();
