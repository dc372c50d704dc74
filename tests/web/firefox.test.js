// The one-file page in a second engine: Debian's firefox-esr over WebDriver BiDi, with an audio
// device of our own (a PulseAudio null sink), started again and again: a start must never
// leave the page's thread blocked.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { startNullSink } = require('../../tools/web/null-sink.js');

const ROOT = path.resolve(__dirname, '../..');
const WEB = path.resolve(ROOT, process.env.MEGHIVO_WEB || 'build-web');
const SINGLE_FILE = 'file://' + path.join(WEB, 'meghivo.html');
const STARTS = 10;

let sink, browser;

before(async () => {
  sink = await startNullSink();
  browser = await puppeteer.launch({
    browser: 'firefox',
    executablePath: '/usr/bin/firefox-esr',
    headless: true,
    env: { ...process.env, PULSE_SERVER: sink.server },
  });
});

after(async () => {
  if (browser) await browser.close();
  if (sink) await sink.stop();
});

// A blocked page thread answers nothing: every question to the page has a deadline.
function within(ms, what, promise) {
  let timer;
  return Promise.race([promise, new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`${what}: no answer within ${ms} ms (the page froze)`)), ms);
  })]).finally(() => clearTimeout(timer));
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function pagePoint(page, x, y) {
  const r = await (await page.$('#screen')).boundingBox();
  return [r.x + (x + 0.5) * r.width / 640, r.y + (y + 0.5) * r.height / 200];
}

test(`the one file from disk in Firefox, ${STARTS} starts in a row: click, picture, music, a gadget, Esc`, async () => {
  for (let start = 1; start <= STARTS; ++start) {
    const at = `start ${start}`;
    const page = await browser.newPage();
    await page.setViewport({ width: 960, height: 760 });
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.goto(SINGLE_FILE);
    await page.waitForFunction(() => window.meghivo && meghivo.state() === 'ready', { timeout: 10000 });
    await page.mouse.click(...await pagePoint(page, 440, 40));
    // The fade-in takes about a second; the music is heard from the first row.
    await within(5000, `${at}: the fade-in`, page.waitForFunction(() => meghivo.passes > 90, { timeout: 5000 }));
    const run = await within(2000, at, page.evaluate(() => {
      const px = meghivo.canvasPixels();
      let lit = 0;
      for (let i = 0; i < px.length; i += 4) if (px[i] + px[i + 1] + px[i + 2] > 0) ++lit;
      return { silent: meghivo.silent, lit: lit / (px.length / 4) };
    }));
    assert.equal(run.silent, false, `${at}: the audio context runs`);
    assert.ok(run.lit > 0.5, `${at}: the picture is up (${run.lit} of the screen lit)`);
    const levels = [];
    for (let i = 0; i < 5; ++i) {
      levels.push(await within(2000, at, page.evaluate(() => meghivo.outputLevel())));
      await sleep(100);
    }
    assert.ok(Math.max(...levels) > 0.005, `${at}: output level ${levels}`);

    await page.evaluate(() => { window.before = meghivo.canvasPixels(); });
    await page.mouse.move(...await pagePoint(page, 300, 175));
    await page.mouse.down();
    await sleep(60);
    await page.mouse.up();
    await within(3000, `${at}: the gadget`, page.waitForFunction(
      () => meghivo.canvasPixels().some((v, i) => v !== window.before[i]), { timeout: 3000 }));

    await page.keyboard.down('Escape');
    await sleep(100);
    await page.keyboard.up('Escape');
    await within(4000, `${at}: the farewell`, page.waitForFunction(() => meghivo.state() === 'finished', { timeout: 4000 }));
    const farewell = await page.evaluate(() => document.getElementById('console').textContent);
    assert.match(farewell, /Be There !/, at);
    assert.deepEqual(errors, [], at);
    await page.close();
  }
});
