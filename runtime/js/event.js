// The page side of the event system: listeners are long-lived handlers the host settles with
// { event, id, payload }.
(function() {
'use strict';
const O = window.__OMBREL__;

async function listen(event, handler) {
  const id = O.register(handler, false);
  let eventId;
  try {
    eventId = await O.call('plugin:event|listen', {event, target: {kind: 'Any'}, handler: id});
  } catch (e) {
    O.unregister(id);
    throw e;
  }
  return () => {
    O.unregister(id);
    return O.call('plugin:event|unlisten', {event, eventId});
  };
}

// The event may arrive before the listen call's answer is processed; unlisten after both.
async function once(event, handler) {
  let unlisten = null;
  let fired = false;
  unlisten = await listen(event, (data) => {
    if (fired) return;
    fired = true;
    if (unlisten !== null) unlisten();
    handler(data);
  });
  if (fired) unlisten();
  return unlisten;
}

function emit(event, payload) {
  return O.call('plugin:event|emit', {event, payload});
}

function emitTo(target, event, payload) {
  return O.call('plugin:event|emit_to', {target, event, payload});
}

Object.defineProperty(O, 'event', {
  value: Object.freeze({listen, once, emit, emitTo}),
  enumerable: true,
});
})();
