// Checks the artefacts of the updater's end-to-end run: node check.js ARTEFACT-DIR
'use strict';
const assert = require('assert');

const art = process.argv[2];
const {read, json, text, check, finish} = require('../checks.js').artefacts(art);
const size = Number(read('package-size.txt'));
const r1 = json('run1.json');
const r2 = json('run2.json');
const r3 = json('run3.json');
const started = (n) => JSON.stringify({event: 'Started', data: {contentLength: n}});
const finished = JSON.stringify({event: 'Finished'});
// The running program's version is the build's (CTest passes it).
const current = process.env.OMBREL_VERSION;
// The release the server offered (run.sh passes it on).
const release = process.env.OMBREL_RELEASE_VERSION;
if (!current || !release) {
  throw new Error('OMBREL_VERSION (from CTest) or OMBREL_RELEASE_VERSION (from run.sh) is not set');
}
const releaseText = release.replaceAll('.', '\\.');  // for the patterns below
const ceiling = 'the update package is larger than the download limit of 8388608 bytes';

check('check answers the metadata in its order', () => {
  const m = r1.check.ok;
  assert.deepStrictEqual(Object.keys(m), ['rid', 'currentVersion', 'version', 'date', 'body', 'rawJson']);
  assert.strictEqual(m.currentVersion, current);
  assert.strictEqual(m.version, release);
  assert.strictEqual(m.date, '2024-05-01T10:00:00+09:00');
  assert.strictEqual(m.body, 'Faster start');
  assert.strictEqual(m.rawJson.version, 'v' + release);
});
check('the check request carries the page header, Accept and our user agent', () => {
  const req = json('requests-1.json').find((q) => q.path === `/desktop/linux/x86_64/${current}`);
  assert.strictEqual(req.accept, 'application/json');
  assert.strictEqual(req.extra, 'yes');
  assert.strictEqual(req.agent, `ombrel-desktop-updater/${current}`);
  const pkg = json('requests-1.json').find((q) => q.path === '/pkg/full');
  assert.strictEqual(pkg.accept, 'application/octet-stream');
});
check('download: Started, Progress…, Finished in order, then the signature holds', () => {
  const d = r1.download;
  assert.deepStrictEqual(d.events, [started(size), 'Progress', finished]);
  assert.strictEqual(d.progressBytes, size);
  assert.ok(d.progressCount >= 2, 'progress messages: ' + d.progressCount);
  assert.strictEqual(typeof d.result.ok, 'number');
});
check('a package without Content-Length: Started carries null', () => {
  assert.deepStrictEqual(r1.tchunked.events, [started(null), 'Progress', finished]);
  assert.strictEqual(typeof r1.tchunked.result.ok, 'number');
});
check('an oversize package fails the download with a clear text', () => {
  assert.deepStrictEqual(r1.tbig.result, {err: ceiling});
  assert.deepStrictEqual(r1.tbig.events, []);
  assert.deepStrictEqual(r1.tbigchunked.result, {err: ceiling});
  assert.strictEqual(r1.tbigchunked.events[0], started(null));
  assert.ok(!r1.tbigchunked.events.includes(finished));
});
check('204 means no update; 404 alone means no valid release', () => {
  assert.deepStrictEqual(r1.check204, {ok: null});
  assert.deepStrictEqual(r1.check404, {err: 'Could not fetch a valid release JSON from the remote'});
  assert.deepStrictEqual(r1.badHeader, {err: 'invalid HTTP header name'});
});
check('resource ids of no resource are refused', () => {
  assert.deepStrictEqual(r1.wrongKind, {err: 'resource id 999999 not found'});
});
check('install on Linux is refused before anything is written or cleaned up', () => {
  assert.deepStrictEqual(r1.install, {err: 'installers cannot be started on this system'});
  assert.deepStrictEqual(r1.visibleAfterInstall, {ok: true});
  const listing = read('temp-files.txt');
  assert.doesNotMatch(listing, new RegExp(`Ombrel-${releaseText}-updater-`));
});
check('a page asking for gzip still gets a release it can read and verify', () => {
  assert.strictEqual(r1.gzipCheck.ok.version, release);
  assert.strictEqual(typeof r1.gzipDownload.ok, 'number');
  const asked = json('requests-1.json').filter((q) => q.path === `/desktop/tgzip/x86_64/${current}` ||
                                                       q.path === '/pkg/gzip');
  assert.strictEqual(asked.length, 2);
  for (const q of asked) assert.strictEqual(q.encoding, 'identity');
});
check('a refused redirect and a hostile manifest fail with clear texts', () => {
  assert.match(r1.redirect.err, /^the server redirected the request to http:\/\/localhost:8443\/.*, which is refused/);
  assert.deepStrictEqual(r1.deep, {err: 'the update manifest is nested more than 128 levels deep'});
});
check('of 70 hanging checks 4 reach the server, 66 are refused; links and notifications answer; quitting does not wait', () => {
  assert.strictEqual(r2.hungSeen, 4);
  assert.deepStrictEqual(r2.hungRefused,
                         Array(66).fill('too many update requests at once: at most 4 per page'));
  assert.strictEqual(r2.hung, 'pending');
  // Far from a healthy answer (also under the sanitizers), far below the 30 s stall limit
  // that held both up before.
  assert.ok(r2.openWhileHung.ms < 2000, JSON.stringify(r2.openWhileHung));
  assert.ok(r2.notifyWhileHung.ms < 2000, JSON.stringify(r2.notifyWhileHung));
  assert.ok(Number(read('quit-ms-2.txt')) < 20000, 'quit took ' + read('quit-ms-2.txt') + ' ms');
});
check('with the placeholder key the download fails after Finished', () => {
  assert.strictEqual(r2.check.ok.version, release);
  assert.deepStrictEqual(r2.download.events, [started(size), 'Progress', finished]);
  assert.deepStrictEqual(r2.download.result, {err: 'Invalid symbol 95, offset 7.'});
});
check('a Debian package: the package tool asked, declined, asked again, then the relaunch', () => {
  assert.strictEqual(r3.debCheck.ok.version, release);
  assert.strictEqual(typeof r3.debDownload.result.ok, 'number');
  const runs = read('runs.txt').trim().split('\n').map((line) => line.split('\t'));
  assert.strictEqual(runs.length, 3, read('runs.txt'));
  for (const run of runs.slice(0, 2)) {
    assert.deepStrictEqual(run.slice(0, 4), ['/usr/bin/pkexec', '--disable-internal-agent',
                                             '/usr/libexec/ombrel-desktop/ombrel-install-update', release]);
    assert.strictEqual(run[4], 'same', 'the verified package was handed over on standard input');
  }
  assert.deepStrictEqual(runs[2], ['/usr/bin/ombrel-desktop', 'other']);
  // Declined: a clear text, the window still there, nothing of the package on disk.
  assert.strictEqual(r3.debDeclined.err, 'the installation was declined');
  assert.deepStrictEqual(r3.visibleAfterDecline, {ok: true});
  assert.strictEqual(r3.debInstalled, undefined, 'the install ended the program');
  assert.doesNotMatch(read('temp-files-3.txt'), new RegExp(`Ombrel-${releaseText}-(updater|installer)`));
});
check('every run ends with status 0', () => {
  assert.strictEqual(read('exit-1.txt').trim(), '0');
  assert.strictEqual(read('exit-2.txt').trim(), '0');
  assert.strictEqual(read('exit-3.txt').trim(), '0');
});
finish();
