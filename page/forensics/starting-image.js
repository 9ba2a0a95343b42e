// The starting image that Content Credentials may carry (an ingredient's
// thumbnail), compared with the current picture: the lens "Avant", a note, and the
// changed zone when only a part differs.
import { ASPECT_TOLERANCE, aspectGap, comparePictures } from './thumbnail.js';
import { newCanvas, ctx2d, canvasBlob } from '../base/canvas.js';
import { WEIGHTS } from '../evidence/weights.js';
import { typedBlob } from '../base/types.js';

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
// With a verified claim, only the ingredient thumbnails it references by hash: the
// other manifests' are anyone's to rewrite.
const verifiedFacts = (check) =>
  check?.checked && check.sig === 'ok' && check.claim === 'ok' && check.facts ? check.facts : null;

export async function c2paBefore(prov, image) {
  const summary = verifiedFacts(prov?.c2paCheck) ?? prov?.c2pa;
  if (!summary?.thumbs?.length || !(image?.width > 0 && image?.height > 0)) return null;
  const thumb = startingThumb(summary);
  if (!thumb) return null;
  const title = startingTitle(summary, thumb.man);
  let bmp;
  try {
    bmp = await createImageBitmap(typedBlob([thumb.bytes], thumb.mime));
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
      w: WEIGHTS.c2paBefore,
      t: BEFORE_LEAD + (title ? ` (« ${title} »)` : '') + remark + BEFORE_TAIL,
    },
  };
}
