// Side-by-side: Ombrel desktop vs a bare WebKitGTK window loading the same local page.
//   node bench.js OURS BARE WORKDIR [RUNS]    (run inside Xvfb and a session bus)
// (a) process start -> page load reported to the server, (b) page-measured round trips of
// session_get over both transports vs a raw scheme echo, (c) peak memory of the process tree.
'use strict';
const {spawn} = require('child_process');
const fs = require('fs');
const path = require('path');

const [ours, bare, work, runsArg] = process.argv.slice(2);
const runs = Number(runsArg || 7);
const cert = path.join(work, 'cert.pem');
const url = 'https://localhost/chats';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function waitFor(file, ms) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (fs.existsSync(file)) return true;
    await sleep(2);
  }
  return false;
}

function children() {
  const map = new Map();
  for (const pid of fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d))) {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!map.has(ppid)) map.set(ppid, []);
      map.get(ppid).push(Number(pid));
    } catch (e) { /* gone */ }
  }
  return map;
}

// Sum of VmHWM (peak resident set) over the process and all its descendants, in MiB.
function peakMemory(root) {
  const map = children();
  let total = 0;
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    try {
      const m = /VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'));
      if (m) total += Number(m[1]);
    } catch (e) { /* gone */ }
    todo.push(...(map.get(pid) || []));
  }
  return total / 1024;
}

async function once(kind) {
  for (const f of ['loaded.json', 'rt1.json', 'rt.json']) fs.rmSync(path.join(work, f), {force: true});
  const t0 = process.hrtime.bigint();
  const child = kind === 'ours'
      ? spawn(ours, [], {env: {...process.env, OMBREL_TEST_CERT: cert}, stdio: 'ignore'})
      : spawn(bare, [url, cert, 'localhost', '127.0.0.1'], {stdio: 'ignore'});
  const exited = new Promise((r) => child.on('exit', r));
  if (!await waitFor(path.join(work, 'loaded.json'), 60000)) throw new Error(kind + ': no load');
  const start = Number(process.hrtime.bigint() - t0) / 1e6;
  if (!await waitFor(path.join(work, 'rt.json'), 120000)) throw new Error(kind + ': no result');
  const read = (f) => JSON.parse(fs.readFileSync(path.join(work, f), 'utf8'));
  const rt = {...(kind === 'ours' ? read('rt1.json') : {}), ...read('rt.json')};
  const memory = peakMemory(child.pid);
  child.kill('SIGTERM');
  await exited;
  await sleep(300);
  return {start, memory, ...rt};
}

(async () => {
  const results = {ours: [], bare: []};
  await once('bare');  // warm the caches of both once, unmeasured
  await once('ours');
  for (let i = 0; i < runs; i++) {
    for (const kind of i % 2 ? ['bare', 'ours'] : ['ours', 'bare']) {
      results[kind].push(await once(kind));
    }
  }
  const m = (kind, key) => median(results[kind].map((r) => r[key]));
  const fmt = (x) => x.toFixed(2);
  const lines = [
    `runs: ${runs} each (medians)`,
    `start -> first load: ours ${fmt(m('ours', 'start'))} ms, bare ${fmt(m('bare', 'start'))} ms, ` +
        `ratio ${fmt(m('ours', 'start') / m('bare', 'start'))} (goal <= 1.05)`,
    `session_get transport 1: ${fmt(m('ours', 't1'))} ms; raw echo (same view) ` +
        `${fmt(m('ours', 'echo'))} ms; ratio ${fmt(m('ours', 't1') / m('ours', 'echo'))} (goal <= 1.2)`,
    `session_get transport 2: ${fmt(m('ours', 't2'))} ms; raw echo (same view, same page) ` +
        `${fmt(m('ours', 'echo2'))} ms; ratio ${fmt(m('ours', 't2') / m('ours', 'echo2'))} ` +
        `(goal <= 1.2)`,
    `bridge alone (a call the gate refuses, no store work): transport 1 ` +
        `${fmt(m('ours', 't1_bridge'))} ms (ratio ${fmt(m('ours', 't1_bridge') / m('ours', 'echo'))}), ` +
        `transport 2 ${fmt(m('ours', 't2_bridge'))} ms (ratio ` +
        `${fmt(m('ours', 't2_bridge') / m('ours', 'echo2'))})`,
    `raw echo in the bare window: ${fmt(m('bare', 'echo'))} ms`,
    `peak memory (UI + web processes): ours ${fmt(m('ours', 'memory'))} MiB, bare ` +
        `${fmt(m('bare', 'memory'))} MiB, ratio ${fmt(m('ours', 'memory') / m('bare', 'memory'))}`,
  ];
  console.log(lines.join('\n'));
  fs.writeFileSync(path.join(work, 'results.json'), JSON.stringify(results, null, 1));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
