// What the end-to-end check scripts share: reading one run's artefacts and counting failed checks.
'use strict';
const fs = require('fs');
const path = require('path');

function artefacts(art) {
  const read = (name) => fs.readFileSync(path.join(art, name), 'utf8');
  let failures = 0;
  if (fs.existsSync(path.join(art, 'crash.json'))) console.log('page crash: ' + read('crash.json'));
  return {
    read,
    json: (name) => JSON.parse(read(name)),
    text: (name) => read(name).trim(),
    check(what, fn) {
      try {
        fn();
        console.log('ok   ' + what);
      } catch (e) {
        failures++;
        console.log('FAIL ' + what + ': ' + e.message);
      }
    },
    finish() {
      if (failures) console.log(`${failures} check(s) failed; artefacts in ${art}`);
      process.exit(failures ? 1 : 0);
    },
  };
}

module.exports = {artefacts};
