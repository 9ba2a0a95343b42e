// Settings restored from and saved to local storage, the service options of a
// run, the daily operations counter and the key test.
import { $ } from '../base/dom.js';
import { store, saveSecret, loadSecret } from '../base/store.js';
import { state, busy } from '../base/state.js';
import { callOnce } from './service.js';
import { renderOps } from '../base/ops.js';
import { newCanvas, jpegOf } from '../base/canvas.js';

export { dayKey, opsToday, addOps, renderOps } from '../base/ops.js';

const NEED_KEYS = "Saisis d'abord ton identifiant et ton secret.";
const WAIT_RUN = "Attends la fin de l'analyse en cours.";
const CHECKING = 'Vérification en cours…';
const CHECK_FAILED = 'La vérification a échoué.';

export function wireSettings() {
  const user = $('apiUser');
  const secret = $('apiSecret');
  const frames = $('frames');
  const deepfake = $('deepfake');

  const storedUser = store.get('apiUser', '');
  if (storedUser) user.value = storedUser;
  user.addEventListener('input', () => store.set('apiUser', user.value));

  let typed = false;
  secret.addEventListener('input', () => {
    typed = true;
    saveSecret(secret.value);
  });
  // Opening the sealed value is asynchronous: never overwrite what the user typed meanwhile.
  loadSecret().then((clear) => {
    if (clear && !typed) secret.value = clear;
  });

  const storedFrames = store.get('frames', '');
  if (storedFrames) frames.value = storedFrames; // an unknown value leaves no option chosen
  frames.addEventListener('input', () => store.set('frames', frames.value));

  deepfake.checked = store.get('deepfake', '0') === '1';
  deepfake.addEventListener('change', () => {
    store.set('deepfake', deepfake.checked ? '1' : '0');
    state.dfOff = false;
  });

  renderOps();
}

export function readOpts() {
  const user = $('apiUser').value.trim();
  const secret = $('apiSecret').value.trim();
  const frames = parseInt($('frames').value, 10);
  return {
    user,
    secret,
    useApi: !!user && !!secret,
    frames: Number.isNaN(frames) ? 8 : frames,
    deepfake: $('deepfake').checked,
  };
}

// ---- key test
function keyMessage(text, tone) {
  const el = $('keyResult');
  el.textContent = text;
  el.className = tone ? `key-result ${tone}` : 'key-result';
}

// A 512 × 512 gradient picture: harmless content that every plan accepts.
function controlPicture() {
  const canvas = newCanvas(512, 512);
  const g = canvas.getContext('2d');
  const grad = g.createLinearGradient(0, 0, 512, 512);
  grad.addColorStop(0, '#c9b59a');
  grad.addColorStop(1, '#4d6a8f');
  g.fillStyle = grad;
  g.fillRect(0, 0, 512, 512);
  return jpegOf(canvas, 0.9); // null when encoding failed
}

export async function testKeys() {
  const opts = readOpts();
  if (!opts.useApi) return keyMessage(NEED_KEYS, 'bad');
  if (busy) return keyMessage(WAIT_RUN, null);
  const button = $('keyTest');
  button.disabled = true;
  keyMessage(CHECKING, null);
  try {
    const picture = await controlPicture();
    if (!picture) return keyMessage(CHECK_FAILED, 'bad');
    const answer = await callOnce(picture, 'controle.jpg', 'genai', opts, new AbortController().signal);
    const n = answer?.ops;
    const used = n > 0 ? ` (${n} opération${n > 1 ? 's' : ''} utilisée${n > 1 ? 's' : ''})` : '';
    keyMessage(`Clés valides : le service répond${used}.`, 'ok');
  } catch (e) {
    const msg = e?.message ? String(e.message).replace(' dans Réglages.', '.') : CHECK_FAILED;
    keyMessage(msg, 'bad');
  } finally {
    button.disabled = false;
  }
}
