// Sums up a soak run from its artefacts: node summary.js ARTEFACT-DIR
// Prints the figures, writes summary.json, and fails on a lost call, a page that crashed or
// left no final report, unbalanced counts, a failed hide or show, an unclean exit or any
// sanitizer report.
'use strict';
const fs = require('fs');
const path = require('path');

const art = process.argv[2];
const read = (name) => fs.readFileSync(path.join(art, name), 'utf8');
const exists = (name) => fs.existsSync(path.join(art, name));
const files = fs.readdirSync(art);
const problems = [];

// Per page load: its final report, else the last periodic one.
const gens = new Set(files.map((f) => /^(?:page|final)-(\d+)\.json$/.exec(f)).filter(Boolean)
                         .map((m) => Number(m[1])));
const pages = [...gens].sort((a, b) => a - b).map((gen) => {
  const name = exists(`final-${gen}.json`) ? `final-${gen}.json` : `page-${gen}.json`;
  return JSON.parse(read(name));
});
const total = {pages: pages.length, ipcPages: 0, msgPages: 0, made: 0, answered: 0, rejected: 0,
               lost: 0, late: 0, tornDown: 0, maxMs: 0, eventsEmitted: 0, eventsReceived: 0,
               channelsOpened: 0, channelMessages: 0, channelsFinished: 0, channelsClosed: 0};
for (const p of pages) {
  total[p.transport + 'Pages']++;
  for (const k of ['made', 'answered', 'rejected', 'lost', 'late', 'tornDown']) total[k] += p[k];
  total.maxMs = Math.max(total.maxMs, p.maxMs);
  total.eventsEmitted += p.events.emitted;
  total.eventsReceived += p.events.received;
  total.channelsOpened += p.channels.opened;
  total.channelMessages += p.channels.messages;
  total.channelsFinished += p.channels.finished;
  total.channelsClosed += p.channels.closed;
  if (!p.final) problems.push(`page ${p.gen} left no final report`);
  if (p.final && p.made !== p.answered + p.rejected + p.lost + p.tornDown)
    problems.push(`page ${p.gen}: ${p.made} calls made but ${p.answered} + ${p.rejected} + ` +
                  `${p.lost} + ${p.tornDown} accounted for`);
  if (p.transport === 'msg' && p.ipcBlocked !== true)
    problems.push(`page ${p.gen}: the ipc scheme was not blocked`);
  if (p.errors.length) problems.push(`page ${p.gen}: ${p.errors.slice(0, 3).join('; ')}`);
}
if (!pages.length) problems.push('no page reported');
if (total.lost) problems.push(`${total.lost} calls lost`);
if (!total.ipcPages || !total.msgPages) problems.push('not both transports were used');
if (total.eventsReceived !== total.eventsEmitted)
  problems.push(`${total.eventsEmitted} events emitted, ${total.eventsReceived} received`);
if (total.channelsFinished !== total.channelsOpened)
  problems.push(`${total.channelsOpened} downloads, ${total.channelsFinished} finished`);
for (const f of files.filter((f) => /^crash-/.test(f))) problems.push(`${f}: ${read(f)}`);

const window = exists('window.txt') ? read('window.txt').trim().split('\n') : [];
const hides = window.filter((l) => l.startsWith('hide '));
const shows = window.filter((l) => l.startsWith('show '));
if (hides.some((l) => l !== 'hide unmapped')) problems.push('a hide left the window mapped');
if (shows.some((l) => l !== 'show viewable')) problems.push('a second start did not show it');
if (window.some((l) => l.startsWith('second-start-status ') && l !== 'second-start-status 0'))
  problems.push('a second start failed');

const exit = exists('exit-status.txt') ? read('exit-status.txt').trim() : 'none';
if (exit !== '0') problems.push(`program exit status ${exit}`);

// Memory: "seconds host web network" in KiB.
const memory = exists('memory.txt') ?
    read('memory.txt').trim().split('\n').map((l) => l.split(' ').map(Number)) : [];
const mib = (kib) => (kib / 1024).toFixed(1);
// Least-squares slope over the second half of the samples (the first ones include the warm-up),
// in MiB per 10 minutes.
function slope(column) {
  const half = memory.slice(Math.floor(memory.length / 2));
  if (half.length < 2) return 0;
  const mx = half.reduce((s, r) => s + r[0], 0) / half.length;
  const my = half.reduce((s, r) => s + r[column], 0) / half.length;
  let num = 0, den = 0;
  for (const r of half) { num += (r[0] - mx) * (r[column] - my); den += (r[0] - mx) ** 2; }
  return den ? (num / den) * 600 / 1024 : 0;
}

const sanitizer = files.filter((f) => /^sanitizer/.test(f) && fs.statSync(path.join(art, f)).size);
for (const f of sanitizer) problems.push(`sanitizer report ${f}:\n${read(f).slice(0, 4000)}`);

const seconds = memory.length ? memory[memory.length - 1][0] : 0;
const lines = [
  `soak: ${seconds} s, ${total.pages} page loads (${total.ipcPages} ipc, ${total.msgPages} message)`,
  `calls: ${total.made} made, ${total.answered} answered, ${total.rejected} refused as the ` +
      `page expects, ${total.lost} lost, ${total.tornDown} torn down with their page` +
      ` (slowest answer ${total.maxMs} ms)`,
  `events: ${total.eventsEmitted} emitted, ${total.eventsReceived} received; channels: ` +
      `${total.channelsOpened} opened, ${total.channelMessages} messages, ` +
      `${total.channelsClosed} dropped`,
  `window: ${hides.length} hides, ${shows.length} shows`,
  'memory (MiB)   s   host    web    network',
  ...memory.map((r) => `          ${String(r[0]).padStart(6)} ${mib(r[1]).padStart(6)} ` +
                       `${mib(r[2]).padStart(6)} ${mib(r[3]).padStart(6)}`),
  `trend over the second half (MiB per 10 min): host ${slope(1).toFixed(1)}, ` +
      `web ${slope(2).toFixed(1)}, network ${slope(3).toFixed(1)}`,
  `sanitizer reports: ${sanitizer.length}; exit status ${exit}`,
];
console.log(lines.join('\n'));
fs.writeFileSync(path.join(art, 'summary.json'),
                 JSON.stringify({total, memory, hides: hides.length, exit, problems}, null, 1));
if (problems.length) {
  console.error('soak: FAILED\n  ' + problems.join('\n  '));
  process.exit(1);
}
console.log('soak: passed');
