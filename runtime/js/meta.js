// The labels of the window and web view this page lives in.
(function(labels) {
'use strict';
Object.defineProperty(window.__OMBREL__, 'meta', {
  value: Object.freeze({
    window: Object.freeze({label: labels.window}),
    webview: Object.freeze({label: labels.webview}),
  }),
  enumerable: true,
});
})
