// A local process of the same user that connects to the handoff socket N times and sends
// nothing; with "reopen" it connects again each time the program drops one, to keep N open:
// node hold-peers.js SOCKET N SECONDS READY-FILE [reopen]
'use strict';
const fs = require('fs');
const net = require('net');

const [socket, count, seconds, ready, mode] = process.argv.slice(2);
let connected = 0;
let reopened = 0;
const hold = () => {
  const peer = net.connect(socket, () => {
    if (++connected === Number(count)) fs.writeFileSync(ready, 'ready\n');
  });
  peer.on('error', () => {});  // dropped by the program: fine
  peer.on('close', () => {
    if (mode === 'reopen') {
      ++reopened;
      hold();
    }
  });
};
for (let i = 0; i < Number(count); i++) hold();
setTimeout(() => {
  if (mode === 'reopen') fs.writeFileSync(ready, `ready\nreopened ${reopened}\n`);
  process.exit(0);
}, Number(seconds) * 1000);
