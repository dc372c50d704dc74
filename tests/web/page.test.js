// The page around the picture in Debian's chromium: its text for screen readers and search,
// the gadgets from the keyboard, the layout at phone and desktop sizes, the scaling, dropped
// files that are too large, and the offer to start again.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { launchChromium } = require('../../tools/web/chromium.js');

const ROOT = path.resolve(__dirname, '../..');
const WEB = path.resolve(ROOT, process.env.MEGHIVO_WEB || 'build-web');
const SINGLE_FILE = 'file://' + path.join(WEB, 'meghivo.html');

let browser;

before(async () => {
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
});

async function openPage({ width = 960, height = 760, query = '', init = null, script = true } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, javaScriptEnabled: script });
  if (init) await context.addInitScript(init);
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(SINGLE_FILE + query);
  return { page, errors, context };
}

async function startRunning(page, passes = 20) {
  await page.waitForFunction(() => window.meghivo && meghivo.state() === 'ready');
  await page.keyboard.press('Enter');
  await page.waitForFunction((p) => meghivo.state() === 'running' && meghivo.passes > p, passes, { timeout: 15000 });
}

const mirror = (page) => page.evaluate(() => {
  const m = document.getElementById('mirror');
  return { lang: m.lang, heading: m.querySelector('h2').textContent, text: m.querySelector('pre').textContent };
});

test('the page on show is in the DOM as text in its language, found by search, and follows the gadgets', async () => {
  const { page, errors, context } = await openPage();
  await startRunning(page, 80);
  const title = await mirror(page);
  assert.equal(title.lang, 'en');
  assert.match(title.text, /A three-day computer party in Bitfalva, Hungary/);
  assert.doesNotMatch(title.text, /[┌┐└┘─│]/, 'the drawn logo is no text');
  assert.ok(await page.evaluate(() => window.find('three-day computer party')), 'found by the browser\'s search');

  // Tab reaches the gadgets' buttons; Enter and Space press them. Each step changes the text
  // window, the mirror and its language, and leaves the pointer where it was.
  // Inside the arrow, which the program starts at (440, 40): its pixels whatever lies below.
  // With an argument: whether the block is that again.
  const arrowBlock = (want) => {
    const pixels = meghivo.canvasPixels(), block = [];
    for (let y = 41; y < 46; ++y) block.push(...pixels.subarray(4 * (640 * y + 442), 4 * (640 * y + 448)));
    return want === undefined ? block.join() : block.join() === want;
  };
  const pointer = () => page.evaluate(arrowBlock);
  const pointerBefore = await pointer();
  const steps = [
    { tabs: 1, key: 'Enter', label: 'competitions', pressed: 'true', lang: 'en', heading: 'Competitions', words: 'There are six competitions' },
    { tabs: 5, key: 'Space', label: 'english/hungarian', pressed: null, lang: 'hu', heading: 'Competitions:', words: 'Hat versenyszámban lehet indulni' },
    { tabs: -1, key: 'Enter', label: 'rules', pressed: 'true', lang: 'hu', heading: 'Szabályok:', words: 'A party egy iskolában lesz' },
  ];
  for (const s of steps) {
    for (let i = 0; i < Math.abs(s.tabs); ++i) await page.keyboard.press(s.tabs > 0 ? 'Tab' : 'Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.textContent), s.label);
    await page.evaluate(() => { window.before = meghivo.canvasPixels(); });
    await page.keyboard.press(s.key);
    await page.waitForFunction((h) => document.querySelector('#mirror h2').textContent === h, s.heading, { timeout: 5000 })
      .catch(async () => assert.fail(`${s.label}: shows ${JSON.stringify(await mirror(page))}`));
    const shown = await mirror(page);
    assert.equal(shown.lang, s.lang, s.label);
    assert.ok(shown.text.includes(s.words), `${s.label}: ${shown.text.slice(0, 80)}`);
    assert.ok(await page.evaluate((w) => window.find(w), s.words), `${s.label}: found by search`);
    // The picture follows when its moment is heard.
    await page.waitForFunction(() => meghivo.canvasPixels().subarray(5 * 2560, 165 * 2560)
      .some((v, i) => v !== window.before[5 * 2560 + i]));
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-pressed')), s.pressed, s.label);
  }
  await page.waitForFunction(arrowBlock, pointerBefore, { timeout: 5000 })
    .catch(async () => assert.fail(`the pointer is not back where it was: ${await pointer()}`));
  assert.equal(await page.evaluate(() => meghivo.state()), 'running', 'no key of the buttons reached the program');
  assert.deepEqual(errors, []);
  await context.close();
});

test('the canvas, the icon, and the lines for a page without script, WebAssembly or Web Audio', async () => {
  const cases = [
    { name: 'as it is', says: null, running: true },
    { name: 'no script', script: false, says: /allow JavaScript/ },
    { name: 'no WebAssembly', init: () => { delete window.WebAssembly; }, says: /cannot run WebAssembly/ },
    { name: 'no Web Audio', init: () => { delete window.AudioContext; delete window.webkitAudioContext; }, says: /no Web Audio/, running: true },
    // The sound needs no AudioWorklet.
    { name: 'no AudioWorklet', init: () => { delete window.AudioWorkletNode; }, says: null, running: true },
  ];
  for (const c of cases) {
    const { page, context } = await openPage({ script: c.script !== false, init: c.init });
    if (c.running) await page.waitForFunction(() => window.meghivo && meghivo.state() === 'ready');
    else await page.waitForTimeout(1500);
    const visible = await page.evaluate(() => [...document.querySelectorAll('.line')]
      .filter((e) => e.offsetParent !== null && e.textContent.trim() !== '').map((e) => e.textContent.trim()));
    if (c.says) {
      assert.equal(visible.length, 1, `${c.name}: ${visible}`);
      assert.match(visible[0], c.says, c.name);
    } else {
      assert.deepEqual(visible, [], c.name);
    }
    const page0 = await page.evaluate(() => ({
      icon: document.querySelector('link[rel=icon]').href.startsWith('data:image/png;base64,'),
      role: document.getElementById('screen').getAttribute('role'),
      label: document.getElementById('screen').getAttribute('aria-label'),
    }));
    assert.deepEqual({ ...page0, label: !!page0.label }, { icon: true, role: 'img', label: true }, c.name);
    await context.close();
  }
});

test('phone and desktop: the picture as large as the space allows at 4:3, the footer whole', async () => {
  for (const [width, height] of [[390, 844], [1280, 720], [844, 390]]) {
    const name = `${width}x${height}`;
    const { page, errors, context } = await openPage({ width, height });
    await page.waitForFunction(() => window.meghivo && meghivo.state() === 'ready');
    const box = await page.locator('#screen').boundingBox();
    const footer = await page.locator('footer').boundingBox();
    const footerCut = await page.evaluate(() => {
      const f = document.querySelector('footer');
      return f.scrollWidth > f.clientWidth || f.scrollHeight > f.clientHeight;
    });
    assert.ok(Math.abs(box.width / box.height - 4 / 3) < 0.01, `${name}: ${box.width}x${box.height}`);
    // As wide as the page, or as tall as the room above the footer.
    assert.ok(Math.abs(box.width - width) < 1 || Math.abs(box.y + box.height - footer.y) < 1 || Math.abs(box.y) < 1,
      `${name}: picture ${JSON.stringify(box)}, footer at ${footer.y}`);
    assert.ok(Math.abs(box.x + box.width / 2 - width / 2) < 1, `${name}: centred`);
    assert.ok(box.y + box.height <= footer.y + 0.5, `${name}: the picture stays clear of the footer`);
    assert.ok(footer.y + footer.height <= height + 0.5 && !footerCut, `${name}: footer whole`);
    await page.screenshot({ path: path.join(WEB, `page-${name}.png`) });
    assert.deepEqual(errors, []);
    await context.close();
  }
});

test('at 1280x720 every column and row of the picture gets the same share of the canvas', async () => {
  const { page, errors, context } = await openPage({ width: 1280, height: 720 });
  await page.waitForFunction(() => window.meghivo && meghivo.state() === 'ready');
  // A white line every fourth column (or row) on black, shown by the page and, for
  // comparison, by nearest neighbour at the same size: the light in each line, across all of
  // them, varies with the phase of the scale. Nearest neighbour here gives columns 1 or 2
  // pixels and rows 3 or 4; the smooth part of the page's scale keeps it within a third.
  const spread = await page.evaluate(async () => {
    const results = {};
    const canvas = document.getElementById('screen');
    for (const across of ['columns', 'rows']) {
      const image = new ImageData(640, 200);
      for (let y = 0; y < 200; ++y) {
        for (let x = 0; x < 640; ++x) {
          const lit = (across === 'columns' ? x : y) % 4 === 1;
          image.data.set([lit ? 255 : 0, lit ? 255 : 0, lit ? 255 : 0, 255], 4 * (640 * y + x));
        }
      }
      meghivo.show(image);
      const nearest = new OffscreenCanvas(canvas.width, canvas.height).getContext('2d');
      nearest.imageSmoothingEnabled = false;
      nearest.drawImage(await createImageBitmap(image), 0, 0, canvas.width, canvas.height);
      const ratio = (shown) => {
        const size = across === 'columns' ? canvas.width : canvas.height;
        const count = across === 'columns' ? 640 : 200;
        const sums = [];
        for (let line = 5; line < count - 4; line += 4) {
          let sum = 0;
          const from = Math.round((line - 1.5) * size / count), to = Math.round((line + 2.5) * size / count);
          for (let p = from; p < to; ++p) {
            sum += shown.data[across === 'columns' ? 4 * (canvas.width * (canvas.height >> 1) + p)
              : 4 * (canvas.width * p + (canvas.width >> 1))];
          }
          sums.push(sum);
        }
        return Math.max(...sums) / Math.min(...sums);
      };
      results[across] = {
        page: ratio(canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height)),
        nearest: ratio(nearest.getImageData(0, 0, canvas.width, canvas.height)),
        backing: canvas.width === Math.round(canvas.getBoundingClientRect().width * devicePixelRatio),
      };
    }
    return results;
  });
  for (const [across, { page: ratio, nearest, backing }] of Object.entries(spread)) {
    assert.ok(backing, `${across}: the canvas holds as many pixels as it shows`);
    assert.ok(nearest > 1.3, `${across}: nearest neighbour ${nearest.toFixed(2)} (the case to tell apart)`);
    assert.ok(ratio < 1.33 && ratio < nearest - 0.1,
      `${across}: brightest line ${ratio.toFixed(2)}x the dimmest (nearest neighbour ${nearest.toFixed(2)})`);
  }
  assert.deepEqual(errors, []);
  await context.close();
});

test('full screen takes the picture at 4:3 from the button or Alt+Enter', async () => {
  const { page, errors, context } = await openPage({ width: 1280, height: 720 });
  await startRunning(page);
  const shown = () => page.evaluate(() => {
    const r = document.getElementById('screen').getBoundingClientRect();
    return { full: document.fullscreenElement && document.fullscreenElement.id, ratio: r.width / r.height };
  });
  await page.focus('#fullscreen');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.fullscreenElement !== null);
  let now = await shown();
  assert.equal(now.full, 'stage');
  assert.ok(Math.abs(now.ratio - 4 / 3) < 0.01, `ratio ${now.ratio}`);
  await page.keyboard.press('Alt+Enter');
  await page.waitForFunction(() => document.fullscreenElement === null);
  await page.keyboard.press('Alt+Enter');
  await page.waitForFunction(() => document.fullscreenElement !== null);
  now = await shown();
  assert.ok(Math.abs(now.ratio - 4 / 3) < 0.01, `ratio ${now.ratio}`);
  assert.equal(await page.evaluate(() => meghivo.state()), 'running');
  assert.deepEqual(errors, []);
  await context.close();
});

// Drops a file under this name: these bytes, or this many zero bytes with these at its start.
const drop = (page, name, bytes, size = bytes.length) => page.evaluate(({ name, bytes, size }) => {
  const data = new DataTransfer();
  const content = new Uint8Array(size);
  content.set(bytes);
  data.items.add(new File([content], name));
  window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
}, { name, bytes, size });

test('a dropped file too large for a module is refused unread, one the loader refuses brings our music back; only the module playing is kept', async () => {
  const { page, errors, context } = await openPage();
  await startRunning(page);
  const largest = await page.evaluate(() => Module._web_largest_module_bytes());
  assert.equal(largest, 1084 + 256 * 2048 + 31 * 65534);

  // Over the limit by a byte: one line, then gone after a few seconds; nothing kept.
  await drop(page, 'huge.mod', [], largest + 1);
  await page.waitForFunction(() => !document.getElementById('messages').hidden);
  assert.match(await page.locator('#messages').textContent(),
    /^huge\.mod: 2\.4 MiB, larger than any module \(2\.4 MiB at most\); the invitation keeps its own music$/);
  const files = () => page.evaluate(() => {
    const list = (dir) => { try { return Module.FS.readdir(dir).filter((f) => f !== '.' && f !== '..'); } catch (e) { return []; } };
    return [...list('/dropped').map((f) => 'dropped/' + f), ...list('/').filter((f) => f.startsWith('module-'))];
  });
  assert.deepEqual(await files(), []);
  await page.waitForFunction(() => document.getElementById('messages').hidden, null, { timeout: 10000 });

  // Two modules one after the other: the second replaces the first, whose file goes; the
  // footer names what plays.
  const tune = [...fs.readFileSync(path.join(ROOT, 'tests/fixtures/modules/placeholder.mod'))];
  const title = Buffer.from(tune.slice(0, 20)).toString('latin1').replace(/\0.*$/, '').trim();
  for (const [i, name] of ['one.mod', 'two.mod'].entries()) {
    await drop(page, name, tune);
    await page.waitForFunction((n) => meghivo.restarts === n, i + 1);
    assert.equal(await page.locator('#playing').textContent(), title ? `Playing “${title}” (${name})` : `Playing ${name}`);
  }
  assert.deepEqual(await files(), ['module-2.mod']);
  // A file too short for a module: refused, and its copy removed too.
  await drop(page, 'short.mod', [], 10);
  await page.waitForFunction(() => !document.getElementById('messages').hidden);
  await page.waitForTimeout(300);
  assert.deepEqual(await files(), ['module-2.mod']);
  assert.equal(await page.evaluate(() => meghivo.restarts), 2);

  // Eight channels and 256 patterns: 512 KiB of patterns, which DOS memory cannot hold. The
  // loader refuses it at the start of its run, and our own music comes back at once.
  const wide = new Array(1084).fill(0);
  wide[950] = 1;  // song length
  wide[952] = 255;  // the first order entry: pattern 255
  wide.splice(1080, 4, ...Buffer.from('8CHN'));
  await drop(page, 'wide.mod', wide, 1084 + 256 * 2048);
  await page.waitForFunction(() => meghivo.restarts === 4, null, { timeout: 10000 });
  assert.equal(await page.locator('#messages div').last().textContent(),
    'wide.mod: does not fit in DOS memory; the invitation keeps its own music');
  assert.equal(await page.locator('#playing').textContent(), '');
  assert.deepEqual(await files(), []);
  await page.waitForFunction(() => meghivo.outputLevel() > 0.005, null, { timeout: 5000 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('after the farewell, or without a mouse driver, the page offers to start again', async () => {
  for (const c of [{ query: '', end: 'Escape' }, { query: '?no-mouse', end: null }]) {
    const { page, errors, context } = await openPage({ query: c.query });
    await page.waitForFunction(() => window.meghivo && meghivo.state() === 'ready');
    await page.keyboard.press('Enter');
    if (c.end) {
      await page.waitForFunction(() => meghivo.passes > 20);
      await page.keyboard.down(c.end);
      await page.waitForTimeout(150);
      await page.keyboard.up(c.end);
    }
    await page.waitForFunction(() => meghivo.state() === 'finished', null, { timeout: 10000 });
    const again = page.locator('#again');
    assert.ok(await again.isVisible(), c.query || 'farewell');
    await again.click();
    await page.waitForFunction(() => meghivo.starts === 2);
    if (c.end) {
      await page.waitForFunction(() => meghivo.presented > 10 && document.getElementById('console').hidden, null,
        { timeout: 10000 });
    } else {
      await page.waitForFunction(() => meghivo.state() === 'finished');
      assert.ok(await again.isVisible(), 'offered again');
    }
    assert.deepEqual(errors, []);
    await context.close();
  }
});
