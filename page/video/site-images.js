// The still images a video site publishes: each candidate address fetched under
// its own time-out, the first usable picture kept, its black bars cropped and its
// 8 × 8 look taken, so that repeats can be dropped before they are sent.
import { abortErr } from '../base/util.js';
import { workCanvas, grayOf, jpegOf, dropCanvas, contentBox } from '../base/canvas.js';
import { safeBlob } from '../base/types.js';
import { drop, landedInside } from './download.js';
import { isPublicAddress } from './local-address.js';

const MIN_W = 200; // smaller pictures are placeholders, not published images
const MIN_H = 150;
// A picture that has not come in this time counts as blocked: it is then sent to
// the service by its address, as for one the browser may not read.
const IMAGE_TIMEOUT_MS = 20000;

// One GET under its own control: the caller's stop or the time-out ends it.
async function fetchBlob(src, stop) {
  const ctl = new AbortController();
  const onStop = () => ctl.abort();
  stop?.addEventListener('abort', onStop, { once: true });
  const timer = setTimeout(() => ctl.abort(), IMAGE_TIMEOUT_MS);
  try {
    if (!isPublicAddress(src)) return { status: 'missing' };
    const res = await fetch(src, { credentials: 'omit', referrerPolicy: 'no-referrer', signal: ctl.signal });
    if (!res.ok || landedInside(res)) {
      drop(res.body);
      return { status: 'missing' };
    }
    // The site's declared type is not kept: the bytes get a type of the page's list.
    return { status: 'ok', blob: safeBlob(await res.blob(), '') };
  } catch (e) {
    if (stop?.aborted) throw abortErr();
    return { status: 'blocked', error: e };
  } finally {
    clearTimeout(timer);
    stop?.removeEventListener('abort', onStop);
  }
}

// The first candidate that gives a usable picture: { blob, bmp, src }; else
// { missing: true }, or {} when a candidate was blocked on the way.
export async function fetchImage(srcs, stop) {
  let blocked = false;
  for (const src of srcs || []) {
    if (stop?.aborted) throw abortErr();
    const got = await fetchBlob(src, stop);
    if (got.status === 'blocked') blocked = true;
    if (got.status !== 'ok') continue;
    let bmp;
    try {
      bmp = await createImageBitmap(got.blob);
    } catch {
      continue; // not a picture (an error page with a success status): next candidate
    }
    if (bmp.width >= MIN_W && bmp.height >= MIN_H) return { blob: got.blob, bmp, src };
    bmp.close();
  }
  return blocked ? {} : { missing: true };
}

const ANALYSIS_W = 160;
const LOOK_SIDE = 8;
const CROP_QUALITY = 0.95;

// The picture without black bars, its look and its size; the bitmap is released.
export async function prepareImage(bmp, blob) {
  try {
    const W = bmp.width;
    const H = bmp.height;
    const n = Math.min(ANALYSIS_W, W);
    const m = Math.max(1, Math.round((H * n) / W));
    const box = contentBox(grayOf(bmp, [0, 0, W, H], n, m), n, m);
    const rect = [Math.round(box.x * W), Math.round(box.y * H), Math.round(box.w * W), Math.round(box.h * H)];
    const look = Array.from(grayOf(bmp, rect, LOOK_SIDE, LOOK_SIDE));
    if (box.x === 0 && box.y === 0 && box.w === 1 && box.h === 1) return { blob, look, w: W, h: H };
    const [x, y, w, h] = rect;
    const c = workCanvas(w, h);
    let crop = null;
    try {
      c.getContext('2d').drawImage(bmp, x, y, w, h, 0, 0, w, h);
      crop = await jpegOf(c, CROP_QUALITY); // null: the uncropped picture is still worth sending
    } finally {
      dropCanvas(c);
    }
    return { blob: crop || blob, look, w, h };
  } finally {
    bmp.close();
  }
}
