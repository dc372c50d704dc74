// A PulseAudio server of our own with one null sink, for browsers that need an audio device to
// run an AudioContext at all (headless Firefox keeps it suspended without one). The sound goes
// nowhere; the page's own analyser still hears it.
//
//   const sink = await startNullSink();  // { server: 'unix:/tmp/.../socket', stop() }
//   ... launch the browser with PULSE_SERVER=sink.server in its environment ...
//   await sink.stop();
'use strict';
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

async function startNullSink() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'meghivo-pulse-'));
  const socket = path.join(dir, 'socket');
  const home = path.join(dir, 'home');
  fs.mkdirSync(home);
  // A HOME and runtime folder of its own: no user's daemon, cookie or configuration is touched.
  const env = { ...process.env, HOME: home, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: path.join(home, '.config') };
  const child = spawn('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
    '--disable-shm=yes', '--load=module-null-sink sink_name=nowhere',
    `--load=module-native-protocol-unix socket=${socket} auth-anonymous=1`], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let log = '';
  child.stderr.on('data', (d) => { log += d; });
  const exited = new Promise((resolve) => child.on('exit', resolve));
  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      await exited;
    }
    fs.rmSync(dir, { recursive: true, force: true });
  };
  child.on('error', (e) => { log += e.message; });
  for (let i = 0; i < 100 && !fs.existsSync(socket); ++i) {
    if (child.exitCode !== null) break;
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
  if (!fs.existsSync(socket)) {
    await stop();
    throw new Error(`PulseAudio did not start: ${log.trim().split('\n').pop() || 'no socket'}`);
  }
  return { server: `unix:${socket}`, stop };
}

module.exports = { startNullSink };
