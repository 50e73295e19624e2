// The module's command list against the shell's own tables, printed by the program that
// OMBREL_SHELL_COMMANDS names (built with the shell; CTest sets it). Skipped without it.
import assert from 'node:assert/strict';
import {execFileSync} from 'node:child_process';
import {test} from 'node:test';

import {shellCommands} from '../ombrel-desktop.js';

const program = process.env.OMBREL_SHELL_COMMANDS;

test('every wrapped command is granted, dispatched, and sends only keys it reads',
     {skip: !program && 'OMBREL_SHELL_COMMANDS is not set'}, () => {
       const shell = JSON.parse(execFileSync(program, {encoding: 'utf8'}));
       const granted = new Set(shell.granted);
       const problems = [];
       for (const [command, keys] of Object.entries(shellCommands)) {
         if (!granted.has(command)) problems.push(`${command}: not in the grant table`);
         if (!(command in shell.commands)) {
           problems.push(`${command}: not in the command table`);
           continue;
         }
         const read = shell.commands[command] ?? [];
         for (const key of keys) {
           if (!read.includes(key)) {
             problems.push(`${command}: sends \`${key}\`, the shell reads [${read.join(', ')}]`);
           }
         }
       }
       assert.deepEqual(problems, []);
       assert.equal(shell.version, process.env.OMBREL_VERSION, 'the shell reports the build\'s version');
     });
