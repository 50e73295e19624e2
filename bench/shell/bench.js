// Side-by-side: Ombrel desktop vs a bare WebKitGTK window loading the same local page.
//   node bench.js OURS BARE WORKDIR [RUNS] [PAGE-RUNS]   (run inside Xvfb and a session bus)
// (a) process start -> page load reported to the server, (b) page-measured round trips of
// session_get over both transports vs a raw scheme echo, (c) peak memory of the process tree
// and the UI process's resident size once idle (3 s after the page's round trips),
// (d) the page path: a page listening to an update download's progress (server.js streams the
// package), its timer lag and the script evaluations the messages took; then a second download
// in the same page, its code warm; (e) fine page timers (a cross-origin isolated page): each
// refused call over the ipc scheme timed alone against the same request made by hand (the
// bridge's four headers and the key) and the echo, as means and 99th percentiles.
// OMBREL_BENCH_ONLY=fine runs (e) alone; with OMBREL_BENCH_BEFORE naming another build of the
// program, (e) for both in turns, run by run.
'use strict';
const {spawn} = require('child_process');
const fs = require('fs');
const path = require('path');

const [ours, bare, work, runsArg, pageRunsArg] = process.argv.slice(2);
const runs = Number(runsArg || 7);
const pageRuns = Number(pageRunsArg || 3);
const hiddenRuns = Number(process.env.OMBREL_BENCH_HIDDEN_RUNS ?? 2);
const hiddenSeconds = Number(process.env.OMBREL_BENCH_HIDDEN_SECONDS || 30);
const xcloseTool = process.env.OMBREL_BENCH_XCLOSE;
const cert = path.join(work, 'cert.pem');
const url = 'https://localhost/chats';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (xs, q) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(s.length * q))];
};
const median = (xs) => quantile(xs, 0.5);
const mean = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const only = process.env.OMBREL_BENCH_ONLY || '';
const before = process.env.OMBREL_BENCH_BEFORE || '';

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

// Resident size of one process in MiB: all of it and its anonymous part (heap, stacks); the
// rest is file-backed (libraries, the executable).
function resident(pid) {
  const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)[1]);
  return {rss: kib('Rss') / 1024, anon: kib('Anonymous') / 1024};
}

// CPU time of all of a process's threads so far, in ms (the scheduler's own count, in ns).
function cpuMs(pid) {
  let ns = 0;
  try {
    for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
      try {
        ns += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
      } catch (e) { /* gone */ }
    }
  } catch (e) { /* gone */ }
  return ns / 1e6;
}

// Resident (RSS) and proportional (PSS) size in MiB of the UI process and of its web and
// network processes (summed by kind), like smem from each one's smaps_rollup.
function perProcess(root, label) {
  const map = children();
  const out = {ui: {rss: 0, pss: 0}, web: {rss: 0, pss: 0}, network: {rss: 0, pss: 0}};
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    todo.push(...(map.get(pid) || []));
    let kind;
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      kind = pid === root ? 'ui' : /^WebKitWeb/.test(comm) ? 'web' : /^WebKitNetwork/.test(comm) ? 'network' : null;
      if (!kind) continue;
      const text = fs.readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      const kib = (name) => Number(new RegExp(`^${name}:\\s+(\\d+) kB`, 'm').exec(text)[1]);
      // OMBREL_BENCH_SMAPS=DIR keeps every measured process's smaps, to see what it holds.
      if (process.env.OMBREL_BENCH_SMAPS) {
        fs.mkdirSync(process.env.OMBREL_BENCH_SMAPS, {recursive: true});
        // Read, not copied: a /proc file tells no size.
        fs.writeFileSync(path.join(process.env.OMBREL_BENCH_SMAPS, `${label}-${kind}-${pid}.smaps`),
                         fs.readFileSync(`/proc/${pid}/smaps`));
      }
      out[kind].rss += kib('Rss') / 1024;
      out[kind].pss += kib('Pss') / 1024;
    } catch (e) { /* gone */ }
  }
  return out;
}

// One start of `kind`; mode 'idle': ours only uses the ipc scheme, then stays on its page.
async function once(kind, mode = 'rt') {
  for (const f of ['loaded.json', 'rt1.json', 'rt.json', 'key']) fs.rmSync(path.join(work, f), {force: true});
  fs.writeFileSync(path.join(work, 'mode'), mode);
  const t0 = process.hrtime.bigint();
  const child = kind !== 'bare'
      ? spawn(kind === 'before' ? before : ours, [], {env: {...process.env, OMBREL_TEST_CERT: cert,
                               OMBREL_TEST_KEY_FILE: path.join(work, 'key')}, stdio: 'ignore'})
      : spawn(bare, [url, cert, 'localhost', '127.0.0.1'], {stdio: 'ignore'});
  const exited = new Promise((r) => child.on('exit', r));
  if (!await waitFor(path.join(work, 'loaded.json'), 60000)) throw new Error(kind + ': no load');
  const start = Number(process.hrtime.bigint() - t0) / 1e6;
  const startCpu = cpuMs(child.pid);
  if (!await waitFor(path.join(work, 'rt.json'), 120000)) throw new Error(kind + ': no result');
  const read = (f) => JSON.parse(fs.readFileSync(path.join(work, f), 'utf8'));
  const first = kind === 'ours' && fs.existsSync(path.join(work, 'rt1.json'));
  const rt = {...(first ? read('rt1.json') : {}), ...read('rt.json')};
  const memory = peakMemory(child.pid);
  await sleep(3000);
  const idle = resident(child.pid);
  const parts = perProcess(child.pid, `${kind}-${mode}-${Date.now()}`);
  child.kill('SIGTERM');
  await exited;
  fs.rmSync(path.join(work, 'mode'), {force: true});
  await sleep(300);
  return {start, startCpu, memory, idle: idle.rss, idleAnon: idle.anon, parts, ...rt};
}

// Context switches of every thread of `root` and its descendants: {pid: {comm, tid: count}}.
// A sleeping thread switches only when it wakes, so a difference over a quiet spell counts
// its wake-ups.
function switches(root) {
  const map = children();
  const out = {};
  const todo = [root];
  while (todo.length) {
    const pid = todo.pop();
    try {
      const comm = fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      const threads = {};
      for (const tid of fs.readdirSync(`/proc/${pid}/task`)) {
        try {
          const status = fs.readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
          const n = (k) => Number(new RegExp(`^${k}:\\s+(\\d+)`, 'm').exec(status)[1]);
          threads[tid] = {name: /^Name:\s+(.*)$/m.exec(status)[1],
                          count: n('voluntary_ctxt_switches') + n('nonvoluntary_ctxt_switches')};
        } catch (e) { /* gone */ }
      }
      out[pid] = {comm, threads};
    } catch (e) { /* gone */ }
    todo.push(...(map.get(pid) || []));
  }
  return out;
}

// Hidden in the tray and idle: ours after its page's ipc calls (the keyring read runs on a
// worker thread), its window closed to the tray; the wake-ups of each of its processes'
// threads over `idleSeconds`, counted from /proc after a short settling spell. The bare window
// (no tray to hide in) idles shown, after its page's round trips, for reference.
async function hiddenIdle(kind, idleSeconds) {
  for (const f of ['loaded.json', 'rt.json']) fs.rmSync(path.join(work, f), {force: true});
  fs.writeFileSync(path.join(work, 'mode'), 'idle');
  const child = kind === 'ours'
      ? spawn(ours, [], {env: {...process.env, OMBREL_TEST_CERT: cert}, stdio: 'ignore'})
      : spawn(bare, [url, cert, 'localhost', '127.0.0.1'], {stdio: 'ignore'});
  const exited = new Promise((r) => child.on('exit', r));
  try {
    if (!await waitFor(path.join(work, 'rt.json'), 60000)) throw new Error('hidden: no result');
    await sleep(1000);
    const xclose = (...a) => require('child_process').execFileSync(xcloseTool, a).toString().trim();
    if (kind === 'ours') xclose('close', 'Ombrel');
    await sleep(3000);
    const state = kind === 'ours' ? xclose('state', 'Ombrel') : 'shown';
    const before = switches(child.pid);
    await sleep(idleSeconds * 1000);
    const after = switches(child.pid);
    // Per process (UI first), the threads that woke: "name xN".
    const procs = Object.keys(after).map(Number).sort((a, b) => (a === child.pid ? -1 : b === child.pid ? 1 : a - b));
    const report = procs.map((pid) => {
      const woke = [];
      let total = 0;
      for (const [tid, t] of Object.entries(after[pid].threads)) {
        const was = before[pid]?.threads[tid]?.count ?? 0;
        if (t.count > was) woke.push({name: t.name, n: t.count - was});
        total += t.count - was;
      }
      return {pid, comm: after[pid].comm, ui: pid === child.pid, total, woke};
    });
    return {kind, state, report};
  } finally {
    fs.rmSync(path.join(work, 'mode'), {force: true});
    child.kill('SIGTERM');
    await exited;
    await sleep(300);
  }
}

// The page path: one start of ours whose page downloads the update with a progress channel.
async function progressRun() {
  for (const f of ['loaded.json', 'progress.json']) fs.rmSync(path.join(work, f), {force: true});
  fs.writeFileSync(path.join(work, 'mode'), 'progress');
  const child = spawn(ours, [], {env: {...process.env, OMBREL_TEST_CERT: cert}, stdio: 'ignore'});
  const exited = new Promise((r) => child.on('exit', r));
  try {
    if (!await waitFor(path.join(work, 'progress.json'), 300000)) throw new Error('no progress report');
    return JSON.parse(fs.readFileSync(path.join(work, 'progress.json'), 'utf8'));
  } finally {
    fs.rmSync(path.join(work, 'mode'), {force: true});
    child.kill('SIGTERM');
    await exited;
    await sleep(300);
  }
}

// The fine-timer lines: per call, every run's calls pooled; the spread is of the runs' own.
function fineLines(fine) {
  const fmt = (x) => x.toFixed(3);
  const pool = (key) => fine.flatMap((r) => r[key]);
  const ratio = (a, b, f) => f(pool(a)) / f(pool(b));
  const runRatios = (a, b, f) => fine.map((r) => f(r[a]) / f(r[b]));
  const spread = (xs) => `${Math.min(...xs).toFixed(2)}-${Math.max(...xs).toFixed(2)}`;
  const p99 = (xs) => quantile(xs, 0.99);
  const describe = (key) =>
      `mean ${fmt(mean(pool(key)))} ms, median ${fmt(median(pool(key)))}, p99 ${fmt(p99(pool(key)))}`;
  const meanRatio = ratio('t1_bridge', 'raw', mean);
  const p99Ratio = ratio('t1_bridge', 'raw', p99);
  return [
    `fine page timers (${fine.length} runs of ${fine[0].raw.length} calls each; cross-origin ` +
        `isolated: ${fine.every((r) => r.isolated) ? 'yes' : 'NO'}, timer step ` +
        `${(Math.max(...fine.map((r) => r.step)) * 1000).toFixed(0)} µs):`,
    `  echo ${describe('echo')}; raw ipc (four headers and the key) ${describe('raw')}`,
    `  refused call ${describe('t1_bridge')}`,
    `  refused / raw ipc: mean ${meanRatio.toFixed(3)} (runs ${spread(runRatios('t1_bridge', 'raw', mean))}), ` +
        `p99 ${p99Ratio.toFixed(3)} (runs ${spread(runRatios('t1_bridge', 'raw', p99))}); goal <= 1.05 ` +
        `both: ${meanRatio <= 1.05 && p99Ratio <= 1.05 ? 'met' : 'NOT met'}`,
    `  raw ipc / echo: mean ${ratio('raw', 'echo', mean).toFixed(3)}, p99 ` +
        `${ratio('raw', 'echo', p99).toFixed(3)}; refused / echo: mean ` +
        `${ratio('t1_bridge', 'echo', mean).toFixed(3)}, p99 ${ratio('t1_bridge', 'echo', p99).toFixed(3)}`,
  ];
}

(async () => {
  const results = {ours: [], bare: [], idle: [], page: [], hidden: [], fine: []};
  if (only === 'fine') {
    results.before = [];
    const kinds = before ? ['ours', 'before'] : ['ours'];
    for (const kind of kinds) await once(kind, 'fine');  // warm the caches once, unmeasured
    for (let i = 0; i < runs; i++) {
      for (const kind of i % 2 ? [...kinds].reverse() : kinds)
        (kind === 'ours' ? results.fine : results.before).push(await once(kind, 'fine'));
    }
    const lines = fineLines(results.fine);
    if (before) lines.push(`before (${before}):`, ...fineLines(results.before));
    console.log(lines.join('\n'));
    fs.writeFileSync(path.join(work, 'results.json'), JSON.stringify(results, null, 1));
    return;
  }
  if (runs) {
    await once('bare');  // warm the caches of both once, unmeasured
    await once('ours');
  }
  for (let i = 0; i < runs; i++) {
    for (const kind of i % 2 ? ['bare', 'ours'] : ['ours', 'bare']) {
      results[kind].push(await once(kind));
    }
    results.idle.push(await once('ours', 'idle'));
    results.fine.push(await once('ours', 'fine'));
  }
  for (let i = 0; i < pageRuns; i++) results.page.push(await progressRun());
  for (let i = 0; i < hiddenRuns; i++) {
    for (const kind of i % 2 ? ['bare', 'ours'] : ['ours', 'bare']) {
      results.hidden.push(await hiddenIdle(kind, hiddenSeconds));
    }
  }

  const fmt = (x) => x.toFixed(2);
  // A measure over the runs: median, and the spread of the runs (min-max).
  const perRun = (kind, key) => results[kind].map((r) => Array.isArray(r[key]) ? median(r[key]) : r[key]);
  const spread = (xs) => `${fmt(Math.min(...xs))}-${fmt(Math.max(...xs))}`;
  const m = (kind, key) => median(perRun(kind, key));
  // Round trips: every batch of every run pooled, for the median and the 99th percentile.
  const pooled = (key) => results.ours.flatMap((r) => r[key]);
  const rt = (key, q) => quantile(pooled(key), q);
  const ratios = (a, b) => results.ours.map((r) => median(r[a]) / median(r[b]));
  const verdict = (ok) => ok ? 'met' : 'NOT met';
  const diffs = (key, kind = 'ours') => results[kind].map((r, i) => r[key] - results.bare[i][key]);
  const idleDiff = (key, kind) => m(kind, key) - m('bare', key);
  const startRatios = results.ours.map((r, i) => r.start / results.bare[i].start);
  const refusedMedian = rt('t1_bridge', 0.5) / rt('echo', 0.5);
  const refusedP99 = rt('t1_bridge', 0.99) / rt('echo', 0.99);
  const page = (key) => results.page.map((r) => r[key]);
  const lagMax = Math.max(...page('lagMax'));
  const lines = !runs ? ['runs: 0 (start, round trips and memory not measured)'] : [
    `runs: ${runs} each; medians, spreads over runs (min-max); round trips per call, batches of 25`,
    `start -> first load: ours ${fmt(m('ours', 'start'))} ms, bare ${fmt(m('bare', 'start'))} ms, ` +
        `ratio ${fmt(m('ours', 'start') / m('bare', 'start'))} (runs ${spread(startRatios)}) ` +
        `goal <= 1.00: ${verdict(m('ours', 'start') <= m('bare', 'start'))}`,
    `UI process CPU to the first load (all its threads): ours ${fmt(m('ours', 'startCpu'))} ms, ` +
        `bare ${fmt(m('bare', 'startCpu'))} ms, difference ` +
        `${fmt(m('ours', 'startCpu') - m('bare', 'startCpu'))} ms (runs ${spread(diffs('startCpu'))})`,
    `session_get transport 1: median ${fmt(rt('t1', 0.5))} ms, p99 ${fmt(rt('t1', 0.99))} ms; ` +
        `raw echo (same view) median ${fmt(rt('echo', 0.5))} ms, p99 ${fmt(rt('echo', 0.99))} ms; ` +
        `ratio ${fmt(rt('t1', 0.5) / rt('echo', 0.5))} (runs ${spread(ratios('t1', 'echo'))}) ` +
        `(no goal)`,
    `session_get transport 2: median ${fmt(rt('t2', 0.5))} ms, p99 ${fmt(rt('t2', 0.99))} ms; ` +
        `raw echo (same view, same page) median ${fmt(rt('echo2', 0.5))} ms; ` +
        `ratio ${fmt(rt('t2', 0.5) / rt('echo2', 0.5))} (runs ${spread(ratios('t2', 'echo2'))}) ` +
        `(no goal)`,
    `refused call, transport 1 (bridge alone): median ${fmt(rt('t1_bridge', 0.5))} ms, ` +
        `p99 ${fmt(rt('t1_bridge', 0.99))} ms; ratio to the echo: median ${fmt(refusedMedian)} ` +
        `(runs ${spread(ratios('t1_bridge', 'echo'))}), p99 ${fmt(refusedP99)}; goal <= 1.10 ` +
        `both: ${verdict(refusedMedian <= 1.1 && refusedP99 <= 1.1)}`,
    `refused call, transport 2: median ${fmt(rt('t2_bridge', 0.5))} ms, p99 ` +
        `${fmt(rt('t2_bridge', 0.99))} ms; ratio to its echo ${fmt(rt('t2_bridge', 0.5) / rt('echo2', 0.5))}`,
    `raw echo in the bare window: ${fmt(m('bare', 'echo'))} ms`,
    `peak memory (UI + web processes): ours ${fmt(m('ours', 'memory'))} MiB, bare ` +
        `${fmt(m('bare', 'memory'))} MiB, ratio ${fmt(m('ours', 'memory') / m('bare', 'memory'))}`,
    `idle resident, UI process (3 s after the round trips), bare ${fmt(m('bare', 'idle'))} MiB; ` +
        `ours with its page on the ipc scheme only ${fmt(m('idle', 'idle'))} MiB: difference ` +
        `${fmt(idleDiff('idle', 'idle'))} MiB (runs ${spread(diffs('idle', 'idle'))}), of which ` +
        `anonymous ${fmt(idleDiff('idleAnon', 'idle'))} MiB; goal <= +5: ` +
        `${verdict(idleDiff('idle', 'idle') <= 5)}`,
    `  after the message channel too (JavaScriptCore in the UI process): ours ` +
        `${fmt(m('ours', 'idle'))} MiB, difference ${fmt(idleDiff('idle', 'ours'))} MiB (runs ` +
        `${spread(diffs('idle'))}), of which anonymous ${fmt(idleDiff('idleAnon', 'ours'))} MiB`,
  ];
  // Per process, once idle: median of the runs' differences to the bare window's (same turn).
  for (const [label, kind] of [['ipc scheme only', 'idle'], ['after the message channel', 'ours']]) {
    const cells = ['ui', 'web', 'network'].map((proc) => {
      const d = (key) => results[kind].map((r, i) => r.parts[proc][key] - results.bare[i].parts[proc][key]);
      const bareOf = (key) => median(results.bare.map((r) => r.parts[proc][key]));
      return `${proc} RSS ${fmt(bareOf('rss'))} ${d('rss').length ? (median(d('rss')) >= 0 ? '+' : '') + fmt(median(d('rss'))) : ''} ` +
          `(runs ${spread(d('rss'))}), PSS ${fmt(bareOf('pss'))} ${(median(d('pss')) >= 0 ? '+' : '') + fmt(median(d('pss')))} ` +
          `(runs ${spread(d('pss'))})`;
    });
    const worst = Math.max(...['ui', 'web', 'network'].map((proc) =>
      median(results[kind].map((r, i) => r.parts[proc].rss - results.bare[i].parts[proc].rss))));
    lines.push(`idle per process, bare MiB then ours' difference, ${label}: ${cells.join('; ')}; ` +
               `goal <= +5 MiB per process: ${verdict(worst <= 5)}`);
  }
  if (results.page.length) {
    const all = results.page;
    const counted = (r) => r.finished && r.bytes === r.contentLength;
    const delivered = all.every(counted);
    const warm = (key) => all.map((r) => r.warm[key]);
    const warmDelivered = all.every((r) => counted(r.warm));
    lines.push(
        `page path (${pageRuns} runs, ${(all[0].contentLength / 1048576).toFixed(0)} MiB update ` +
        `download, progress to a page channel): ${median(page('progress'))} Progress messages in ` +
        `${median(page('evaluations'))} evaluations (runs ${spread(page('evaluations'))}); every ` +
        `byte counted: ${delivered ? 'yes' : 'NO'}; download ${fmt(median(page('ms')))} ms (runs ` +
        `${spread(page('ms'))}); page timer lag p99 ${fmt(median(page('lagP99')))} ms, max ` +
        `${fmt(lagMax)} ms (runs ${spread(page('lagMax'))}) goal <= 16 ms: ${verdict(lagMax <= 16)}`,
        `  a second download in the same page (its code warm): lag p99 ` +
        `${fmt(median(warm('lagP99')))} ms, max ${fmt(Math.max(...warm('lagMax')))} ms (runs ` +
        `${spread(warm('lagMax'))}); every byte counted: ${warmDelivered ? 'yes' : 'NO'}`);
  }
  if (results.page.length) {
    // The most messages one evaluation carried: the paced turns' cap bounds it, the download's
    // answer included.
    const largest = (rs) => rs.map((r) => r.largest);
    const most = Math.max(...largest(results.page), ...largest(results.page.map((r) => r.warm)));
    lines.push(
        `  largest evaluation: first download ${median(largest(results.page))} messages (runs ` +
        `${spread(largest(results.page)).replace(/\.00/g, '')}), second ` +
        `${median(largest(results.page.map((r) => r.warm)))} (runs ` +
        `${spread(largest(results.page.map((r) => r.warm))).replace(/\.00/g, '')}); goal <= 256: ` +
        `${verdict(most <= 256)}`);
  }
  if (results.hidden.length) {
    // Wake-ups while hidden, per process and thread, each run; the goal is about our own
    // threads: the main thread and the workers ("ombrel-worker").
    const ownThreads = (r) => r.report.find((p) => p.ui).woke.filter((t) =>
        t.name === 'ombrel-worker' || t.name === path.basename(ours).slice(0, 15));
    const oursHidden = results.hidden.filter((r) => r.kind === 'ours');
    const workers = oursHidden.map((r) => ownThreads(r).filter((t) => t.name === 'ombrel-worker')
        .reduce((a, t) => a + t.n, 0));
    lines.push(`hidden in the tray, idle ${hiddenSeconds} s (${oursHidden.length} runs; ` +
        `window ${[...new Set(oursHidden.map((r) => r.state))].join('/')}), wake-ups ` +
        `(context switches) per process; goal: none from the worker threads: ` +
        `${verdict(workers.every((n) => n === 0))} (runs ${workers.join(', ')})`);
    for (const r of results.hidden) {
      lines.push(`  ${r.kind === 'ours' ? 'ours, hidden' : 'bare, shown'}: ` + r.report.map((p) => `${p.ui ? 'UI' : p.comm} ${p.total}` +
          (p.woke.length ? ` [${p.woke.map((t) => `${t.name} x${t.n}`).join(', ')}]` : ''))
          .join('; '));
    }
  }
  if (results.fine.length) lines.push(...fineLines(results.fine));
  console.log(lines.join('\n'));
  fs.writeFileSync(path.join(work, 'results.json'), JSON.stringify(results, null, 1));
})().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
