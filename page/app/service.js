// Client of the online detection service: one image (or the address of one public
// image) in, a score, the likely generators, an optional face-swap score and the
// operations charged out. Spaces the calls, bounds each attempt in time, retries
// what is worth retrying, and turns every failure into an ApiError with the French
// text to show. Also shrinks uploads to what the service accepts.
import { sleep, abortErr, MAX_UPLOAD, MIN_GAP } from '../base/util.js';
import { IS_LOCAL } from '../base/dom.js';
import { addOps } from '../base/ops.js';
import { state } from '../base/state.js';
import { newCanvas, jpegOf, dropCanvas } from '../base/canvas.js';

// Where the page sends its checks when opened from disk (no relay to go through).
export const API_BASE = 'https://api.sightengine.com';
const CHECK_PATH = '/1.0/check.json';
const RELAY_PATH = '/api/check';

const ATTEMPT_TIMEOUT_MS = 90000;
const RETRY_WAITS_MS = [2500, 5000]; // before the second and third attempt
const MAX_SIDE_PX = 4096;
const SHRINK = 0.75;
const SHRINK_TRIES = 6;
const JPEG_QUALITY = 0.92;

const TEXT = {
  timeout: "Le service n'a pas répondu à temps.",
  networkLocal: "Connexion impossible au service d'analyse. Vérifie ta connexion internet.",
  networkDirect:
    "Le navigateur n'a pas pu joindre le service (connexion ou blocage). Utilise le programme Quorvane.exe, qui n'a pas cette limite.",
  noScore: 'Réponse inattendue du service (score IA absent).',
  credentials: "Clés Sightengine incorrectes. Vérifie l'identifiant et le secret dans Réglages.",
  quota:
    "Quota Sightengine atteint. L'offre gratuite autorise 500 opérations par jour et 2 000 par mois (d'après leur site). Réessaie demain ou change d'offre.",
  plan: "Ton offre Sightengine n'inclut pas cette fonction.",
  media: "Le service n'a pas pu lire ce fichier (format non pris en charge ou fichier abîmé).",
  rate: 'Le service demande de ralentir (trop de requêtes). Réessaie dans un instant.',
  server: (status) => `Le service Sightengine rencontre un problème (code ${status}). Réessaie plus tard.`,
  other: (status) => `Réponse inattendue du service (code ${status}).`,
  unreadableTooBig: 'Cette image dépasse 12 Mo et le navigateur ne sait pas la lire pour la réduire.',
  cannotShrink: 'Impossible de réduire cette image sous 12 Mo.',
  noteReduced: "Image réduite avant l'envoi : le service accepte 12 Mo au maximum.",
  noteConverted: "Image convertie en JPEG avant l'envoi (format non pris en charge directement).",
};

export class ApiError extends Error {
  constructor({ kind, fatal, text }) {
    super(text);
    this.name = 'ApiError';
    this.kind = kind;
    this.fatal = !!fatal;
  }
}

// Start time (ms) of the last call, shared by every caller for the page's life.
export let lastCall = 0;

export async function throttle(signal) {
  if (signal?.aborted) throw abortErr(); // a stopped run does not claim the next slot
  // Capped at one gap so that a wall clock set backwards cannot stall every call.
  const wait = Math.min(MIN_GAP, lastCall + MIN_GAP - Date.now());
  if (wait > 0) await sleep(wait, signal);
  lastCall = Date.now();
}

export async function callOnce(media, name, models, opts, signal) {
  const form = new FormData();
  form.append('models', models);
  form.append('api_user', String(opts?.user ?? '').trim());
  form.append('api_secret', String(opts?.secret ?? '').trim());
  if (typeof media === 'string') form.append('url', media);
  else form.append('media', media, name);
  const endpoint = IS_LOCAL ? RELAY_PATH : API_BASE + CHECK_PATH;

  for (let attempt = 0; ; attempt++) {
    await throttle(signal);
    const out = await attemptOnce(endpoint, form, signal);
    if (signal?.aborted) throw abortErr();
    if (out.failed) {
      if (out.timedOut) throw new ApiError({ kind: 'timeout', fatal: false, text: TEXT.timeout });
      throw new ApiError({ kind: 'network', fatal: true, text: IS_LOCAL ? TEXT.networkLocal : TEXT.networkDirect });
    }
    const body = out.body && typeof out.body === 'object' ? out.body : null;
    if (out.status >= 200 && out.status <= 299 && body && body.status !== 'failure') return answerOf(body);
    const err = body?.error && typeof body.error === 'object' ? body.error : {};
    const mapped = friendlyApiError(err.type, err.code, err.message, out.status);
    if ((mapped.kind === 'rate' || mapped.kind === 'server') && attempt < RETRY_WAITS_MS.length) {
      await sleep(RETRY_WAITS_MS[attempt], signal);
      continue;
    }
    throw new ApiError(mapped);
  }
}

// One POST under its own stop control: the caller's signal or the time-out ends it.
async function attemptOnce(endpoint, form, signal) {
  const stop = new AbortController();
  let timedOut = false;
  const onStop = () => stop.abort();
  if (signal?.aborted) stop.abort();
  else signal?.addEventListener('abort', onStop, { once: true });
  const timer = setTimeout(() => {
    timedOut = true;
    stop.abort();
  }, ATTEMPT_TIMEOUT_MS);
  try {
    let res;
    try {
      res = await fetch(endpoint, { method: 'POST', body: form, signal: stop.signal });
    } catch {
      return { failed: true, timedOut };
    }
    let body = null;
    try {
      body = JSON.parse(await res.text());
    } catch {
      // Not JSON, or the body broke off: counts as no body, unless time ran out meanwhile.
      if (timedOut) return { failed: true, timedOut };
    }
    return { failed: false, status: res.status, body };
  } finally {
    clearTimeout(timer);
    signal?.removeEventListener('abort', onStop);
  }
}

function answerOf(body) {
  const type = body.type && typeof body.type === 'object' ? body.type : {};
  if (typeof type.ai_generated !== 'number') throw new ApiError({ kind: 'other', fatal: false, text: TEXT.noScore });
  const charged = body.request?.operations;
  const ops = typeof charged === 'number' && Number.isFinite(charged) ? Math.round(charged) : 0;
  addOps(ops);
  const gens = type.ai_generators;
  return {
    score: type.ai_generated,
    generators: gens && typeof gens === 'object' && !Array.isArray(gens) ? gens : null,
    deepfake: typeof type.deepfake === 'number' ? type.deepfake : null,
    ops,
  };
}

// Asks for face-swap detection when wanted, and drops it for good (until the setting
// changes) when the user's plan refuses it.
export async function callApi(media, name, opts, signal) {
  const withDeepfake = !!opts?.deepfake && !state.dfOff;
  try {
    return await callOnce(media, name, withDeepfake ? 'genai,deepfake' : 'genai', opts, signal);
  } catch (e) {
    if (!withDeepfake || !(e instanceof ApiError) || e.kind !== 'plan') throw e;
    state.dfOff = true;
    const answer = await callOnce(media, name, 'genai', opts, signal);
    answer.dfFallback = true;
    return answer;
  }
}

// First matching row wins; the code is accepted for the record and not used.
export function friendlyApiError(type, code, message, status) {
  const msg = typeof message === 'string' ? message : message == null ? '' : String(message);
  const low = msg.toLowerCase();
  const row = (kind, fatal, text) => ({ kind, fatal, text });
  if (
    type === 'credentials_error' ||
    low.includes('incorrect api user') ||
    low.includes('api secret') ||
    status === 401
  ) {
    return row('credentials', true, TEXT.credentials);
  }
  if (type === 'usage_limit') return row('quota', true, TEXT.quota);
  if (type === 'plan_error') return row('plan', false, TEXT.plan);
  if (type === 'media_error') return row('media', false, TEXT.media);
  if (status === 429) return row('rate', false, TEXT.rate);
  if (status === 502 && msg.trim()) return row('network', true, msg);
  if (status >= 500) return row('server', false, TEXT.server(status));
  return row('other', false, msg.trim() ? msg : TEXT.other(status));
}

export function uploadPlan(size, type, limit) {
  return size <= limit && (type === 'image/jpeg' || type === 'image/png') ? 'asis' : 'convert';
}

export function scaleTo(w, h, side) {
  const longest = Math.max(w, h);
  const k = longest > 0 ? Math.min(1, side / longest) : 1;
  return { w: Math.max(1, Math.round(w * k)), h: Math.max(1, Math.round(h * k)) };
}

// The file as it is when the service takes it; otherwise a JPEG on white, shrunk
// until it fits. `pic` is the decoded picture (image, bitmap, canvas) or null.
export async function prepareUpload(file, pic) {
  const asIs = { blob: file, name: file.name || 'image', converted: false };
  if (uploadPlan(file.size, file.type, MAX_UPLOAD) === 'asis') return asIs;
  if (!pic) {
    if (file.size <= MAX_UPLOAD) return asIs;
    throw new ApiError({ kind: 'media', fatal: false, text: TEXT.unreadableTooBig });
  }
  const pw = pic.naturalWidth || pic.videoWidth || pic.width;
  const ph = pic.naturalHeight || pic.videoHeight || pic.height;
  let side = Math.min(MAX_SIDE_PX, Math.max(pw, ph));
  for (let i = 0; i < SHRINK_TRIES; i++) {
    const blob = await jpegOnWhite(pic, scaleTo(pw, ph, side));
    if (blob && blob.size <= MAX_UPLOAD) {
      const note = file.size > MAX_UPLOAD ? TEXT.noteReduced : TEXT.noteConverted;
      return { blob, name: 'image.jpg', converted: true, note };
    }
    side = Math.round(side * SHRINK);
  }
  throw new ApiError({ kind: 'media', fatal: false, text: TEXT.cannotShrink });
}

// Transparent areas become white rather than the encoder's black. Null when the
// browser cannot paint or encode the picture at this size.
async function jpegOnWhite(pic, { w, h }) {
  let canvas = null;
  try {
    canvas = newCanvas(w, h);
    const ctx = canvas.getContext('2d');
    ctx.fillStyle = '#fff';
    ctx.fillRect(0, 0, w, h);
    ctx.drawImage(pic, 0, 0, w, h);
    return await jpegOf(canvas, JPEG_QUALITY);
  } catch {
    return null;
  } finally {
    dropCanvas(canvas); // at once: a 4096 px canvas holds 64 MiB
  }
}
