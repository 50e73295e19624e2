// Lets the page tell that it runs inside the desktop shell, and creates the bridge's global.
(function() {
'use strict';
Object.defineProperty(window, 'isOmbrelDesktop', {
  value: true,
  writable: false,
  configurable: false,
  enumerable: true,
});
if (!Object.prototype.hasOwnProperty.call(window, '__OMBREL__')) {
  Object.defineProperty(window, '__OMBREL__', {
    value: {services: {}},
    writable: false,
    configurable: false,
    enumerable: true,
  });
}
})();
