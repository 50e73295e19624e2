// The page talks to the host directly: messages go to the transport unchanged.
(function() {
'use strict';
Object.defineProperty(window.__OMBREL__, 'pattern', {
  value: Object.freeze({name: 'direct', prepare: (message) => message}),
});
})();
