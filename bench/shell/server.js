// The shell benchmark's HTTPS server: the benchmark pages, their reports and an update feed
// whose package is streamed, so that the server's own work stays small beside the program's.
//   node server.js --cert C --key K --root DIR --out DIR --ready FILE [--package-mib N]
// GET  /chats, /<file>      DIR/chats.html, DIR/<file>; a `csp` query parameter becomes the
//                           page's Content-Security-Policy
//                           page's Content-Security-Policy; a `coi` query parameter makes it
//                           cross-origin isolated (COOP and COEP), for fine page timers
// GET  /mode                the text of OUT/mode (which measurement the page runs), or "rt"
// GET  /key                 the text of OUT/key: the run's invocation key (test builds write
//                           it), for the page's raw ipc requests
// GET  /desktop/...         an update manifest of a version newer than any the program has
// GET  /package             N MiB (default 64) of a fixed pattern, with Content-Length
// POST /report/<name>       body written to OUT/<name>.json
'use strict';
const fs = require('fs');
const https = require('https');
const path = require('path');

const args = {host: '127.0.0.1', port: '443', 'package-mib': '64'};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const root = path.resolve(args.root);
const types = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript'};
const mib = Buffer.alloc(1024 * 1024);
for (let i = 0; i < mib.length; i++) mib[i] = i % 251;
const packageBytes = Number(args['package-mib']) * mib.length;

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, {'Content-Type': type, 'Cache-Control': 'no-store',
                         'Access-Control-Allow-Origin': '*', ...extra});
  res.end(body);
}

// One shared MiB written again and again, each write waiting for the socket to drain.
function streamPackage(res) {
  res.writeHead(200, {'Content-Type': 'application/octet-stream', 'Content-Length': packageBytes,
                      'Cache-Control': 'no-store'});
  let left = packageBytes / mib.length;
  const next = () => {
    while (left > 0) {
      left -= 1;
      if (!res.write(mib)) return res.once('drain', next);
    }
    res.end();
  };
  next();
}

const server = https.createServer(
    {cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key)}, (req, res) => {
      const url = new URL(req.url, 'https://localhost');
      if (req.method === 'POST') {
        let body = '';
        req.on('data', (c) => body += c);
        req.on('end', () => {
          const m = /^\/report\/([A-Za-z0-9_-]+)$/.exec(url.pathname);
          if (!m) return send(res, 404, 'text/plain', 'no');
          fs.writeFileSync(path.join(args.out, m[1] + '.json.tmp'), body);
          fs.renameSync(path.join(args.out, m[1] + '.json.tmp'), path.join(args.out, m[1] + '.json'));
          send(res, 200, 'text/plain', 'ok');
        });
        return;
      }
      if (url.pathname === '/key') {
        const file = path.join(args.out, 'key');
        return send(res, 200, 'text/plain', fs.existsSync(file) ? fs.readFileSync(file) : '');
      }
      if (url.pathname === '/mode') {
        const file = path.join(args.out, 'mode');
        return send(res, 200, 'text/plain', fs.existsSync(file) ? fs.readFileSync(file) : 'rt');
      }
      if (url.pathname.startsWith('/desktop/')) {
        return send(res, 200, 'application/json', JSON.stringify({
          version: '99.0.0', notes: 'benchmark', pub_date: '2024-05-01T10:00:00Z',
          url: 'https://localhost/package', signature: 'bm90IGEgc2lnbmF0dXJl'}));
      }
      if (url.pathname === '/package') return streamPackage(res);
      const name = url.pathname === '/chats' ? 'chats.html' : url.pathname.slice(1) || 'chats.html';
      const file = path.join(root, path.normalize(name));
      if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
        return send(res, 404, 'text/plain', 'not found');
      }
      const csp = url.searchParams.get('csp');
      const extra = csp ? {'Content-Security-Policy': csp} : {};
      if (url.searchParams.has('coi')) {
        extra['Cross-Origin-Opener-Policy'] = 'same-origin';
        extra['Cross-Origin-Embedder-Policy'] = 'require-corp';
      }
      send(res, 200, types[path.extname(file)] || 'application/octet-stream', fs.readFileSync(file),
           extra);
    });
server.listen(Number(args.port), args.host, () => {
  if (args.ready) fs.writeFileSync(args.ready, String(process.pid));
});
server.on('error', (e) => {
  console.error('server: ' + e.message);
  process.exit(1);
});
