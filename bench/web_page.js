// The one-file page as a visitor meets it, opened from disk in a real browser: the CPU its
// browser's process tree spends while it plays, the sound's underruns, and how long an input
// takes to reach the screen.
//
//   node bench/web_page.js [--engine chromium|firefox] [--page meghivo|blank|tone] [--settle S]
//                          [--measure S] [--tries N] [--summary FILE]
//
// CPU: user + system time of every process the browser started, over --measure seconds of
// playing after --settle seconds, in percent of one core. --page blank and --page tone measure
// the floor instead: an empty page, and one that only plays a tone through the same Web Audio
// pattern as ours (the same device period, a buffer every 0.1 s). Latency: from the input event's own
// timestamp to the animation frame that draws the first picture showing its effect, for a
// pointer move, a cursor key and a gadget click, --tries times each (median and worst). A/V:
// how far ahead of the audio clock each screen goes to the canvas (median), and in chromium
// that plus the output latency the context reports: how long its sound trails it.
// Firefox gets an audio device of its own (a PulseAudio null sink, not counted).
'use strict';
const fs = require('node:fs');
const path = require('node:path');

const ROOT = path.resolve(__dirname, '..');
const options = { engine: 'chromium', page: 'meghivo', settle: 8, measure: 20, tries: 7, summary: '', web: path.join(ROOT, 'build-web') };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const key = argv[i].replace(/^--/, '');
  if (!(key in options) || argv[i + 1] === undefined) {
    console.error(`web_page.js: unknown option '${argv[i]}'`);
    process.exit(2);
  }
  options[key] = typeof options[key] === 'number' ? Number(argv[i + 1]) : argv[i + 1];
}
if (!['chromium', 'firefox'].includes(options.engine) || !['meghivo', 'blank', 'tone'].includes(options.page) || !(options.settle > 0) || !(options.measure > 0) ||
    !(options.tries > 0)) {
  console.error('web_page.js: --engine is chromium or firefox, --page meghivo, blank or tone; times and tries are numbers > 0');
  process.exit(2);
}
const single = path.join(path.resolve(options.web), 'meghivo.html');
if (!fs.existsSync(single)) {
  console.error(`web_page.js: ${single} is missing; build it first (make web)`);
  process.exit(1);
}

// The floor: what the browser spends on an empty page, and on a tone played as we play.
const FLOOR_PAGES = {
  blank: '<!DOCTYPE html><title>blank</title><body style="background:#000">',
  tone: `<!DOCTYPE html><title>tone</title><body style="background:#000"><script>
let context, next = 0, phase = 0;
function batch() {
  const frames = 3087, buffer = context.createBuffer(2, frames, 30870);
  const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
  for (let i = 0; i < frames; ++i) { left[i] = right[i] = 0.2 * Math.sin(phase); phase += 2 * Math.PI * 440 / 30870; }
  const source = context.createBufferSource();
  source.buffer = buffer;
  source.connect(context.destination);
  if (next < context.currentTime + 0.003) next = context.currentTime + 0.06;
  source.start(next);
  next += buffer.duration;
}
function loop() { while (next < context.currentTime + 0.2) batch(); setTimeout(loop, 100); }
addEventListener('mousedown', () => {
  context = new AudioContext({ sampleRate: 30870, latencyHint: 0.05 });
  context.resume();
  loop();
});
</script>`,
};

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const TICK_HZ = 100;  // Linux's USER_HZ, the unit of /proc/PID/stat's times

// Every process below ours, but for those named in `skip`: their user + system ticks.
function treeTicks(skip) {
  const parent = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = fs.readFileSync(`/proc/${name}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(name), { ppid: Number(fields[1]), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch (e) { /* gone meanwhile */ }
  }
  const mine = (pid) => {
    for (let p = pid; p > 1 && parent.has(p); p = parent.get(p).ppid) {
      if (skip.has(p)) return false;
      if (parent.get(p).ppid === process.pid) return true;
    }
    return false;
  };
  const ticks = new Map();
  for (const [pid, { ticks: t }] of parent) if (mine(pid)) ticks.set(pid, t);
  return ticks;
}

// Ticks spent between two readings, counting processes that came or went in between; and
// how they split by kind of process (chromium's --type, else the command's name).
function spent(a, b) {
  let sum = 0;
  const byKind = {};
  for (const [pid, t] of b) {
    const d = t - (a.get(pid) || 0);
    sum += d;
    let kind = 'browser';
    try {
      const cmd = fs.readFileSync(`/proc/${pid}/cmdline`, 'utf8');
      const type = cmd.match(/--type=([a-z-]+)/);
      const service = cmd.match(/--utility-sub-type=[a-z_.]*?([a-z_]+)\.mojom/);
      kind = type ? (service ? service[1] : type[1]) : fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
    } catch (e) { /* gone */ }
    byKind[kind] = (byKind[kind] || 0) + d;
  }
  return { sum, byKind };
}

// The page's audio context, for its output latency.
function keepAudioContext() {
  const Context = window.AudioContext;
  if (!Context) return;
  window.AudioContext = class extends Context {
    constructor(...args) {
      super(...args);
      window.benchAudioContext = this;
    }
  };
}

async function openEngine() {
  if (options.engine === 'chromium') {
    const { chromium } = require('playwright-core');
    const browser = await chromium.launch({
      executablePath: '/usr/bin/chromium', headless: true,
      args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
        '--no-first-run'],
    });
    const page = await browser.newPage({ viewport: { width: 960, height: 760 } });
    await page.addInitScript(keepAudioContext);
    return { page, close: () => browser.close(), skip: new Set() };
  }
  const puppeteer = require('puppeteer-core');
  const { startNullSink } = require('../tools/web/null-sink.js');
  const sink = await startNullSink();
  const browser = await puppeteer.launch({ browser: 'firefox', executablePath: '/usr/bin/firefox-esr', headless: true,
    env: { ...process.env, PULSE_SERVER: sink.server } });
  const page = await browser.newPage();
  await page.setViewport({ width: 960, height: 760 });
  await page.evaluateOnNewDocument(keepAudioContext);
  const pulse = [...treeTicks(new Set()).keys()].find((pid) =>
    fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'pulseaudio');
  return { page, close: async () => { await browser.close(); await sink.stop(); }, skip: new Set([pulse]) };
}

async function until(page, fn, what, ms = 10000) {
  const end = Date.now() + ms;
  while (!(await page.evaluate(fn))) {
    if (Date.now() > end) throw new Error(`web_page.js: ${what} did not happen within ${ms} ms`);
    await sleep(50);
  }
}

async function pagePoint(page, x, y) {
  const r = await page.evaluate(() => {
    const b = document.getElementById('screen').getBoundingClientRect();
    return { x: b.left, y: b.top, width: b.width, height: b.height };
  });
  return [r.x + (x + 0.5) * r.width / 640, r.y + (y + 0.5) * r.height / 200];
}

// Watches the canvas: every picture drawn, with the time of the animation frame drawing it;
// and the time of the next input event of a kind.
async function watch(page, kind, firstRow, lastRow) {
  await page.evaluate(({ kind, firstRow, lastRow }) => {
    const w = window.latencyWatch = { event: null, drawn: null };
    const context = document.getElementById('screen').getContext('2d');
    const before = context.getImageData(0, firstRow, 640, lastRow - firstRow + 1).data;
    const put = CanvasRenderingContext2D.prototype.putImageData;
    if (!window.latencyPut) {
      window.latencyPut = put;
      CanvasRenderingContext2D.prototype.putImageData = function (image, ...rest) {
        put.call(this, image, ...rest);
        if (window.latencyWatch && window.latencyWatch.check) window.latencyWatch.check(image);
      };
    }
    w.check = (image) => {
      if (w.drawn !== null || w.event === null) return;
      const rows = image.data.subarray(firstRow * 640 * 4, (lastRow + 1) * 640 * 4);
      if (rows.some((v, i) => v !== before[i])) w.drawn = performance.now();
    };
    window.addEventListener(kind, (e) => { if (w.event === null) w.event = e.timeStamp; }, { capture: true, once: true });
  }, { kind, firstRow, lastRow });
}

async function latencyOf(page, act, kind, rows) {
  await watch(page, kind, ...rows);
  await act();
  await until(page, () => window.latencyWatch.drawn !== null, `the effect of a ${kind}`, 3000);
  const w = await page.evaluate(() => window.latencyWatch);
  await page.evaluate(() => { window.latencyWatch = null; });
  return w.drawn - w.event;
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];

// CPU of the browser's tree over the measure window, from the settle time after start().
async function measureCpu(engine, start) {
  const begun = Date.now();
  await start();
  await sleep(Math.max(0, options.settle * 1000 - (Date.now() - begun)));
  const t0 = treeTicks(engine.skip), s0 = Date.now();
  await sleep(options.measure * 1000);
  const t1 = treeTicks(engine.skip), s1 = Date.now();
  const used = spent(t0, t1);
  const perCent = (ticks) => 100 * ticks / TICK_HZ / ((s1 - s0) / 1000);
  const split = Object.entries(used.byKind).filter(([, t]) => t > 0).sort((x, y) => y[1] - x[1])
    .map(([k, t]) => `${k} ${perCent(t).toFixed(1)}`).join(', ');
  return { cpu: perCent(used.sum), split };
}

async function floor(engine) {
  const dir = fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'meghivo-floor-'));
  try {
    const file = path.join(dir, `${options.page}.html`);
    fs.writeFileSync(file, FLOOR_PAGES[options.page]);
    await engine.page.goto('file://' + file);
    const { cpu, split } = await measureCpu(engine, () => engine.page.mouse.click(100, 100));
    console.log(`the ${options.page} page in ${options.engine}: ${cpu.toFixed(2)} % of a core over ${options.measure} s ` +
      `after ${options.settle} s (${split})`);
    if (options.summary) {
      fs.writeFileSync(options.summary + '.tmp', `web.${options.engine}.${options.page}.cpu_percent ${cpu.toFixed(2)}\n`);
      fs.renameSync(options.summary + '.tmp', options.summary);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

async function main() {
  const engine = await openEngine();
  const { page } = engine;
  if (options.page !== 'meghivo') {
    try {
      await floor(engine);
    } finally {
      await engine.close();
    }
    return;
  }
  try {
    await page.goto('file://' + single);
    await until(page, () => window.meghivo && meghivo.state() === 'ready', 'the start screen');
    // Each screen the program hands over: how far its time lies ahead of the audio clock.
    await page.evaluate(() => {
      const present = meghivo.present;
      window.screenLeads = [];
      meghivo.present = (...args) => {
        screenLeads.push(args[3] - meghivo.clock());
        return present(...args);
      };
    });
    let underrunsAtOne = 0;
    const { cpu, split } = await measureCpu(engine, async () => {
      await page.mouse.click(...await pagePoint(page, 440, 40));
      await sleep(1000);
      underrunsAtOne = await page.evaluate(() => meghivo.underruns());
    });
    const playing = await page.evaluate(() => ({ state: meghivo.state(), silent: meghivo.silent, underruns: meghivo.underruns() }));
    if (playing.state !== 'running') throw new Error(`web_page.js: the page is ${playing.state}, not playing`);

    // Inputs, each on a quiet screen: the pointer over the text, then the keys, then two gadgets
    // in turn (a gadget of the page on show changes nothing once it is at the top).
    const results = { move: [], key: [], gadget: [] };
    let x = 200;
    for (let i = 0; i < options.tries; ++i) {
      await page.mouse.move(...await pagePoint(page, x, 100));
      await sleep(250);
      x = x === 200 ? 260 : 200;
      const point = await pagePoint(page, x, 100);
      results.move.push(await latencyOf(page, () => page.mouse.move(...point), 'mousemove', [0, 199]));
    }
    // Down, then up again: the title page scrolls only 60 rows.
    for (let i = 0; i < options.tries; ++i) {
      await sleep(250);
      const key = i % 2 ? 'ArrowUp' : 'ArrowDown';
      results.key.push(await latencyOf(page, async () => {
        await page.keyboard.down(key);
        await sleep(100);
        await page.keyboard.up(key);
      }, 'keydown', [5, 164]));
    }
    // A held key scrolls the text a row a pass: screens drawn per screen made tells whether they
    // come one a display frame (60 of the 70 made a second at most, 0.86) or in bunches.
    await sleep(250);
    await page.evaluate(() => {
      const present = meghivo.present;
      const put = CanvasRenderingContext2D.prototype.putImageData;
      window.scrollCount = { made: 0, drawn: 0 };
      meghivo.present = (...args) => { scrollCount.made++; return present(...args); };
      CanvasRenderingContext2D.prototype.putImageData = function (...args) {
        scrollCount.drawn++;
        return put.apply(this, args);
      };
    });
    await page.keyboard.down('ArrowDown');
    await sleep(700);
    await page.keyboard.up('ArrowDown');
    await sleep(200);
    const scroll = await page.evaluate(() => scrollCount);
    const drawnPerMade = scroll.drawn / Math.max(1, scroll.made);
    const gadgets = [[100, 175], [350, 175]];
    for (let i = 0; i < options.tries; ++i) {
      await page.mouse.move(...await pagePoint(page, ...gadgets[i % 2]));
      await sleep(250);
      results.gadget.push(await latencyOf(page, async () => {
        await page.mouse.down();
        await page.mouse.up();
      }, 'mousedown', [5, 164]));
    }
    const underruns = (await page.evaluate(() => meghivo.underruns())) - underrunsAtOne;
    // Firefox can block on its output latency: asked only of chromium.
    const av = await page.evaluate((ask) => ({
      lead: screenLeads.length ? [...screenLeads].sort((a, b) => a - b)[screenLeads.length >> 1] * 1000 : NaN,
      output: ask && window.benchAudioContext ? benchAudioContext.outputLatency * 1000 : NaN,
    }), options.engine === 'chromium');

    const e = options.engine;
    const lines = [`web.${e}.cpu_percent ${cpu.toFixed(2)}`, `web.${e}.underruns_after_first_second ${underruns}`,
      `web.${e}.silent ${playing.silent}`, `web.${e}.screen_ahead_of_audio_clock_ms ${av.lead.toFixed(0)}`,
      `web.${e}.scroll_screens_drawn_per_made ${drawnPerMade.toFixed(2)}`];
    if (!Number.isNaN(av.output)) lines.push(`web.${e}.sound_trails_screen_ms ${(av.lead + av.output).toFixed(0)}`);
    for (const [name, list] of Object.entries(results)) {
      lines.push(`web.${e}.latency_${name}_median_ms ${median(list).toFixed(1)}`);
      lines.push(`web.${e}.latency_${name}_max_ms ${Math.max(...list).toFixed(1)}`);
    }
    console.log(`the one-file page in ${e}: ${cpu.toFixed(2)} % of a core over ${options.measure} s after ` +
      `${options.settle} s (${split}); underruns after the first second: ${underruns}; input to drawn frame, median (worst) ms: ` +
      Object.entries(results).map(([n, l]) => `${n} ${median(l).toFixed(1)} (${Math.max(...l).toFixed(1)})`).join(', ') +
      `; a held key's scroll: ${scroll.drawn} screens drawn of ${scroll.made} made` +
      `; screens ahead of the audio clock ${av.lead.toFixed(0)} ms` +
      (Number.isNaN(av.output) ? '' : `, the sound trailing them ${(av.lead + av.output).toFixed(0)} ms (output latency ` +
        `${av.output.toFixed(0)} ms)`));
    if (options.summary) {
      fs.writeFileSync(options.summary + '.tmp', lines.join('\n') + '\n');
      fs.renameSync(options.summary + '.tmp', options.summary);
    }
  } finally {
    await engine.close();
  }
}

main().catch((e) => {
  console.error(e.message.split('\n')[0]);
  process.exit(1);
});
