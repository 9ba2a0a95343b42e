// File names, media types and sizes as the page shows and sorts them. Pure: no
// document or window access.
import { isActiveType, kindOfType, typeOfName } from './types.js';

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

// "image", "video" or null, from the types the page analyses (types.js). A listed
// MIME type wins; many systems give none for HEIC or MKV, so the extension decides
// then. A type that can carry script (SVG, HTML…) is refused whatever the name.
export function kindOf(file) {
  if (isActiveType(file?.type)) return null;
  return kindOfType(file?.type) ?? kindOfType(typeOfName(file?.name));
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
