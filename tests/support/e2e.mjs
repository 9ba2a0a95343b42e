// The usual set-up of an end-to-end test file: the stand-in detection service, the
// real launcher relaying to it, and, when the file ends, the browser, the launcher
// and the service closed in that order. Call at the top level of a test file:
//   const env = useLauncher({ user: 'user', secret: 'secret' });
//   ... openPage({ url: env.app.url }) ... env.svc.received ...
import { before, after } from 'node:test';
import { startLauncher } from './launcher.mjs';
import { startStandin } from './standin.mjs';
import { closeBrowser } from './browser.mjs';

export function useLauncher(standinOptions) {
  const env = { svc: null, app: null };
  before(async () => {
    env.svc = await startStandin(standinOptions);
    env.app = await startLauncher({ env: { QUORVANE_UPSTREAM: env.svc.url } });
  });
  after(async () => {
    await closeBrowser();
    await env.app?.stop();
    await env.svc?.close();
  });
  return env;
}
