// The HEIF decoder's download address answered locally from the pinned package, so
// tests never reach the internet: serveDecoder(page or context) -> state, where
// state.mode ("ok", "tampered", "blocked", "offline") can change during a test and
// state.requests counts the requests.
import { readFile } from 'node:fs/promises';
import { createRequire } from 'node:module';
import { HEIF_LIB } from '../../page/evidence/heif.js';

const require = createRequire(import.meta.url);
const LIB = await readFile(require.resolve('libheif-js/libheif-wasm/libheif-bundle.js'));

export function serveDecoder(target) {
  const state = { mode: 'ok', requests: 0 };
  const cors = { 'access-control-allow-origin': '*' };
  const answers = {
    ok: (route) => route.fulfill({ body: LIB, contentType: 'text/javascript', headers: cors }),
    tampered: (route) => {
      const body = Buffer.from(LIB);
      body[body.length >> 1] ^= 1;
      return route.fulfill({ body, contentType: 'text/javascript', headers: cors });
    },
    blocked: (route) => route.fulfill({ status: 403, body: 'Forbidden', contentType: 'text/plain', headers: cors }),
    offline: (route) => route.abort('internetdisconnected'),
  };
  return target
    .route(HEIF_LIB.url, (route) => {
      state.requests++;
      return answers[state.mode](route);
    })
    .then(() => state);
}
