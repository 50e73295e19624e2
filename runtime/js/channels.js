// Channels: a long-lived handler the host streams numbered messages to. The page passes a
// channel among a command's arguments; it is sent as "__CHANNEL__:" + its handler id.
(function() {
'use strict';
const O = window.__OMBREL__;

class Channel {
  #next = 0;
  #pending = new Map();
  #onmessage = () => {};

  constructor(onmessage) {
    if (typeof onmessage === 'function') this.#onmessage = onmessage;
    Object.defineProperty(this, 'id', {
      value: O.register((data) => this.#receive(data), false),
      enumerable: true,
    });
  }

  get onmessage() {
    return this.#onmessage;
  }

  set onmessage(fn) {
    this.#onmessage = fn;
  }

  // Hands messages on in the order the host sent them, holding back any that overtook one.
  #receive(data) {
    const index = data && data.index;
    if (typeof index !== 'number') {
      this.#deliver(data);
      return;
    }
    if (index < this.#next) return;
    if (index > this.#next) {
      this.#pending.set(index, data.message);
      return;
    }
    this.#next += 1;
    this.#deliver(data.message);
    while (this.#pending.has(this.#next)) {
      const message = this.#pending.get(this.#next);
      this.#pending.delete(this.#next);
      this.#next += 1;
      this.#deliver(message);
    }
  }

  #deliver(message) {
    try {
      this.#onmessage(message);
    } catch (e) {
      console.error('[ombrel] channel handler failed:', e);
    }
  }

  toOmbrelPayload() {
    return '__CHANNEL__:' + this.id;
  }
}

Object.defineProperty(O, 'Channel', {value: Channel, enumerable: true});
})();
