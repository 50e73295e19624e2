// Channels: a long-lived handler the host streams numbered messages to. The page passes a
// channel among a command's arguments; it is sent as "__CHANNEL__:" + its handler id.
//
// The page's scripts run after this one: the Map methods and console taken now serve every
// message, whatever the page replaces later.
(function() {
'use strict';
const O = window.__OMBREL__;
const {apply} = Reflect;
const MapCtor = Map;
const mapGet = Map.prototype.get;
const mapSet = Map.prototype.set;
const mapHas = Map.prototype.has;
const mapDelete = Map.prototype.delete;
const reportError = console.error;
const consoleRef = console;

class Channel {
  #next = 0;
  #pending = new MapCtor();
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
      apply(mapSet, this.#pending, [index, data.message]);
      return;
    }
    this.#next += 1;
    this.#deliver(data.message);
    while (apply(mapHas, this.#pending, [this.#next])) {
      const message = apply(mapGet, this.#pending, [this.#next]);
      apply(mapDelete, this.#pending, [this.#next]);
      this.#next += 1;
      this.#deliver(message);
    }
  }

  #deliver(message) {
    try {
      this.#onmessage(message);
    } catch (e) {
      apply(reportError, consoleRef, ['[ombrel] channel handler failed:', e]);
    }
  }

  toOmbrelPayload() {
    return '__CHANNEL__:' + this.id;
  }
}

Object.defineProperty(O, 'Channel', {value: Channel, enumerable: true});
})();
