// Camera data in EXIF: the tags read, the camera's name, and the signals that the
// capture settings give (complete, partial, or missing the maker's own note). Pure.
import { MAKERNOTE_BRANDS } from './vocabulary.js';
import { metaSignal } from './signal-record.js';
import { WEIGHTS } from './weights.js';

export const TAG = {
  description: 270,
  make: 271,
  model: 272,
  software: 305,
  exposureTime: 33434,
  fNumber: 33437,
  iso: 34855,
  dateOriginal: 36867,
  focalLength: 37386,
  makerNote: 37500,
  userComment: 37510,
};
const EXPOSURE_TAGS = [TAG.exposureTime, TAG.fNumber, TAG.iso, TAG.dateOriginal, TAG.focalLength];

// EXIF tag maps are plain objects keyed by tag number; a Map is accepted too.
export function tagValue(tags, n) {
  if (!tags || typeof tags !== 'object') return undefined;
  return tags instanceof Map ? tags.get(n) : tags[n];
}

export function tagText(tags, n) {
  const v = tagValue(tags, n);
  return typeof v === 'string' && v.trim() ? v.trim() : '';
}

function hasTag(tags, n) {
  const v = tagValue(tags, n);
  return v !== undefined && v !== null && v !== false;
}

export function camName(tags) {
  const make = tagText(tags, TAG.make);
  const model = tagText(tags, TAG.model);
  if (make && model && model.toLowerCase().startsWith(make.toLowerCase())) return model;
  return [make, model].filter(Boolean).join(' ');
}

export function exifSignals(tags) {
  if (!tags || typeof tags !== 'object') return [];
  const out = [];
  const camera = camName(tags);
  const exposures = EXPOSURE_TAGS.filter((n) => hasTag(tags, n)).length;
  const noMakerNote = !!camera && !hasTag(tags, TAG.makerNote) && MAKERNOTE_BRANDS.test(tagText(tags, TAG.make));
  if (camera && exposures >= 3 && noMakerNote) {
    out.push(
      metaSignal(
        'exif',
        WEIGHTS.exif.noMakerNote,
        `Données d'appareil photo (${camera}, réglages, date de prise de vue), mais sans la note technique que cette marque ajoute toujours : elles ont pu être ajoutées après coup, ou le fichier a été réenregistré par un logiciel.`,
        { cam: true },
      ),
    );
  } else if (camera && exposures >= 3) {
    out.push(
      metaSignal(
        'exif',
        WEIGHTS.exif.complete,
        `Données complètes d'appareil photo (${camera}, réglages, date de prise de vue). Ces données peuvent être copiées.`,
        { cam: true },
      ),
    );
  } else if (camera || exposures >= 1) {
    const named = camera ? ` (${camera})` : '';
    out.push(metaSignal('exif', WEIGHTS.exif.partial, `Données d'appareil photo partielles${named}.`, { cam: true }));
  }
  const software = tagText(tags, TAG.software);
  if (software) out.push(metaSignal('software', WEIGHTS.software, `Logiciel indiqué : ${software}.`));
  return out;
}
