// Debian's chromium as the browser tests drive it: headless, as root, with a fresh profile of
// its own each time (playwright's), nothing reaching for the network, colours as in the PNGs,
// and sound allowed to start without a gesture.
'use strict';
const { chromium } = require('playwright-core');

function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
      '--disable-sync', '--no-first-run', '--force-color-profile=srgb', '--autoplay-policy=no-user-gesture-required'],
  });
}

module.exports = { launchChromium };
