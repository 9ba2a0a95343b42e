// Headless Debian chromium as every benchmark starts it: no GPU (as on this
// machine kind), nothing in the background that would add its own work.
import { chromium } from 'playwright-core';

const ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--no-first-run',
];

// The script may call gc() between runs.
export const EXPOSE_GC = '--js-flags=--expose-gc';

export const launchChromium = (...extraArgs) =>
  chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: [...ARGS, ...extraArgs] });
