// File names, media types and sizes as the page shows and sorts them. Pure: no
// document or window access.

const MIB = 1048576;

// "12,5 Mo" from one mebibyte, else whole kibibytes, at least "1 Ko".
export function fmtSize(n) {
  if (n >= MIB) return (n / MIB).toFixed(1).replace('.', ',') + ' Mo';
  return Math.max(1, Math.round(n / 1024)) + ' Ko';
}

// The size line of an item; a link names its site (siteNames maps site keys to names).
export function sizeText(item, siteNames = {}) {
  if (item.kind === 'link') {
    const site = siteNames[item.link?.site] ?? '';
    return item.size > 0 ? (site ? `${site}, ${fmtSize(item.size)}` : fmtSize(item.size)) : site;
  }
  return fmtSize(item.size);
}

const VIDEO_EXT = new Set(['mp4', 'm4v', 'mov', 'webm', 'mkv', 'avi', 'ogv']);
const IMAGE_EXT = new Set(['jpg', 'jpeg', 'png', 'webp', 'gif', 'bmp', 'avif', 'heic', 'heif']);

// "image", "video" or null. The MIME type wins; many systems give none for HEIC
// or MKV, so the extension decides then.
export function kindOf(file) {
  const type = String(file?.type || '');
  if (type.startsWith('video/')) return 'video';
  if (type.startsWith('image/')) return 'image';
  const name = String(file?.name || '');
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = name.slice(dot + 1).toLowerCase();
  if (VIDEO_EXT.has(ext)) return 'video';
  if (IMAGE_EXT.has(ext)) return 'image';
  return null;
}

// HEIC/HEIF by media type or name, before a byte is read (the bytes decide later).
export function looksHeif(file) {
  const type = String((file && file.type) || '').toLowerCase();
  return (
    type.startsWith('image/heic') ||
    type.startsWith('image/heif') ||
    /\.hei[cf]$/i.test(String((file && file.name) || ''))
  );
}

const two = (n) => String(n).padStart(2, '0');

// The UTC calendar day of a time stamp, as 05/03/2024 ("" for no valid time).
export function fmtDay(ms) {
  const d = new Date(ms);
  if (ms === null || ms === undefined || !Number.isFinite(d.getTime())) return '';
  return `${two(d.getUTCDate())}/${two(d.getUTCMonth() + 1)}/${d.getUTCFullYear()}`;
}
