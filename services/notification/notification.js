// Replaces the page's Notification with one that shows a desktop toast through the shell.
// Everything it calls is taken here, before any script of the page runs.
(function() {
'use strict';
const O = window.__OMBREL__;
const call = O.call;
const apply = Reflect.apply;
const set = Reflect.set;
const freeze = Object.freeze;
const assign = Object.assign;
const defineProperty = Object.defineProperty;
const then = Promise.prototype.then;
const toText = String;
const ignore = () => {};

let permission = 'default';

function Notification(title, options) {
  if (!new.target) throw new TypeError('Notification must be called with new');
  let sent = options == null ? {} : options;
  // The page's own object carries the title, unless it was frozen already.
  if (!set(sent, 'title', toText(title))) sent = assign({}, sent, {title: toText(title)});
  freeze(sent);
  apply(then, call('plugin:notification|notify', {options: sent}), [undefined, ignore]);
}

defineProperty(Notification, 'permission', {
  get: () => permission,
  set: () => {
    throw new Error('Readonly property');
  },
  enumerable: true,
});

defineProperty(Notification, 'requestPermission', {
  value: function requestPermission(callback) {
    return apply(then, call('plugin:notification|request_permission'), [(answer) => {
                   permission = answer === 'prompt' || answer === 'prompt-with-rationale' ?
                       'default' :
                       answer;
                   if (typeof callback === 'function') callback(permission);
                   return permission;
                 }]);
  },
  enumerable: true,
});

defineProperty(window, 'Notification', {
  value: Notification,
  writable: true,
  configurable: true,
  enumerable: false,
});

// Until the page asks, it reads as refused.
permission = 'denied';
})();
