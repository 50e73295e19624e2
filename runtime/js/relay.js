// Runs in an isolated script world of the top-level document only, where the web view's message
// channel lives: the page and its frames cannot post to the host themselves. It hands on the
// texts the bridge sends as events of this run's private type, with the address of the document
// that sent them, read here where no page script can change what `location` says.
(function(config) {
'use strict';
const channel = window.webkit.messageHandlers[config.channel];
document.addEventListener(config.relayEvent, (event) => {
  const text = event.detail;
  if (typeof text !== 'string') return;
  channel.postMessage(window.location.href + '\n' + text);
}, true);
})
