// The page's half of the browser edition: the canvas, input, the audio graph, the start screen
// and the messages. The program calls Module.meghivo.*; everything else is wired here.
'use strict';

(function () {
  const params = new URLSearchParams(location.search);
  const test = params.has('test');
  const noSound = params.has('no-sound') || test;
  const WIDTH = 640, HEIGHT = 200;
  const canvas = document.getElementById('screen');
  // The program's screen at its own size; the canvas on the page shows it scaled.
  const picture = document.createElement('canvas');
  picture.width = WIDTH;
  picture.height = HEIGHT;
  const context = picture.getContext('2d', { alpha: false });
  const messages = document.getElementById('messages');
  const consoleText = document.getElementById('console');
  const startScreen = document.getElementById('start');

  // Scan code set 1, as the keyboard sends it; 0x100 marks the grey keys sent after 0xE0.
  const E0 = 0x100;
  const SCAN = {
    Escape: 0x01, Digit1: 0x02, Digit2: 0x03, Digit3: 0x04, Digit4: 0x05, Digit5: 0x06, Digit6: 0x07,
    Digit7: 0x08, Digit8: 0x09, Digit9: 0x0a, Digit0: 0x0b, Minus: 0x0c, Equal: 0x0d, Backspace: 0x0e,
    Tab: 0x0f, KeyQ: 0x10, KeyW: 0x11, KeyE: 0x12, KeyR: 0x13, KeyT: 0x14, KeyY: 0x15, KeyU: 0x16,
    KeyI: 0x17, KeyO: 0x18, KeyP: 0x19, BracketLeft: 0x1a, BracketRight: 0x1b, Enter: 0x1c,
    ControlLeft: 0x1d, KeyA: 0x1e, KeyS: 0x1f, KeyD: 0x20, KeyF: 0x21, KeyG: 0x22, KeyH: 0x23, KeyJ: 0x24,
    KeyK: 0x25, KeyL: 0x26, Semicolon: 0x27, Quote: 0x28, Backquote: 0x29, ShiftLeft: 0x2a,
    Backslash: 0x2b, KeyZ: 0x2c, KeyX: 0x2d, KeyC: 0x2e, KeyV: 0x2f, KeyB: 0x30, KeyN: 0x31, KeyM: 0x32,
    Comma: 0x33, Period: 0x34, Slash: 0x35, ShiftRight: 0x36, NumpadMultiply: 0x37, AltLeft: 0x38,
    Space: 0x39, CapsLock: 0x3a, F1: 0x3b, F2: 0x3c, F3: 0x3d, F4: 0x3e, F5: 0x3f, F6: 0x40, F7: 0x41,
    F8: 0x42, F9: 0x43, F10: 0x44, NumLock: 0x45, ScrollLock: 0x46, Numpad7: 0x47, Numpad8: 0x48,
    Numpad9: 0x49, NumpadSubtract: 0x4a, Numpad4: 0x4b, Numpad5: 0x4c, Numpad6: 0x4d, NumpadAdd: 0x4e,
    Numpad1: 0x4f, Numpad2: 0x50, Numpad3: 0x51, Numpad0: 0x52, NumpadDecimal: 0x53, IntlBackslash: 0x56,
    F11: 0x57, F12: 0x58, NumpadEnter: E0 | 0x1c, ControlRight: E0 | 0x1d, NumpadDivide: E0 | 0x35,
    AltRight: E0 | 0x38, Home: E0 | 0x47, ArrowUp: E0 | 0x48, PageUp: E0 | 0x49, ArrowLeft: E0 | 0x4b,
    ArrowRight: E0 | 0x4d, End: E0 | 0x4f, ArrowDown: E0 | 0x50, PageDown: E0 | 0x51, Insert: E0 | 0x52,
    Delete: E0 | 0x53,
  };

  // Events wait here until the program's next poll takes them: [kind, up to five numbers]
  // (web_main.cpp says what each means).
  const KEY = 1, MOVE = 2, BUTTON = 3, MODULE_DROPPED = 4, WHEEL = 5;
  const EVENT_INTS = 6;
  const MAX_EVENTS = 4096;  // a program that stops polling keeps the newest
  const events = [];
  function queue(...list) {
    events.push(...list);
    if (events.length > MAX_EVENTS) events.splice(0, events.length - MAX_EVENTS);
  }
  // Whatever queues an event also wakes the sleeping emulation, so it takes the event at once.
  events.push = (...list) => {
    const length = Array.prototype.push.apply(events, list);
    if (wake) wake();
    return length;
  };
  let state = 'loading';  // loading, ready (start screen), running, finished

  // The audio graph: each batch of the chip's sound is a buffer, started where the one before
  // ends, through an analyser to the output. The emulation sends a batch a few times a second,
  // and the device is asked for long periods: each wake-up of the browser's audio threads costs
  // more than the sound it mixes. Emulated time runs a little ahead of the audio
  // clock, which paces the program. Without a running audio context the page's own clock
  // paces it, silent. (Buffers rather than a worklet: the browser then needs no realtime
  // script thread, the dearest part of a page that plays sound.)
  const audio = { context: null, analyser: null, underruns: 0, running: false, next: 0, sources: [], stoodSince: 0 };
  // The device period asked for: the sound trails the picture by about three of them.
  const DEVICE_PERIOD_S = 0.05;
  // A first batch, or one after the queue ran dry, starts this far ahead of the audio clock:
  // the browser renders a device period ahead of what its clock says.
  const START_AHEAD_S = DEVICE_PERIOD_S + 0.01;
  // A batch due sooner than this after the audio clock may come too late: counted as dry.
  const DRY_S = 0.003;
  // Sound queued further ahead than this (after a stall) is dropped rather than heard late.
  const MAX_QUEUED_S = 0.4;
  let visibleSince = performance.now(), visibleTotal = 0, clockOffset = 0;
  // The page's own clock: seconds the page was visible.
  const pageClock = () => (visibleTotal + (document.hidden ? 0 : performance.now() - visibleSince)) / 1000 + clockOffset;
  // How long the audio context may take to run after the opening gesture.
  const AUDIO_START_MS = 2000;

  // The audio clock moves a device period at a time. Between its steps the page's clock runs
  // on from the latest step seen: its offset to the audio clock is the largest the steps
  // allow, never behind the audio clock nor two periods ahead, and it drifts back slowly so
  // that a later step can set it right. Stepping clocks would end a sleep timed to reach a
  // mark too early, and hand the picture several frames at once.
  const smooth = { offset: null, at: 0 };
  function smoothAudioClock(audioTime) {
    const now = performance.now() / 1000;
    let offset = smooth.offset === null ? audioTime - now : smooth.offset - 0.01 * (now - smooth.at);
    offset = Math.min(Math.max(offset, audioTime - now), audioTime + 2 * DEVICE_PERIOD_S - now);
    smooth.offset = offset;
    smooth.at = now;
    return now + offset;
  }

  // Opens the audio graph and waits, a short while at most, for the context to run. Returns
  // why there is no sound, or null when there is.
  async function openAudio() {
    const Context = window.AudioContext || window.webkitAudioContext;
    if (!Context) return 'this browser offers no Web Audio here';
    try {
      audio.context = new Context({ sampleRate: 30870, latencyHint: DEVICE_PERIOD_S });
    } catch (e) {
      audio.context = new Context();
    }
    const context = audio.context;
    const deadline = performance.now() + AUDIO_START_MS;
    // Asked once: some engines wait for a device a while before they run.
    context.resume().catch(() => {});
    audio.analyser = context.createAnalyser();
    audio.analyser.fftSize = 2048;
    audio.analyser.connect(context.destination);
    // Running, and its clock moving: a driver can leave a context that says it runs standing.
    const moving = () => context.state === 'running' && context.currentTime > 0;
    while (!moving() && performance.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
    if (!moving()) return 'the browser did not start its audio';
    audio.running = true;
    return null;
  }

  function closeAudio() {
    if (audio.context) audio.context.close().catch(() => {});
    audio.context = null;
    audio.running = false;
  }

  // Queues a batch of the chip's frames (interleaved 16-bit stereo) right after the last one.
  function playBatch(samples, frames, rate) {
    const context = audio.context;
    const buffer = context.createBuffer(2, frames, rate);
    const left = buffer.getChannelData(0), right = buffer.getChannelData(1);
    for (let i = 0; i < frames; ++i) {
      left[i] = samples[2 * i] / 32768;
      right[i] = samples[2 * i + 1] / 32768;
    }
    const now = context.currentTime;
    let when = audio.next;
    if (when < now + DRY_S) {
      if (when > 0) audio.underruns++;
      when = now + START_AHEAD_S;
    }
    const excess = when + buffer.duration - (now + MAX_QUEUED_S);
    if (excess >= buffer.duration) return;
    const offset = Math.max(0, excess);
    const source = context.createBufferSource();
    source.buffer = buffer;
    source.connect(audio.analyser);
    // Those played out are let go here, not by an event each.
    audio.sources = audio.sources.filter((s) => s.end > now);
    audio.sources.push({ source, end: when + buffer.duration - offset });
    source.start(when, offset);
    audio.next = when + buffer.duration - offset;
  }

  // Drops what is queued: the music starts again.
  function flushAudio() {
    for (const { source } of audio.sources) source.stop();
    audio.sources = [];
    audio.next = 0;
  }

  // Loudness of what the graph plays now (root mean square, 0 to 1).
  function outputLevel() {
    if (!audio.analyser || !audio.context || audio.context.state !== 'running') return 0;
    const data = new Float32Array(audio.analyser.fftSize);
    audio.analyser.getFloatTimeDomainData(data);
    let sum = 0;
    for (const v of data) sum += v * v;
    return Math.sqrt(sum / data.length);
  }

  function notice(text) {
    const line = document.createElement('div');
    line.textContent = text;
    messages.appendChild(line);
    messages.hidden = false;
  }

  function imageOf(pointer, width, height) {
    return new ImageData(new Uint8ClampedArray(Module.HEAPU8.buffer, pointer, width * height * 4).slice(), width, height);
  }

  // A picture on the screen ends the text screen, as a switch to graphics mode clears it.
  function show(image) {
    if (picture.width !== image.width || picture.height !== image.height) {
      picture.width = image.width;
      picture.height = image.height;
    }
    context.putImageData(image, 0, 0);
    paint();
    if (state === 'running' && !consoleText.hidden) { consoleText.hidden = true; consoleText.textContent = ''; }
  }

  // A new screen is drawn at the next animation frame, the newest of those made since: the
  // canvas is touched only when the picture changed, and never waits for its sound. (Nothing
  // here asks the audio context for its latency: Firefox can block on that while it starts.)
  let pending = null, frameAsked = false;
  function present(pointer, width, height) {
    api.presented++;
    pending = imageOf(pointer, width, height);
    if (!frameAsked) { frameAsked = true; requestAnimationFrame(showPending); }
  }
  function showPending() {
    frameAsked = false;
    if (pending) show(pending);
    pending = null;
  }

  // The emulation sleeps here between its runs; input wakes it at once.
  let wake = null;
  function wait(ms) {
    return new Promise((resolve) => {
      const timer = setTimeout(() => { wake = null; resolve(); }, ms);
      wake = () => { clearTimeout(timer); wake = null; resolve(); };
    });
  }

  const wanted = new Set((params.get('capture') || '').split(',').filter((s) => s !== ''));
  const api = {
    test, captures: {}, last: null, passes: 0, presented: 0, restarts: 0, starts: 0, finishedCode: null, silent: false,
    state: () => state, underruns: () => audio.underruns, outputLevel,
    canvasPixels: () => context.getImageData(0, 0, picture.width, picture.height).data,
    present,
    // One batch of the chip's sound each time the emulation sleeps.
    audio(pointer, frames, rate) {
      if (audio.running) playBatch(new Int16Array(Module.HEAPU8.buffer, pointer, frames * 2), frames, rate);
    },
    wait,
    // Seconds of real time the program may have used: the audio clock while it plays (it
    // stands while the tab is hidden), else the time the page was visible.
    clock() {
      if (audio.running) {
        const context = audio.context;
        if (context.state === 'running' || document.hidden) {
          audio.stoodSince = 0;
          return smoothAudioClock(context.currentTime);
        }
        // Stopped by the browser while shown (a device gone): after a while, go on silent
        // from where the audio clock stood.
        audio.stoodSince = audio.stoodSince || performance.now();
        if (performance.now() - audio.stoodSince < AUDIO_START_MS) return context.currentTime;
        const stood = context.currentTime;
        closeAudio();
        clockOffset = stood - pageClock();
        api.silent = true;
        notice('No sound: the browser stopped its audio. The invitation goes on silent.');
      }
      return pageClock();
    },
    nextEvent(out) {
      const e = events.shift();
      if (!e) return 0;
      for (let i = 0; i < EVENT_INTS; ++i) Module.HEAP32[(out >> 2) + i] = e[i] || 0;
      return e[0];
    },
    // The console is a text screen: black behind the text, whatever was shown before.
    console(text) {
      if (consoleText.hidden) {
        context.fillStyle = '#000';
        context.fillRect(0, 0, picture.width, picture.height);
        paint();
      }
      consoleText.textContent += text;
      consoleText.hidden = false;
    },
    notice,
    captured(pass, pointer, width, height) {
      const image = imageOf(pointer, width, height);
      if (wanted.has(String(pass))) api.captures[pass] = image.data;
      api.last = { pass, data: image.data };
      show(image);
    },
    restarted() {
      api.restarts++;
      pending = null;
      if (audio.running) flushAudio();
    },
    finished(code) {
      state = 'finished';
      if (pending) show(pending);
      pending = null;
      api.finishedCode = code;
      closeAudio();
      document.body.classList.add('finished');
      again.hidden = false;
    },
    pageShown, dropNotice, moduleChosen, moduleRefused, show,
  };
  window.meghivo = api;

  // ---- The page around the picture: scaling, text, keyboard reach, messages ----

  const NO_AUDIO = 'This browser offers no Web Audio here; the invitation runs without music.';
  const status = document.getElementById('status');
  const stage = document.getElementById('stage');
  const again = document.getElementById('again');
  const playing = document.getElementById('playing');
  const fullscreenButton = document.getElementById('fullscreen');
  const mirror = document.getElementById('mirror');
  const topics = document.getElementById('topics');
  status.textContent = 'Loading the invitation…';

  // Sharp bilinear: whole-pixel blocks first, so every row and column gets the same share,
  // then a smooth scale for the fraction left, drawn at the canvas's own device pixels.
  const display = canvas.getContext('2d', { alpha: false });
  const blocks = document.createElement('canvas');
  const blocksContext = blocks.getContext('2d', { alpha: false });
  // The canvas's size in device pixels follows its layout, measured when that changes: a
  // picture drawn asks nothing of the layout (but the first, drawn before any measure came).
  let sized = false;
  function resize(entries) {
    sized = true;
    const entry = entries && entries[entries.length - 1];
    const r = entry ? entry.contentRect : canvas.getBoundingClientRect();
    const ratio = window.devicePixelRatio || 1;
    const w = Math.max(1, Math.round(r.width * ratio)), h = Math.max(1, Math.round(r.height * ratio));
    if (canvas.width !== w || canvas.height !== h) { canvas.width = w; canvas.height = h; }
    paint();
  }
  function paint() {
    if (!sized) { resize(null); return; }
    const w = canvas.width, h = canvas.height;
    const bw = picture.width * Math.max(1, Math.floor(w / picture.width));
    const bh = picture.height * Math.max(1, Math.floor(h / picture.height));
    if (blocks.width !== bw || blocks.height !== bh) { blocks.width = bw; blocks.height = bh; }
    blocksContext.imageSmoothingEnabled = false;
    blocksContext.drawImage(picture, 0, 0, bw, bh);
    display.imageSmoothingEnabled = bw !== w || bh !== h;
    display.imageSmoothingQuality = 'low';
    display.drawImage(blocks, 0, 0, w, h);
  }
  new ResizeObserver(resize).observe(canvas);

  // The gadgets as the bar labels them, in its order, with a point inside each.
  const GADGETS = [
    { label: 'competitions', topic: 0, x: 127, y: 174 },
    { label: 'informations', topic: 2, x: 361, y: 174 },
    { label: 'program', topic: 4, x: 554, y: 174 },
    { label: 'when and where', topic: 1, x: 127, y: 191 },
    { label: 'rules', topic: 3, x: 361, y: 191 },
    { label: 'english/hungarian', topic: null, x: 554, y: 191 },
  ];
  let pointerAt = [440, 40];  // where the program starts its pointer
  window.addEventListener('mousemove', (e) => { if (state === 'running') pointerAt = logical(e.clientX, e.clientY); });
  // A button clicks its gadget as the mouse would, then puts the pointer back where it was.
  // Each step waits until the program has taken the one before and run passes with it: the
  // release after two, the way back after three more, when the button has been seen up twice.
  // Clicks queue behind each other: one started before the last one's way back would have its
  // press released, or its pointer moved back over the text, by the click before.
  let clicking = Promise.resolve();
  function clickGadget(g) {
    const after = (passes) => new Promise((done) => {
      let takenAt = null;
      const wait = () => {
        if (state !== 'running') return done();
        if (takenAt === null && events.length === 0) takenAt = api.passes;
        if (takenAt === null || api.passes < takenAt + passes) return setTimeout(wait, 10);
        done();
      };
      setTimeout(wait, 10);
    });
    clicking = clicking.then(async () => {
      if (state !== 'running') return;
      const back = pointerAt;
      events.push([MOVE, g.x, g.y, 1], [BUTTON, 0, 1]);
      await after(2);
      if (state !== 'running') return;
      events.push([BUTTON, 0, 0]);
      await after(3);
      if (state !== 'running') return;
      events.push([MOVE, back[0], back[1], 1]);
    });
  }
  const gadgetButtons = GADGETS.map((g) => {
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = g.label;
    button.addEventListener('click', () => clickGadget(g));
    topics.appendChild(button);
    return button;
  });

  // The page on show as text: a heading, the rest as it is laid out; the title's drawn logo
  // and the underlines of headings are pictures, not words.
  const DRAWN = /^[\s\u2500-\u257f\u2580-\u259f-]*$/;
  function pageShown(entry, text) {
    const lines = text.replace(/\r/g, '').split('\n');
    let heading = 'Bitfalva Party';
    if (lines.length > 1 && /^-+$/.test(lines[1])) heading = lines.splice(0, 2)[0];
    const body = lines.filter((line) => line.trim() === '' || !DRAWN.test(line)).join('\n').replace(/^\n+|\n+$/g, '');
    mirror.lang = entry < 5 ? 'hu' : 'en';
    mirror.querySelector('h2').textContent = heading;
    mirror.querySelector('pre').textContent = body;
    // The topic on show is the pressed one; the language switch is a plain button.
    gadgetButtons.forEach((button, i) => {
      if (GADGETS[i].topic !== null) button.setAttribute('aria-pressed', String(entry !== 10 && entry % 5 === GADGETS[i].topic));
    });
  }

  // A refused drop says why for a while, then leaves the picture clear again.
  function dropNotice(text) {
    const line = document.createElement('div');
    line.textContent = text;
    messages.appendChild(line);
    messages.hidden = false;
    setTimeout(() => {
      line.remove();
      if (!messages.firstChild) messages.hidden = true;
    }, 6000);
  }
  let chosenName = '';
  function moduleChosen(name, title) {
    chosenName = name;
    playing.textContent = title ? `Playing “${title}” (${name})` : `Playing ${name}`;
  }
  function moduleRefused(problem) {
    dropNotice(`${chosenName}: ${problem}; the invitation keeps its own music`);
    playing.textContent = '';
  }

  // Full screen takes the stage, not the canvas, so the picture keeps its 4:3 there too.
  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else if (stage.requestFullscreen) stage.requestFullscreen().catch(() => {});
  }
  fullscreenButton.addEventListener('click', toggleFullscreen);
  document.addEventListener('fullscreenchange', () => {
    fullscreenButton.setAttribute('aria-pressed', String(document.fullscreenElement === stage));
  });
  // Keys and clicks that belong to the page stay out of the program: Tab moves between the
  // buttons, Enter and Space press them, Alt+Enter switches full screen as in the window.
  const onPageControl = (e) => e.target instanceof Element && e.target.closest('button:not(#start)');
  const forPage = (e) => {
    if (e.type === 'keydown' && e.altKey && (e.code === 'Enter' || e.code === 'NumpadEnter')) {
      e.preventDefault();
      e.stopImmediatePropagation();
      if (!e.repeat) toggleFullscreen();
      return;
    }
    const pressKey = ['Enter', 'NumpadEnter', 'Space'].includes(e.code);
    if (e.code === 'Tab' || (onPageControl(e) && (pressKey || e.type.startsWith('mouse')))) e.stopImmediatePropagation();
  };
  ['keydown', 'keyup', 'mousedown', 'mouseup'].forEach((t) => window.addEventListener(t, forPage, true));

  // Once the program has ended, the page offers to run it again.
  again.addEventListener('click', () => {
    again.hidden = true;
    consoleText.hidden = true;
    consoleText.textContent = '';
    messages.replaceChildren();
    messages.hidden = true;
    document.body.classList.remove('finished');
    api.finishedCode = null;
    state = 'ready';
    start();
  });

  // ---- Input ----

  function logical(clientX, clientY) {
    const r = canvas.getBoundingClientRect();
    const x = Math.floor((clientX - r.left) * WIDTH / r.width);
    const y = Math.floor((clientY - r.top) * HEIGHT / r.height);
    return [Math.max(0, Math.min(WIDTH - 1, x)), Math.max(0, Math.min(HEIGHT - 1, y))];
  }

  // The pointer: where it is on the screen (clamped to it), and its vertical travel since
  // the last move with the picture's height, in thousandths of a CSS pixel. During a drag the
  // program counts the travel wherever the pointer is, so a drag leaving the screen, or the
  // window (the browser keeps sending a held button's moves), goes on as one inside.
  let lastY = null;
  function pointerMoved(clientX, clientY, sign) {
    if (state !== 'running') return;
    const [x, y] = logical(clientX, clientY);
    const travel = lastY === null ? 0 : (clientY - lastY) * sign;
    lastY = clientY;
    const height = canvas.getBoundingClientRect().height;
    queue([MOVE, x, y, Math.round(travel * 1000), Math.round(height * 1000)]);
  }
  window.addEventListener('mousemove', (e) => pointerMoved(e.clientX, e.clientY, 1));
  // Presses count on the screen only; a release anywhere, so a drag can end outside it.
  const BUTTON_BIT = { 0: 0, 2: 1, 1: 2 };
  canvas.addEventListener('mousedown', (e) => {
    if (state !== 'running' || !(e.button in BUTTON_BIT)) return;
    e.preventDefault();
    pointerMoved(e.clientX, e.clientY, 1);
    queue([BUTTON, BUTTON_BIT[e.button], 1, 0]);
  });
  window.addEventListener('mouseup', (e) => {
    if (state !== 'running' || !(e.button in BUTTON_BIT)) return;
    queue([BUTTON, BUTTON_BIT[e.button], 0, 0]);
  });
  window.addEventListener('contextmenu', (e) => { if (e.target === canvas) e.preventDefault(); });

  // One notch a line, or a hundred pixels of a smooth wheel or touchpad (the program adds
  // them up); a page counts as a line.
  canvas.addEventListener('wheel', (e) => {
    if (state !== 'running') return;
    e.preventDefault();
    if (e.deltaY === 0) return;
    queue([WHEEL, Math.round(e.deltaY * 1000), e.deltaMode === 0 ? 0 : 1]);
  }, { passive: false });

  function onKey(e, down) {
    if (state !== 'running' || e.repeat) return;
    const code = SCAN[e.code];
    if (code === undefined) return;
    if (!e.ctrlKey && !e.metaKey) e.preventDefault();
    if (code & E0) queue([KEY, 0xe0]);
    queue([KEY, down ? code & 0x7f : (code & 0x7f) | 0x80]);
  }
  window.addEventListener('keydown', (e) => onKey(e, true));
  window.addEventListener('keyup', (e) => onKey(e, false));

  // A finger drags the text with it (its travel counts the other way round); a tap is a left
  // click where it lands, and answers the no-card notice, as a touch screen has no keys.
  canvas.addEventListener('touchstart', (e) => {
    if (state !== 'running' || e.touches.length !== 1) return;
    e.preventDefault();
    const t = e.touches[0];
    lastY = null;
    pointerMoved(t.clientX, t.clientY, -1);
    queue([BUTTON, 0, 1, 1]);
  }, { passive: false });
  canvas.addEventListener('touchmove', (e) => {
    if (state !== 'running' || e.touches.length !== 1) return;
    e.preventDefault();
    const t = e.touches[0];
    pointerMoved(t.clientX, t.clientY, -1);
  }, { passive: false });
  canvas.addEventListener('touchend', (e) => {
    if (state !== 'running') return;
    e.preventDefault();
    lastY = null;
    queue([BUTTON, 0, 0, 1]);
  }, { passive: false });

  // A module dropped on the page plays instead of ours; the program checks it.
  window.addEventListener('dragover', (e) => e.preventDefault());
  window.addEventListener('drop', async (e) => {
    e.preventDefault();
    const file = e.dataTransfer && e.dataTransfer.files[0];
    if (!file || !Module.FS) return;
    // Only a file the loader could read whole is read at all.
    const largest = Module._web_largest_module_bytes();
    if (file.size > largest) {
      const mb = (bytes) => (bytes / 1048576).toFixed(1) + ' MiB';
      dropNotice(`${file.name}: ${mb(file.size)}, larger than any module (${mb(largest)} at most); ` +
        'the invitation keeps its own music');
      return;
    }
    const bytes = new Uint8Array(await file.arrayBuffer());
    // Under its own name, alone in its folder, so the program can name it.
    const folder = '/dropped';
    try { Module.FS.mkdir(folder); } catch (e) { /* there already */ }
    for (const old of Module.FS.readdir(folder)) if (old !== '.' && old !== '..') Module.FS.unlink(`${folder}/${old}`);
    Module.FS.writeFile(`${folder}/${file.name.replace(/[\/\0]/g, '_') || 'module'}`, bytes);
    queue([MODULE_DROPPED]);
  });

  // Hidden: the audio clock stops, and with it the program; shown again, both go on.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden) {
      visibleTotal += performance.now() - visibleSince;
      if (audio.context && audio.context.state === 'running') audio.context.suspend();
    } else {
      visibleSince = performance.now();
      if (audio.context && audio.context.state === 'suspended') audio.context.resume();
    }
  });

  // ---- Start ----

  function args(silent) {
    const list = [];
    if (test) list.push('--test');
    if (params.has('no-sound')) list.push('--no-sound');
    if (silent) list.push('--silent');
    if (params.has('no-mouse')) list.push('--no-mouse');
    if (params.has('script')) list.push('--script=' + params.get('script'));
    if (params.has('capture')) list.push('--capture=' + params.get('capture'));
    return list;
  }

  async function start() {
    if (state !== 'ready') return;
    state = 'starting';
    let silent = false;
    if (!noSound) {
      // No sound is no reason to stop: the program then runs on the page's clock, as on a PC
      // without the card.
      const why = await openAudio().catch((e) => e.message || String(e));
      if (why) {
        closeAudio();
        silent = true;
        api.silent = true;
        notice(`No sound: ${why}. The invitation runs silent, as on a PC without a sound card.`);
      }
    }
    state = 'running';
    api.starts++;
    api.passes = 0;
    api.presented = 0;  // counts the program's own screens
    startScreen.hidden = true;
    status.textContent = '';
    topics.hidden = false;
    document.body.classList.add('running');
    Module.callMain(args(silent));
  }

  // Mostly index.html opened from disk, where the browser refuses to read meghivo.wasm beside it.
  let loadFailed = false;
  function cannotLoad(what) {
    if (loadFailed) return;
    loadFailed = true;
    // In place of the loading line, which would wait for ever.
    const split = !!document.querySelector('script[src$="meghivo.js"]');
    status.textContent = location.protocol === 'file:' && split
      ? 'The browser does not let this page load meghivo.wasm from disk. Open meghivo.html, the single file beside it, instead, or serve this folder (make serve) and open it from there.'
      : `The invitation could not load: ${what}`;
  }
  // The program's own loader leaves a refused fetch unreported: ask for the file once ourselves.
  if (location.protocol === 'file:') {
    document.addEventListener('DOMContentLoaded', () => {
      if (!document.querySelector('script[src$="meghivo.js"]')) return;  // the single file
      fetch(new URL('meghivo.wasm', location.href)).then((r) => r.ok || Promise.reject(new Error(r.statusText)))
        .catch((e) => { if (state === 'loading') cannotLoad(e.message); });
    });
  }

  window.Module = {
    noInitialRun: true,
    print: (text) => console.log(text),
    printErr: (text) => console.warn(text),
    onRuntimeInitialized() {
      state = 'ready';
      status.textContent = window.AudioContext || window.webkitAudioContext || noSound ? '' : NO_AUDIO;
      if (test) { start(); return; }
      Module._web_draw_start_screen();
      startScreen.hidden = false;
      // The opening click or key belongs to the page: it does not reach the program.
      const once = (e) => {
        if (e.type === 'keydown' && (e.ctrlKey || e.metaKey || e.altKey)) return;
        e.preventDefault();
        e.stopImmediatePropagation();
        ['mousedown', 'keydown'].forEach((t) => window.removeEventListener(t, once, true));
        start();
      };
      ['mousedown', 'keydown'].forEach((t) => window.addEventListener(t, once, true));
    },
    onAbort: (what) => {
      if (typeof WebAssembly !== 'object') return;  // the line below says so
      if (state === 'loading') cannotLoad(what);
      else status.textContent = 'The invitation could not start: ' + what;
    },
    meghivo: api,
  };
  if (typeof WebAssembly !== 'object') {
    status.textContent = 'This browser cannot run WebAssembly, which the invitation needs.';
  }
})();
