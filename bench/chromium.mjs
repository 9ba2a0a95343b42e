// Headless Debian chromium as every benchmark starts it: with the tests' flags
// (no GPU, as on this machine kind; nothing in the background adding work).
import { chromium } from 'playwright-core';
import { CHROMIUM_ARGS } from '../tests/support/browser.mjs';

// The script may call gc() between runs.
export const EXPOSE_GC = '--js-flags=--expose-gc';

export const launchChromium = (...extraArgs) =>
  chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: [...CHROMIUM_ARGS, ...extraArgs] });
