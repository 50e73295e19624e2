// Clicks on links meant for a new window (target "_blank", or Ctrl or Shift held) on web, mail
// and telephone addresses: the shell's opener opens them with the system's handler instead.
// Everything it calls is taken here, before any script of the page runs.
(function() {
'use strict';
const O = window.__OMBREL__;
const call = O.call;
const apply = Reflect.apply;
const then = Promise.prototype.then;
const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
const EventProto = window.Event.prototype;
const MouseProto = window.MouseEvent.prototype;
const composedPath = EventProto.composedPath;
const preventDefault = EventProto.preventDefault;
const defaultPrevented = getter(EventProto, 'defaultPrevented');
const button = getter(MouseProto, 'button');
const metaKey = getter(MouseProto, 'metaKey');
const altKey = getter(MouseProto, 'altKey');
const ctrlKey = getter(MouseProto, 'ctrlKey');
const shiftKey = getter(MouseProto, 'shiftKey');
const URLClass = window.URL;
const addEventListener = window.addEventListener;
const ignore = () => {};

function protocolOf(href) {
  try {
    return new URLClass(href).protocol;
  } catch (e) {
    return '';
  }
}

function onClick(event) {
  if (apply(defaultPrevented, event, []) || apply(button, event, []) !== 0 ||
      apply(metaKey, event, []) || apply(altKey, event, [])) {
    return;
  }
  const path = apply(composedPath, event, []);
  let link = null;
  for (let i = 0; i < path.length; i++) {
    if (path[i] && path[i].tagName === 'A') {
      link = path[i];
      break;
    }
  }
  if (link === null) return;
  const href = link.href;
  if (typeof href !== 'string' || href === '') return;
  if (link.target !== '_blank' && !apply(ctrlKey, event, []) && !apply(shiftKey, event, [])) return;
  const protocol = protocolOf(href);
  if (protocol !== 'http:' && protocol !== 'https:' && protocol !== 'mailto:' &&
      protocol !== 'tel:') {
    return;
  }
  apply(preventDefault, event, []);
  apply(then, call('plugin:opener|open_url', {url: href}), [undefined, ignore]);
}

apply(addEventListener, window, ['click', onClick]);
})();
