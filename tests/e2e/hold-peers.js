// A local process of the same user that connects to the handoff socket N times and sends
// nothing: node hold-peers.js SOCKET N SECONDS READY-FILE
'use strict';
const fs = require('fs');
const net = require('net');

const [socket, count, seconds, ready] = process.argv.slice(2);
let connected = 0;
for (let i = 0; i < Number(count); i++) {
  const peer = net.connect(socket, () => {
    if (++connected === Number(count)) fs.writeFileSync(ready, 'ready\n');
  });
  peer.on('error', () => {});  // dropped by the program: fine
}
setTimeout(() => process.exit(0), Number(seconds) * 1000);
