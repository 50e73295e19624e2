// The package the build writes (OMBREL_PAGE_API_PACKAGE; CTest sets it and OMBREL_VERSION):
// `npm pack` makes a tarball of the program's version with the module, the stand-in and their
// types, and a web app that installs it reaches both through the package's exports.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {test} from 'node:test';

const built = process.env.OMBREL_PAGE_API_PACKAGE;

test('npm pack of the built package holds the files of the program\'s version',
     {skip: !built && 'OMBREL_PAGE_API_PACKAGE is not set'}, async () => {
       const out = fs.mkdtempSync(path.join(os.tmpdir(), 'ombrel-pack-'));
       try {
         const [packed] = JSON.parse(execFileSync(
             'npm', ['pack', '--json', '--pack-destination', out, '--loglevel=error'],
             {cwd: built, encoding: 'utf8', timeout: 60_000}));
         assert.match(process.env.OMBREL_VERSION ?? '', /^\d+\.\d+\.\d+$/);
         assert.equal(packed.name, '@ombrel/desktop');
         assert.equal(packed.version, process.env.OMBREL_VERSION);
         assert.deepEqual(packed.files.map((f) => f.path).sort(), [
           'README.md', 'ombrel-desktop.d.ts', 'ombrel-desktop.js', 'package.json',
           'testing.d.ts', 'testing.js',
         ]);
         const manifest = JSON.parse(fs.readFileSync(`${built}/package.json`, 'utf8'));
         assert.equal(manifest.private, undefined);

         // Unpacked where a web app's node_modules would have it: both entry points resolve.
         const home = path.join(out, 'node_modules', '@ombrel', 'desktop');
         fs.mkdirSync(home, {recursive: true});
         execFileSync('tar', ['-xzf', path.join(out, packed.filename), '-C', home,
                              '--strip-components=1'], {timeout: 30_000});
         fs.writeFileSync(path.join(out, 'app.mjs'), [
           'import {isDesktop, authStorage} from "@ombrel/desktop";',
           'import {installStandIn} from "@ombrel/desktop/testing";',
           'const d = installStandIn({version: "9.9.9"});',
           'export const result = [isDesktop(), typeof authStorage, d.version];',
           'd.uninstall();',
         ].join('\n'));
         const {result} = await import(path.join(out, 'app.mjs'));
         assert.deepEqual(result, [true, 'function', '9.9.9']);
       } finally {
         fs.rmSync(out, {recursive: true, force: true});
       }
     });
