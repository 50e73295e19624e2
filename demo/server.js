// A small HTTPS server for the demo web app and the end-to-end pages.
//   node demo/server.js --cert C --key K --root DIR [--host 127.0.0.1] [--port 443] [--out DIR]
// GET  /chats            -> DIR/chats.html (the start address of the shell)
// GET  /<file>           -> DIR/<file>; a `csp` query parameter becomes the page's
//                           Content-Security-Policy (tests use it to block the ipc scheme)
// POST /report/<name>    -> body written to OUT/<name>.json (pages tell the driver things)
// POST /command          -> queues a command text for the page (from the driver)
// GET  /command          -> the oldest queued command, or 204
// GET  /key              -> the text of --key-file (end-to-end tests: a foreign frame that
//                           holds the program's invocation key)
// GET  /attachment?name=N&size=S[&fail=1][&slow=1][&unsized=1]
//                        -> S bytes (at most 64 MiB) of a fixed pattern as an attachment named
//                           N; with fail, the connection drops half-way; with slow=K, the bytes
//                           come in ten parts over 3 * K seconds; with unsized, no length is
//                           announced; each one asked for is noted in OUT/attachments.txt
//                           (its name and Referer)
// GET  /redirect?to=U    -> 302 to U
'use strict';
const fs = require('fs');
const https = require('https');
const path = require('path');

const args = {host: '127.0.0.1', port: '443', out: '', 'key-file': ''};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const root = path.resolve(args.root);
const types = {'.html': 'text/html; charset=utf-8', '.js': 'text/javascript', '.css': 'text/css',
               '.png': 'image/png', '.json': 'application/json'};
const commands = [];

function send(res, status, type, body, extra = {}) {
  res.writeHead(status, {'Content-Type': type, 'Cache-Control': 'no-store',
                         'Access-Control-Allow-Origin': '*', ...extra});
  res.end(body);
}

// Byte i of every attachment is i % 251, so that a test can tell a whole file from a torn one.
function attachment(params, req, res) {
  const size = Math.min(Number(params.get('size')) || 0, 64 * 1024 * 1024);
  const name = params.get('name') || 'attachment.bin';
  if (args.out) {
    fs.appendFileSync(path.join(args.out, 'attachments.txt'),
                      `${name} ${req.headers.referer || '-'}\n`);
  }
  const body = Buffer.alloc(size);
  for (let i = 0; i < size; i++) body[i] = i % 251;
  const headers = {'Content-Type': 'application/octet-stream', 'Content-Length': size,
                   'Cache-Control': 'no-store',
                   'Content-Disposition': `attachment; filename="${name.replace(/"/g, '')}"`};
  if (params.get('unsized')) delete headers['Content-Length'];
  res.writeHead(200, headers);
  if (params.get('fail')) {
    res.write(body.subarray(0, size >> 1), () => setTimeout(() => res.destroy(), 200));
    return;
  }
  if (params.get('slow')) {
    const part = Math.ceil(size / 10);
    const next = (at) => {
      if (at >= size) return res.end();
      res.write(body.subarray(at, at + part));
      setTimeout(() => next(at + part), 300 * (Number(params.get('slow')) || 1));
    };
    return next(0);
  }
  res.end(body);
}

const server = https.createServer(
    {cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key)}, (req, res) => {
      const url = new URL(req.url, 'https://localhost');
      if (req.method === 'OPTIONS') return send(res, 204, 'text/plain', '',
          {'Access-Control-Allow-Headers': '*', 'Access-Control-Allow-Methods': 'GET, POST'});
      if (req.method === 'POST') {
        let body = '';
        req.on('data', (c) => body += c);
        req.on('end', () => {
          if (url.pathname === '/command') {
            commands.push(body);
            return send(res, 200, 'text/plain', 'queued');
          }
          const m = /^\/report\/([A-Za-z0-9_-]+)$/.exec(url.pathname);
          if (!m || !args.out) return send(res, 404, 'text/plain', 'no');
          fs.writeFileSync(path.join(args.out, m[1] + '.json.tmp'), body);
          fs.renameSync(path.join(args.out, m[1] + '.json.tmp'), path.join(args.out, m[1] + '.json'));
          send(res, 200, 'text/plain', 'ok');
        });
        return;
      }
      if (url.pathname === '/key' && args['key-file']) {
        return send(res, 200, 'text/plain', fs.readFileSync(args['key-file']));
      }
      if (url.pathname === '/attachment') return attachment(url.searchParams, req, res);
      if (url.pathname === '/redirect') {
        return send(res, 302, 'text/plain', '', {Location: url.searchParams.get('to') || '/'});
      }
      if (url.pathname === '/command') {
        return commands.length ? send(res, 200, 'text/plain', commands.shift())
                               : send(res, 204, 'text/plain', '');
      }
      // The page API module, served from the tree as the web app would bundle it.
      if (url.pathname === '/ombrel-desktop.js') {
        return send(res, 200, 'text/javascript',
                    fs.readFileSync(path.join(__dirname, '..', 'page-api', 'ombrel-desktop.js')));
      }
      // The update endpoint answers every running version with the one demo release.
      const release = /^\/desktop\/([a-z0-9_-]+)\/([a-z0-9_]+)\/[^/]+$/.exec(url.pathname);
      const name = release ? `desktop/${release[1]}/${release[2]}/latest.json`
          : url.pathname === '/chats' ? 'chats.html' : url.pathname.slice(1) || 'chats.html';
      const file = path.join(root, path.normalize(name));
      if (!file.startsWith(root + path.sep) || !fs.existsSync(file)) {
        return send(res, 404, 'text/plain', 'not found');
      }
      const csp = url.searchParams.get('csp');
      send(res, 200, types[path.extname(file)] || 'application/octet-stream', fs.readFileSync(file),
           csp ? {'Content-Security-Policy': csp} : {});
    });
server.listen(Number(args.port), args.host, () => {
  if (args.ready) fs.writeFileSync(args.ready, String(process.pid));
});
server.on('error', (e) => {
  console.error('server: ' + e.message);
  process.exit(1);
});
