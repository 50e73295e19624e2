// The release run's page reports: check.js ART OLD-VERSION NEW-VERSION
// One program found the release, fetched it whole and installed it (its install never came
// back); the one that came back reports the new version and finds nothing to install.
'use strict';
const fs = require('fs');
const [art, oldVersion, newVersion] = process.argv.slice(2);
const reports = JSON.parse(fs.readFileSync(art + '/reports.json', 'utf8'));
const problems = [];
const expect = (ok, what) => { if (!ok) problems.push(what); };
const named = (n) => reports.filter((r) => r.name === n).map((r) => r.body);

expect(reports.map((r) => r.name).join() === 'found,settled',
       'reports in order: found, then settled; got ' + reports.map((r) => r.name).join());
const [found] = named('found');
const [settled] = named('settled');
if (found) {
  expect(found.version.ok === oldVersion, 'the installed program reports ' + JSON.stringify(found.version));
  expect(found.check.version === newVersion && found.check.currentVersion === oldVersion,
         'the check found ' + JSON.stringify(found.check));
  expect(found.download.result === 'ok', 'the download: ' + JSON.stringify(found.download.result));
  expect(found.download.finished && found.download.progressBytes > 0 &&
         found.download.progressBytes === found.download.total,
         'the download\'s progress: ' + JSON.stringify(found.download));
}
if (settled) {
  expect(settled.version.ok === newVersion,
         'the restarted program reports ' + JSON.stringify(settled.version));
  expect(settled.check.ok === null, 'the restarted program\'s check: ' + JSON.stringify(settled.check));
}
if (problems.length) {
  console.error(problems.join('\n'));
  process.exit(1);
}
console.log('release test: the page found ' + newVersion + ' on ' + oldVersion +
            ', downloaded ' + found.download.progressBytes + ' bytes, and ' + newVersion +
            ' found no update');
