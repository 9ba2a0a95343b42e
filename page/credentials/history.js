// What the user reads and sees of Content Credentials: the sentence on the state of
// the signature, the history of the file (one step per manifest, oldest first,
// with readable action names), the starting image kept as an ingredient thumbnail
// compared with the current picture, and the square cut around a changed region
// that the analysis sends for a second opinion.
import { fmtDay } from '../verdict/details.js';
import { classifySourceType } from '../evidence/signals.js';
import { ASPECT_TOLERANCE, aspectGap, comparePictures } from '../forensics/thumbnail.js';
import { newCanvas, ctx2d, drawnAt, canvasBlob, dropCanvas } from '../forensics/canvas.js';

// ---- status sentence

const NOT_CHECKED = 'signature non vérifiée';
const VERIFIED = 'signature vérifiée';
const KNOWN_SIGNER = ', signataire reconnu';
const ALTERED = 'fichier modifié après la signature (les identifiants ne correspondent plus au contenu)';
const INVALID = 'signature invalide : identifiants falsifiés ou abîmés';
const FILE_ENDINGS = {
  ok: ' · fichier non modifié depuis la signature',
  unchecked: ' · contenu du fichier non contrôlé',
};
// A sound signature whose signer is not vouched for, by the reason the trust list gave.
const UNTRUSTED_BY_WHY = {
  expired: 'signature valide, mais le certificat était expiré au moment de la signature',
  'not-yet': "signature valide, mais le certificat n'était pas encore valable à la date de la signature",
  profile: 'signature valide, mais certificat non conforme à la norme C2PA',
  broken: 'signature valide, mais chaîne de certificats incohérente',
  'no-list': 'signature valide, signataire non contrôlé',
};
const UNTRUSTED = 'signature valide, mais signataire absent des listes de confiance';

// A table's own entry only: a key such as "toString" reads as missing.
const entry = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined);

// {short}: the sentence on a C2PA check (null or unchecked: "signature non vérifiée").
export function c2paStatusText(check) {
  if (!check?.checked || check.status === 'unchecked') return { short: NOT_CHECKED };
  const fileEnding = entry(FILE_ENDINGS, check.bind) ?? '';
  if (check.status === 'valid') {
    const day = check.timeFrom === 'tst' && check.signedAt != null ? fmtDay(check.signedAt) : '';
    // The entity is whoever vouches for the certificate (a camera maker, or a seller of
    // certificates), never to be read as the maker of the file.
    const entity = check.trust?.entity ? ` (certificat garanti par ${check.trust.entity})` : '';
    return { short: VERIFIED + (day ? ` le ${day}` : '') + KNOWN_SIGNER + entity + fileEnding };
  }
  if (check.status === 'unknown')
    return { short: (entry(UNTRUSTED_BY_WHY, check.trust?.why) ?? UNTRUSTED) + fileEnding };
  if (check.status === 'altered') return { short: ALTERED };
  return { short: INVALID };
}

// ---- history steps

export const ACTION_LABELS = {
  'c2pa.created': 'création',
  'c2pa.opened': 'ouverture',
  'c2pa.edited': 'modification',
  'c2pa.edited.metadata': 'métadonnées modifiées',
  'c2pa.placed': "ajout d'un élément",
  'c2pa.removed': "suppression d'un élément",
  'c2pa.cropped': 'recadrage',
  'c2pa.resized': 'redimensionnement',
  'c2pa.color_adjustments': 'réglage des couleurs',
  'c2pa.filtered': 'filtre',
  'c2pa.drawing': 'dessin',
  'c2pa.converted': 'conversion de format',
  'c2pa.orientation': 'rotation',
  'c2pa.published': 'publication',
  'c2pa.repackaged': 'réemballage',
  'c2pa.transcoded': 'réencodage',
  'c2pa.watermarked': 'filigrane ajouté',
  'c2pa.redacted': 'masquage',
  'c2pa.translated': 'traduction',
  'c2pa.unknown': 'action non précisée',
};

const label = (id) => (Object.hasOwn(ACTION_LABELS, id) ? ACTION_LABELS[id] : null);

// French name of an action identifier; a versioned one (".v2") reads as its
// base, a custom one keeps its own name without the standard prefix.
export function actionLabel(action) {
  const id = String(action ?? '');
  return label(id) ?? label(id.replace(/\.v\d+$/, '')) ?? id.replace(/^c2pa\./, '');
}

// The index of the step whose claim the check verified (signature and hashes sound), or -1.
const signedStep = (check) =>
  check?.checked && check.sig === 'ok' && check.claim === 'ok' && check.facts ? check.step : -1;

// One step per manifest of the summary, in store order (oldest first), or null. With a
// check, the step it verified is read from the verified claim alone, under the verified
// signer (`signed` true); every other step is only what the store declares.
export function c2paSteps(summary, check = null) {
  const steps = summary?.steps;
  if (!Array.isArray(steps) || !steps.length) return null;
  const signedAt = signedStep(check);
  return steps.map((step, i) => {
    const signed = i === signedAt;
    const src = signed ? check.facts : summary;
    const s = signed ? src.steps?.[0] || {} : step;
    const man = i + 1;
    return {
      who: s.gens?.[0] || s.agents?.[0] || '',
      signer: (signed ? check.signer : s.signer) || null,
      title: s.title || '',
      when: s.when || '',
      actions: (s.actions || []).map(actionLabel),
      types: (s.types || []).map(classifySourceType).filter(Boolean),
      from: (src.ingredients || []).filter((g) => g.man === man && g.title).map((g) => g.title),
      thumb: (src.thumbs || []).find((t) => t.kind === 'claim' && t.man === man) || null,
      signed,
    };
  });
}

// ---- the starting image

const BEFORE_REMARKS = {
  edited: ' : une zone a changé depuis',
  other: " : elle est très différente de l'image actuelle",
  same: " : rien de visible n'a changé depuis",
};
const BEFORE_LEAD = "Les identifiants de contenu (C2PA) contiennent l'image de départ";
const BEFORE_TAIL = '. Regarde-la avec la loupe « Avant ».';
const NO_TITLE = 'présente';

// The ingredient thumbnail to show: the last manifest's first, else any manifest's first.
function startingThumb(summary) {
  const ingredient = (summary.thumbs || []).filter((t) => t.kind === 'ingredient' && t.bytes?.length);
  return ingredient.find((t) => t.man === summary.manifests) || ingredient[0] || null;
}

function startingTitle(summary, man) {
  const own = (summary.ingredients || []).filter((g) => g.man === man);
  const chosen = own.find((g) => /parent/i.test(g.rel || '')) || own[0];
  return chosen?.title || '';
}

// The starting image the credentials carry, compared with the current picture.
export async function c2paBefore(prov, image) {
  const summary = prov?.c2pa;
  if (!summary?.thumbs?.length || !(image?.width > 0 && image?.height > 0)) return null;
  const thumb = startingThumb(summary);
  if (!thumb) return null;
  const title = startingTitle(summary, thumb.man);
  let bmp;
  try {
    bmp = await createImageBitmap(new Blob([thumb.bytes], { type: thumb.mime || 'image/jpeg' }));
  } catch {
    return null; // a thumbnail the browser cannot read is no starting image
  }
  const canvas = newCanvas(bmp.width, bmp.height);
  ctx2d(canvas).drawImage(bmp, 0, 0);
  bmp.close();
  let changed = null;
  let zone = null;
  if (aspectGap(canvas.width, canvas.height, image.width, image.height) <= ASPECT_TOLERANCE) {
    const { finding, measure } = comparePictures(canvas, image);
    changed = finding;
    if (finding === 'edited') zone = measure.box;
  }
  const remark = BEFORE_REMARKS[changed] ?? '';
  const named = title ? `« ${title} »` : NO_TITLE;
  const url = URL.createObjectURL(await canvasBlob(canvas, 'image/png'));
  return {
    thumb: { url, canvas },
    title,
    changed,
    zone,
    label: named + remark.replace(' : ', ', '),
    signal: {
      key: 'c2pa-before',
      g: 'note',
      w: 0,
      t: BEFORE_LEAD + (title ? ` (« ${title} »)` : '') + remark + BEFORE_TAIL,
    },
  };
}

// ---- the changed zone, cut for the service

const ZONE_MIN = 0.35; // of the picture's shorter side
const ZONE_GROW = 2.4; // times the zone's longer side
const ZONE_MAX_PX = 1536;
const ZONE_QUALITY = 0.95;

// The square around a zone of a W × H picture: its side and corner in pixels,
// kept inside the picture, and the side it is encoded at.
export function zoneSquare(W, H, zone) {
  const S = Math.min(W, H);
  const side = Math.round(Math.min(S, Math.max(ZONE_MIN * S, ZONE_GROW * Math.max(zone.w * W, zone.h * H))));
  const cx = (zone.x + zone.w / 2) * W;
  const cy = (zone.y + zone.h / 2) * H;
  return {
    left: Math.round(Math.min(W - side, Math.max(0, cx - side / 2))),
    top: Math.round(Math.min(H - side, Math.max(0, cy - side / 2))),
    side,
    out: Math.min(side, ZONE_MAX_PX),
  };
}

// JPEG of the square around the zone, for a second opinion on that region alone.
export async function zoneBlob(image, zone) {
  const { left, top, side, out } = zoneSquare(image.width, image.height, zone);
  const c = drawnAt(image, left, top, side, side, out, out);
  try {
    return await canvasBlob(c, 'image/jpeg', ZONE_QUALITY);
  } finally {
    dropCanvas(c);
  }
}
