// The browser edition in Debian's chromium: the test mode's frames against the native headless
// run, the one-file page from disk in real time with its music, and bad input.
'use strict';
const { test, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { launchChromium } = require('../../tools/web/chromium.js');
const { serve } = require('../../tools/web/serve.js');

const ROOT = path.resolve(__dirname, '../..');
const BUILD = path.resolve(ROOT, process.env.MEGHIVO_BUILD || 'build');
const WEB = path.resolve(ROOT, process.env.MEGHIVO_WEB || 'build-web');
const SINGLE_FILE = 'file://' + path.join(WEB, 'meghivo.html');

// Idle to the end of the fade-in, a gadget, a drag in the text, the language switch, Esc.
const SCRIPT = `
70 move 300 175
72 button left down
74 button left up
80 move 300 60
82 button left down
84 move 300 140
86 button left up
95 move 550 190
97 button left down
99 button left up
110 key esc down
111 key esc up
`;
const PASSES = { first: 0, fadingIn: 12, title: 65, afterGadget: 76, afterDrag: 90, afterLanguage: 101 };

let browser, server, scratch, native;

before(async () => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'meghivo-web-'));
  fs.writeFileSync(path.join(scratch, 'script.txt'), SCRIPT);
  execFileSync(path.join(BUILD, 'meghivo'), ['--headless', '--script', path.join(scratch, 'script.txt'),
    '--frames-dir', path.join(scratch, 'frames')], { stdio: 'ignore' });
  const frames = fs.readdirSync(path.join(scratch, 'frames')).sort();
  native = { dir: path.join(scratch, 'frames'), lastPass: Number(frames.at(-1).match(/\d+/)[0]) };
  server = await serve(WEB, 0);
  browser = await launchChromium();
});

after(async () => {
  if (browser) await browser.close();
  if (server) server.close();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// The page at url, in a context of the test's own when given one, with its script errors
// gathered; once it has left its loading state.
async function openPage(url, { context = null, viewport = { width: 960, height: 760 } } = {}) {
  const page = context ? await context.newPage() : await browser.newPage({ viewport });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  await page.goto(url);
  await page.waitForFunction(() => window.meghivo && window.meghivo.state() !== 'loading');
  return { page, errors };
}

// Past the start screen, the invitation running with its text on show.
async function startRunning(page) {
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => meghivo.state() === 'running' && meghivo.passes > 80);
}

// Pixels that differ between the PNG and RGBA bytes, decoded by the page itself; when some
// do, the page also draws what it showed and a diff (differing pixels red over the expected
// image, dimmed) as PNGs. pass: a captured pass, or null for the canvas as it is.
function comparePixels(page, png, pass) {
  return page.evaluate(async ({ base64, pass }) => {
    const image = new Image();
    image.src = 'data:image/png;base64,' + base64;
    await image.decode();
    const c = new OffscreenCanvas(image.width, image.height).getContext('2d');
    c.drawImage(image, 0, 0);
    const want = c.getImageData(0, 0, image.width, image.height).data;
    const got = pass === null ? window.meghivo.canvasPixels() : window.meghivo.captures[pass];
    if (got.length !== want.length) return { differing: -1 };
    const diff = new Uint8ClampedArray(want.length);
    let differing = 0;
    for (let i = 0; i < want.length; i += 4) {
      const same = want[i] === got[i] && want[i + 1] === got[i + 1] && want[i + 2] === got[i + 2];
      const grey = (want[i] + want[i + 1] + want[i + 2]) / 9;
      diff.set(same ? [grey, grey, grey, 255] : [255, 0, 0, 255], i);
      if (!same) ++differing;
    }
    if (differing === 0) return { differing };
    const asPng = async (rgba) => {
      const canvas = new OffscreenCanvas(image.width, image.height);
      canvas.getContext('2d').putImageData(new ImageData(Uint8ClampedArray.from(rgba), image.width), 0, 0);
      const bytes = new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer());
      let text = '';
      for (let i = 0; i < bytes.length; i += 0x8000) text += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
      return btoa(text);
    };
    const actual = Uint8ClampedArray.from(got);
    for (let i = 3; i < actual.length; i += 4) actual[i] = 255;
    return { differing, actual: await asPng(actual), diff: await asPng(diff) };
  }, { base64: png.toString('base64'), pass });
}

// Fails naming the actual and diff images it wrote into build-web/pixel-failures/; a match
// removes what an earlier failure left there under the same name.
async function expectSamePixels(page, png, pass, label) {
  const { differing, actual, diff } = await comparePixels(page, png, pass);
  const dir = path.join(WEB, 'pixel-failures');
  const stem = path.join(dir, label.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, ''));
  if (differing === 0) {
    for (const suffix of ['-actual.png', '-diff.png']) fs.rmSync(stem + suffix, { force: true });
    return;
  }
  let written = '';
  if (actual) {
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(`${stem}-actual.png`, Buffer.from(actual, 'base64'));
    fs.writeFileSync(`${stem}-diff.png`, Buffer.from(diff, 'base64'));
    written = `; the page's image: ${stem}-actual.png, the difference in red: ${stem}-diff.png`;
  }
  assert.fail(`${label}: ${differing === -1 ? 'the sizes differ' : `${differing} pixels differ`}${written}`);
}

const nativeFrame = (pass) => fs.readFileSync(path.join(native.dir, `pass-${String(pass).padStart(5, '0')}.png`));

test('test mode draws every pass as the native headless run, pixel for pixel', async () => {
  const capture = Object.values(PASSES).join(',') + ',last';
  const url = `http://127.0.0.1:${server.address().port}/index.html?test&capture=${capture}` +
    `&script=${encodeURIComponent(SCRIPT)}`;
  const { page, errors } = await openPage(url);
  await page.waitForFunction(() => window.meghivo.finishedCode !== null, null, { timeout: 60000 });
  assert.deepEqual(errors, []);
  const run = await page.evaluate(() => ({ code: meghivo.finishedCode, last: meghivo.last.pass }));
  assert.deepEqual(run, { code: 0, last: native.lastPass });
  for (const [name, pass] of Object.entries(PASSES)) {
    await expectSamePixels(page, nativeFrame(pass), pass, `pass ${pass} (${name})`);
  }
  await page.evaluate((last) => { meghivo.captures[last] = meghivo.last.data; }, native.lastPass);
  await expectSamePixels(page, nativeFrame(native.lastPass), native.lastPass, 'fade-out end');
  // The script is not inert: the gadget, the drag and the switch each changed the text.
  const changes = await page.evaluate((p) => [[p.title, p.afterGadget], [p.afterGadget, p.afterDrag],
    [p.afterDrag, p.afterLanguage]].map(([a, b]) => meghivo.captures[a].some((v, i) => v !== meghivo.captures[b][i])),
  PASSES);
  assert.deepEqual(changes, [true, true, true]);
  await page.close();
});

// Where a point of the 640 x 200 screen lies on the page.
async function pagePoint(page, x, y) {
  const r = await page.locator('#screen').boundingBox();
  return [r.x + (x + 0.5) * r.width / 640, r.y + (y + 0.5) * r.height / 200];
}

test('the one file from disk: a click starts it, the music plays, a gadget works, Esc leaves', async () => {
  const { page, errors } = await openPage(SINGLE_FILE);
  assert.equal(await page.evaluate(() => meghivo.state()), 'ready');
  // Started where the program puts its pointer, so the screen is the native one.
  await page.mouse.click(...await pagePoint(page, 440, 40));
  await page.waitForTimeout(1000);
  const underrunsAtOne = await page.evaluate(() => meghivo.underruns());
  await page.waitForTimeout(1000);
  await expectSamePixels(page, nativeFrame(PASSES.title), null, 'the title page after 2 s');
  const levels = [];
  for (let i = 0; i < 5; ++i) {
    levels.push(await page.evaluate(() => meghivo.outputLevel()));
    await page.waitForTimeout(100);
  }
  assert.ok(Math.max(...levels) > 0.005, `output level ${levels}`);
  await page.screenshot({ path: path.join(WEB, 'screenshot.png') });

  await page.evaluate(() => { window.before = meghivo.canvasPixels(); });
  await page.mouse.move(...await pagePoint(page, 300, 175));
  await page.mouse.down();
  await page.waitForTimeout(60);
  await page.mouse.up();
  await page.waitForTimeout(300);
  const changed = await page.evaluate(() => meghivo.canvasPixels().some((v, i) => v !== window.before[i]));
  assert.ok(changed, 'the gadget changed the text');
  assert.equal(await page.evaluate(() => meghivo.underruns()), underrunsAtOne, 'underruns after the first second');

  await page.keyboard.down('Escape');
  await page.waitForTimeout(150);
  await page.keyboard.up('Escape');
  await page.waitForFunction(() => meghivo.state() === 'finished', null, { timeout: 2000 });
  const end = await page.evaluate(() => ({
    black: meghivo.canvasPixels().every((v, i) => i % 4 === 3 || v === 0),
    level: meghivo.outputLevel(),
    farewell: document.getElementById('console').textContent.includes('Be There !'),
  }));
  assert.deepEqual(end, { black: true, level: 0, farewell: true });
  assert.deepEqual(errors, []);
  await page.close();
});

test('a dropped module plays instead of ours; a dropped file that is none is named and changes nothing', async () => {
  const cases = [
    { name: 'notes.txt', bytes: [...Buffer.from('not a module at all')], says: /^notes\.txt: too short for a module header; the invitation keeps its own music$/, restarts: false },
    { name: 'song.mod', bytes: [...Buffer.from('Extended Module: dropped tune'), ...new Array(1100).fill(0)],
      says: /^song\.mod: not a ProTracker module \(an XM module\); the invitation keeps its own music$/, restarts: false },
    { name: 'tune.mod', bytes: [...fs.readFileSync(path.join(ROOT, 'tests/fixtures/modules/placeholder.mod'))],
      says: null, restarts: true },
  ];
  for (const c of cases) {
    const { page, errors } = await openPage(SINGLE_FILE);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => meghivo.state() === 'running' && meghivo.passes > 20);
    await page.evaluate(({ name, bytes }) => {
      const data = new DataTransfer();
      data.items.add(new File([new Uint8Array(bytes)], name));
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: data, bubbles: true, cancelable: true }));
    }, c);
    await page.waitForTimeout(500);
    const after = await page.evaluate(() => ({ passes: meghivo.passes, restarts: meghivo.restarts,
      message: document.getElementById('messages').hidden ? null : document.getElementById('messages').textContent }));
    assert.equal(after.restarts, c.restarts ? 1 : 0, c.name);
    if (c.says) assert.match(after.message, c.says, c.name);
    else assert.equal(after.message, null, c.name);
    // Either way the frame loop goes on, with music.
    await page.waitForTimeout(300);
    assert.ok(await page.evaluate((p) => meghivo.state() === 'running' && meghivo.passes > p + 10, after.passes), c.name);
    assert.ok(await page.evaluate(() => meghivo.outputLevel()) > 0, `${c.name}: music plays`);
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('a hidden tab holds the program and its music; shown again it goes on without catching up', async () => {
  const { page, errors } = await openPage(SINGLE_FILE);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => meghivo.state() === 'running' && meghivo.passes > 20);
  const setHidden = (hidden) => page.evaluate((h) => {
    Object.defineProperty(document, 'hidden', { value: h, configurable: true });
    document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
  await setHidden(true);
  await page.waitForTimeout(200);
  const hiddenAt = await page.evaluate(() => meghivo.passes);
  await page.waitForTimeout(1000);
  const shownAt = await page.evaluate(() => meghivo.passes);
  await setHidden(false);
  await page.waitForTimeout(1000);
  const oneSecondLater = await page.evaluate(() => meghivo.passes);
  assert.ok(shownAt - hiddenAt <= 2, `passes while hidden: ${shownAt - hiddenAt}`);
  // 70 passes a second; catching up the hidden second would make it 140.
  assert.ok(oneSecondLater - shownAt > 40 && oneSecondLater - shownAt < 100, `passes in the second after: ${oneSecondLater - shownAt}`);
  assert.ok(await page.evaluate(() => meghivo.outputLevel()) > 0, 'music again');
  assert.deepEqual(errors, []);
  await page.close();
});

test('a finger drags the text and a tap clicks a gadget or answers the notice; cursor keys scroll', async () => {
  const context = await browser.newContext({ viewport: { width: 960, height: 760 }, hasTouch: true });
  const { page, errors } = await openPage(SINGLE_FILE, { context });
  await startRunning(page);
  const cdp = await context.newCDPSession(page);
  const touch = (type, point) => cdp.send('Input.dispatchTouchEvent', {
    type, touchPoints: point ? [{ x: point[0], y: point[1] }] : [] });
  const actions = {
    'cursor down': async () => {
      await page.keyboard.down('ArrowDown');
      await page.waitForTimeout(300);
      await page.keyboard.up('ArrowDown');
    },
    'finger drag': async () => {
      await touch('touchStart', await pagePoint(page, 300, 120));
      for (const y of [110, 100, 90, 80]) {
        await touch('touchMove', await pagePoint(page, 300, y));
        await page.waitForTimeout(40);
      }
      await touch('touchEnd');
    },
    'tap on a gadget': async () => {
      await page.touchscreen.tap(...await pagePoint(page, 100, 190));
    },
  };
  for (const [name, act] of Object.entries(actions)) {
    await page.evaluate(() => { window.before = meghivo.canvasPixels(); });
    await act();
    await page.waitForTimeout(400);
    // Rows 5 to 164 hold the text window.
    const changed = await page.evaluate(() => meghivo.canvasPixels().subarray(5 * 640 * 4, 165 * 640 * 4)
      .some((v, i) => v !== window.before[5 * 640 * 4 + i]));
    assert.ok(changed, `${name} changed the text`);
  }
  assert.equal(await page.evaluate(() => meghivo.state()), 'running');
  // A touch screen has no keys: a tap answers the no-card notice.
  const notice = await context.newPage();
  notice.on('pageerror', (e) => errors.push(e.message));
  await notice.goto(`${SINGLE_FILE}?no-sound`);
  await notice.waitForFunction(() => window.meghivo && meghivo.state() === 'ready');
  await notice.touchscreen.tap(...await pagePoint(notice, 320, 100));
  await notice.waitForFunction(() => document.getElementById('console').textContent.includes('Press a key'));
  await notice.touchscreen.tap(...await pagePoint(notice, 320, 100));
  await notice.waitForFunction(() => meghivo.presented > 10, null, { timeout: 3000 });
  assert.deepEqual(errors, []);
  await context.close();
});

// The text's state after the last pass that changed it.
const view = (page) => page.evaluate(() => ({ ...meghivo.view }));

test('the hand: a drag that leaves the screen, the wheel, a 0 ms click on a gadget, a 0 ms Esc', async () => {
  // Room below the screen for the drag to leave it.
  const { page, errors } = await openPage(SINGLE_FILE, { viewport: { width: 960, height: 1000 } });
  await startRunning(page);

  // Three gadgets, each pressed and let go at once: every press is seen.
  for (const [x, y, topic] of [[300, 175, 2], [10, 190, 1], [10, 175, 0]]) {
    await page.mouse.move(...await pagePoint(page, x, y));
    await page.mouse.down();
    await page.mouse.up();
    await page.waitForFunction((t) => meghivo.view.page === t && meghivo.view.scroll === 0, topic, { timeout: 2000 })
      .catch(() => {});
    assert.deepEqual(await page.evaluate(() => [meghivo.view.page, meghivo.view.scroll]), [topic, 0], `gadget at ${x} ${y}`);
  }

  // The same travel inside the screen, and out of it below and back: 80 rows down, 44 up.
  const box = await page.locator('#screen').boundingBox();
  const rowsOf = (y) => (y - box.y) * 200 / box.height;
  const paths = {
    inside: [140, 76].map((row) => box.y + (row + 0.5) * box.height / 200),
    outside: [box.y + box.height + 150, box.y + (76 + 0.5) * box.height / 200],
  };
  for (const [name, ys] of Object.entries(paths)) {
    const before = (await view(page)).scroll;
    const [x, y0] = await pagePoint(page, 300, 40);
    await page.mouse.move(x, y0);
    await page.mouse.down();
    await page.waitForFunction(() => meghivo.view.dragging === 1);
    let at = y0;
    for (const y of ys) {
      await page.mouse.move(x, y, { steps: Math.ceil(Math.abs(y - at) / 8) });
      at = y;
    }
    await page.mouse.up();
    await page.waitForFunction(() => meghivo.view.dragging === 0);
    await page.waitForTimeout(200);
    const rows = ((await view(page)).scroll - before) / 80;
    const travel = rowsOf(ys.at(-1)) - rowsOf(y0);
    assert.ok(Math.abs(rows - Math.round(travel)) <= 1, `${name}: scrolled ${rows} rows for a travel of ${travel}`);
  }

  // The wheel: a line a notch, half notches of a smooth wheel add up.
  await page.mouse.move(...await pagePoint(page, 300, 100));
  for (const [deltas, lines] of [[[100], 1], [[50, 50], 1], [[-100, -100], -2]]) {
    const before = (await view(page)).scroll;
    for (const d of deltas) await page.mouse.wheel(0, d);
    await page.waitForTimeout(200);
    assert.equal(((await view(page)).scroll - before) / 800, lines, `wheel ${deltas}`);
  }

  await page.keyboard.press('Escape');
  await page.waitForFunction(() => meghivo.state() === 'finished', null, { timeout: 3000 });
  assert.deepEqual(errors, []);
  await page.close();
});

test('without mouse driver or sound card the program says so in the page', async () => {
  const cases = [
    { query: 'no-mouse', says: "Mouse driver haven't found.", state: 'finished' },
    { query: 'no-sound', says: "Gravis Ultrasound haven't found. No music.\nPress a key...", state: 'running' },
  ];
  for (const c of cases) {
    const { page, errors } = await openPage(`${SINGLE_FILE}?${c.query}`);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('console').textContent !== '');
    await page.waitForTimeout(300);
    assert.equal((await page.locator('#console').textContent()).trim(), c.says, c.query);
    assert.equal(await page.evaluate(() => meghivo.state()), c.state, c.query);
    if (c.state === 'running') {
      // The notice waits for a key; then the invitation runs, silent, and the notice is gone.
      assert.equal(await page.evaluate(() => meghivo.presented), 0);
      // Not on Shift, Ctrl or Alt alone, nor on a click: only on a key with a key code.
      for (const key of ['Shift', 'Control', 'Alt']) await page.keyboard.press(key);
      await page.mouse.click(...await pagePoint(page, 320, 100));
      await page.waitForTimeout(300);
      assert.equal(await page.evaluate(() => meghivo.presented), 0, 'still waiting');
      await page.keyboard.press('Space');
      await page.waitForFunction(() => meghivo.presented > 10 && document.getElementById('console').hidden);
    }
    assert.deepEqual(errors, []);
    await page.close();
  }
});

test('audio the browser stops while the page plays: the invitation goes on silent and says so', async () => {
  const context = await browser.newContext({ viewport: { width: 960, height: 760 } });
  await context.addInitScript(() => {
    const Real = window.AudioContext;
    window.contexts = [];
    window.AudioContext = class extends Real {
      constructor(options) { super(options); window.contexts.push(this); }
    };
  });
  const { page, errors } = await openPage(SINGLE_FILE, { context });
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => meghivo.passes > 30 && meghivo.outputLevel() > 0);
  // As when the output device goes away: the context stops, and nothing resumes it.
  await page.evaluate(() => { window.contexts[0].resume = () => new Promise(() => {}); return window.contexts[0].suspend(); });
  const stoppedAt = await page.evaluate(() => meghivo.passes);
  await page.waitForFunction(() => meghivo.silent, null, { timeout: 5000 });
  await page.waitForTimeout(1000);
  const after = await page.evaluate(() => ({ passes: meghivo.passes, state: meghivo.state(),
    message: document.getElementById('messages').textContent }));
  assert.equal(after.state, 'running');
  // About 70 passes a second again once silent, with no rush to catch up the standing time.
  assert.ok(after.passes - stoppedAt > 40 && after.passes - stoppedAt < 250, `passes since the stop: ${after.passes - stoppedAt}`);
  assert.match(after.message, /^No sound: the browser stopped its audio\. The invitation goes on silent\.$/);
  assert.deepEqual(errors, []);
  await context.close();
});

test('an audio context that never runs: the picture fades in anyway, silent, and the page says why', async () => {
  const context = await browser.newContext({ viewport: { width: 960, height: 760 } });
  // A browser that keeps every context suspended, as with no device or a refusing policy.
  await context.addInitScript(() => {
    const Real = window.AudioContext;
    window.AudioContext = class extends Real {
      constructor(options) { super(options); super.suspend(); }
      resume() { return new Promise(() => {}); }
    };
  });
  const { page, errors } = await openPage(SINGLE_FILE, { context });
  await page.mouse.click(...await pagePoint(page, 440, 40));
  await page.waitForFunction((title) => meghivo.passes > title, PASSES.title, { timeout: 6000 });
  await page.waitForTimeout(200);
  await expectSamePixels(page, nativeFrame(PASSES.title), null, 'the title page without sound');
  const run = await page.evaluate(() => ({ silent: meghivo.silent, level: meghivo.outputLevel(),
    message: document.getElementById('messages').textContent }));
  assert.equal(run.silent, true);
  assert.equal(run.level, 0);
  assert.match(run.message, /^No sound: the browser did not start its audio\. The invitation runs silent/);
  await page.keyboard.down('Escape');
  await page.waitForTimeout(100);
  await page.keyboard.up('Escape');
  await page.waitForFunction(() => meghivo.state() === 'finished', null, { timeout: 3000 });
  assert.deepEqual(errors, []);
  await context.close();
});

test('index.html from disk, where the browser will not load its .wasm, says what to do', async () => {
  const page = await browser.newPage();
  await page.goto('file://' + path.join(WEB, 'index.html'));
  await page.waitForFunction(() => /meghivo\.html/.test(document.getElementById('status').textContent), null, { timeout: 10000 });
  assert.match(await page.locator('#status').textContent(), /^The browser does not let this page load meghivo\.wasm from disk\. Open meghivo\.html, the single file beside it, instead, or serve this folder/);
  await page.close();
});
