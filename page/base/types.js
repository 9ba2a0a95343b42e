// The media types the page analyses, and the only types its Blobs and object
// addresses ever carry. An object address lives in the page's own origin: opened
// in a new tab, a Blob typed as SVG or HTML would run its script there, next to
// the user's keys and history. So a type from outside (a dropped file, a link's
// Content-Type, the type a file's credentials declare for a thumbnail) is never
// copied: it is looked up here, and anything not listed becomes
// application/octet-stream, which a browser tab downloads instead of showing.
// Pure apart from `objectUrl`, which only runs when called.

// Extension → type, for the raster pictures and the videos the page reads.
export const IMAGE_TYPES = Object.freeze({
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  webp: 'image/webp',
  gif: 'image/gif',
  bmp: 'image/bmp',
  avif: 'image/avif',
  heic: 'image/heic',
  heif: 'image/heif',
});
export const VIDEO_TYPES = Object.freeze({
  mp4: 'video/mp4',
  m4v: 'video/x-m4v',
  mov: 'video/quicktime',
  webm: 'video/webm',
  mkv: 'video/x-matroska',
  avi: 'video/x-msvideo',
  ogv: 'video/ogg',
});
export const OPAQUE_TYPE = 'application/octet-stream';

const LISTED = new Map();
for (const [table, kind] of [
  [IMAGE_TYPES, 'image'],
  [VIDEO_TYPES, 'video'],
]) {
  for (const type of Object.values(table)) LISTED.set(type, kind);
}

// Types that can carry script or markup: refused whatever the file's name says
// (a "holiday.jpg" answered as image/svg+xml is an SVG).
const ACTIVE_TYPE_RE = /svg|html|xml|javascript|ecmascript|pdf|^text\//;

// "type/subtype" in lower case, without parameters.
export const bareType = (type) =>
  String(type ?? '')
    .split(';')[0]
    .trim()
    .toLowerCase();

export const isActiveType = (type) => ACTIVE_TYPE_RE.test(bareType(type));

// The listed type equal to this one (the list's own string), or ''.
export function listedType(type) {
  const bare = bareType(type);
  for (const t of LISTED.keys()) if (t === bare) return t;
  return '';
}

// "image", "video" or null for a listed type.
export const kindOfType = (type) => LISTED.get(listedType(type)) ?? null;

// The listed type of a file name's extension, or ''.
export function typeOfName(name) {
  const m = /\.([a-z0-9]+)$/i.exec(String(name ?? ''));
  const ext = m ? m[1].toLowerCase() : '';
  return (
    (Object.hasOwn(IMAGE_TYPES, ext) && IMAGE_TYPES[ext]) || (Object.hasOwn(VIDEO_TYPES, ext) && VIDEO_TYPES[ext]) || ''
  );
}

// The type a Blob of these bytes may carry: the declared type when listed, else
// the name's when listed, else application/octet-stream. An active declared type
// is never helped by a harmless name.
export function safeType(type, name = '') {
  if (isActiveType(type)) return OPAQUE_TYPE;
  return listedType(type) || typeOfName(name) || OPAQUE_TYPE;
}

// The blob itself when its type is already safe, else the same bytes under the
// safe type (slicing copies nothing).
export function safeBlob(blob, name = blob?.name) {
  const type = safeType(blob.type, name);
  return blob.type === type ? blob : blob.slice(0, blob.size, type);
}

// Every object address of the page goes through here.
export const objectUrl = (blob, name) => URL.createObjectURL(safeBlob(blob, name));

// A new Blob of bytes under the safe form of a declared type.
export const typedBlob = (parts, type, name = '') => new Blob(parts, { type: safeType(type, name) });
