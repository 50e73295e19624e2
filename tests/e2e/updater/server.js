// The update endpoint and package server of the updater's end-to-end test.
//   node server.js --cert C --key K --page FILE --package FILE --signature B64 --out DIR
//                  --ready FILE --release VERSION [--run N]
// GET /chats                         the test page
// GET /run                           N (which run of the program this is)
// GET /desktop/<target>/<arch>/<v>   linux: the release (at VERSION); t204: 204; t404: 404; tchunked,
//                                    tbig, tbigchunked: the release at another package address;
//                                    tgzip: the release, gzip-encoded when asked (like nginx);
//                                    tredirect: a redirect to plain http; tdeep: a manifest
//                                    100,000 arrays deep; thang: taken and never answered;
//                                    linux-x86_64-deb: per-platform, the Debian package
// GET /hung                          how many requests are held unanswered
// GET /pkg/gzip                      the package, gzip-encoded when asked
// GET /pkg/full                      the package with Content-Length
// GET /pkg/chunked                   the package in chunks, without Content-Length
// GET /pkg/big, /pkg/bigchunked      9 MiB, over the test build's ceiling (with / without length)
// GET /pkg/deb                       --deb FILE (signed by --deb-signature B64)
// POST /report/<name>                body written to OUT/<name>.json
'use strict';
const fs = require('fs');
const https = require('https');
const path = require('path');
const zlib = require('zlib');

const args = {run: '1'};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
const pkg = fs.readFileSync(args.package);
const big = Buffer.alloc(9 * 1024 * 1024, 7);
const requests = [];
const hung = [];
// Like a web server with compression on: encodes whatever the request says it accepts.
function maybeGzip(req, res, type, body) {
  const headers = {'Content-Type': type};
  if (/\bgzip\b/.test(req.headers['accept-encoding'] || '')) {
    body = zlib.gzipSync(body);
    headers['Content-Encoding'] = 'gzip';
  }
  headers['Content-Length'] = body.length;
  res.writeHead(200, headers);
  res.end(body);
}

function manifest(pkgPath) {
  return JSON.stringify({version: 'v' + args.release, notes: 'Faster start', pub_date: '2024-05-01T10:00:00+09:00',
                         url: 'https://localhost' + pkgPath, signature: args.signature});
}
// Streamed as a server sends a file: slices written as the socket drains, never the whole
// package at once (one write of hundreds of MiB costs the server more than the client).
function stream(res, data, headers) {
  res.writeHead(200, Object.assign({'Content-Type': 'application/octet-stream'}, headers));
  const step = 64 * 1024;
  let at = 0;
  const next = () => {
    while (at < data.length) {
      const ok = res.write(data.subarray(at, at + step));
      at += step;
      if (!ok) return res.once('drain', next);
    }
    res.end();
  };
  next();
}
function chunked(res, data) { stream(res, data, {}); }

const server = https.createServer({cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key)},
                                  (req, res) => {
  const url = new URL(req.url, 'https://localhost');
  requests.push({path: url.pathname, accept: req.headers['accept'] || null,
                 agent: req.headers['user-agent'] || null, extra: req.headers['x-ombrel-test'] || null,
                 encoding: req.headers['accept-encoding'] || null});
  fs.writeFileSync(path.join(args.out, `requests-${args.run}.json`), JSON.stringify(requests));
  if (req.method === 'POST') {
    let body = '';
    req.on('data', (c) => body += c);
    req.on('end', () => {
      const m = /^\/report\/([A-Za-z0-9_-]+)$/.exec(url.pathname);
      if (m) fs.writeFileSync(path.join(args.out, m[1] + '.json'), body);
      res.writeHead(m ? 200 : 404, {'Access-Control-Allow-Origin': '*'});
      res.end();
    });
    return;
  }
  const d = /^\/desktop\/([^/]+)\/([^/]+)\/([^/]+)$/.exec(url.pathname);
  if (url.pathname === '/chats') {
    res.writeHead(200, {'Content-Type': 'text/html; charset=utf-8'});
    return res.end(fs.readFileSync(args.page));
  }
  if (url.pathname === '/run') {
    res.writeHead(200, {'Content-Type': 'text/plain'});
    return res.end(args.run);
  }
  if (url.pathname === '/hung') {
    res.writeHead(200, {'Content-Type': 'text/plain'});
    return res.end(String(hung.length));
  }
  if (d) {
    const target = d[1];
    if (target === 't204') return res.writeHead(204).end();
    if (target === 'thang') return hung.push(res);
    if (target === 'tgzip') return maybeGzip(req, res, 'application/json', Buffer.from(manifest('/pkg/gzip')));
    if (target === 'tredirect') {
      return res.writeHead(302, {Location: 'http://localhost:8443/desktop/linux/x86_64/redirected'}).end();
    }
    if (target === 'tdeep') {
      res.writeHead(200, {'Content-Type': 'application/json'});
      const m = manifest('/pkg/full');
      return res.end(m.slice(0, -1) + ',"x":' + '['.repeat(100000) + ']'.repeat(100000) + '}');
    }
    if (target === 'linux-x86_64-deb') {
      res.writeHead(200, {'Content-Type': 'application/json'});
      return res.end(JSON.stringify({version: args.release, platforms: {
        [target]: {url: 'https://localhost/pkg/deb', signature: args['deb-signature']}}}));
    }
    const where = {linux: '/pkg/full', tchunked: '/pkg/chunked', tbig: '/pkg/big',
                   tbigchunked: '/pkg/bigchunked'}[target];
    if (!where) return res.writeHead(404, {'Content-Type': 'text/plain'}).end('no such release');
    res.writeHead(200, {'Content-Type': 'application/json'});
    return res.end(manifest(where));
  }
  if (url.pathname === '/pkg/full') return stream(res, pkg, {'Content-Length': pkg.length});
  if (url.pathname === '/pkg/deb' && args.deb) {
    const deb = fs.readFileSync(args.deb);
    return stream(res, deb, {'Content-Length': deb.length});
  }
  if (url.pathname === '/pkg/chunked') return chunked(res, pkg);
  if (url.pathname === '/pkg/gzip') return maybeGzip(req, res, 'application/octet-stream', pkg);
  if (url.pathname === '/pkg/big') {
    res.writeHead(200, {'Content-Type': 'application/octet-stream', 'Content-Length': big.length});
    return res.end(big);
  }
  if (url.pathname === '/pkg/bigchunked') return chunked(res, big);
  res.writeHead(404).end();
});
server.listen(443, '127.0.0.1', () => fs.writeFileSync(args.ready, String(process.pid)));
server.on('error', (e) => {
  console.error('server: ' + e.message);
  process.exit(1);
});
