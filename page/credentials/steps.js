// What the user reads of Content Credentials: the sentence on the state of the
// signature, and the history of the file (one step per manifest, oldest first,
// with readable action names).
import { fmtDay } from '../base/format.js';
import { classifySourceType } from '../evidence/declarations.js';

const NOT_CHECKED = 'signature non vérifiée';
const VERIFIED = 'signature vérifiée';
const KNOWN_SIGNER = ', signataire reconnu';
const ALTERED = 'fichier modifié après la signature (les identifiants ne correspondent plus au contenu)';
const INVALID = 'signature invalide : identifiants falsifiés ou abîmés';
// Parts no signer writes (a second claim, signature, assertion store or store) beside
// the signed ones: a sign of tampering, said as such.
const STRAY = 'identifiants falsifiés : des éléments non signés ont été ajoutés à côté des éléments signés';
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
// A time-stamp whose authority is not trusted leaves the signing time unknown: the
// certificate was judged at today's date, which the sentence must not pass off as the
// signing time.
const STAMP_UNTRUSTED = ' · horodatage non reconnu : certificat jugé à la date du jour';
const EXPIRED_TODAY = 'signature valide, mais le certificat est expiré';
// A sound signature whose tie to the file's bytes could not be re-computed, or that
// leaves out of its hash more than the credentials themselves.
const UNBOUND = 'signature valide, mais contenu du fichier non contrôlé';
const WIDE_EXCLUSION =
  'signature valide, mais elle ne couvre pas tout le fichier (des octets hors des identifiants sont exclus) : contenu non garanti';
const soundButUnbound = (check) => check.status === 'unchecked' && check.sig === 'ok' && check.claim === 'ok';

// A table's own entry only: a key such as "toString" reads as missing.
const entry = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined);

// {short}: the sentence on a C2PA check (null or unchecked: "signature non vérifiée").
export function c2paStatusText(check) {
  if (check?.checked && soundButUnbound(check)) return { short: UNBOUND };
  if (!check?.checked || check.status === 'unchecked') return { short: NOT_CHECKED };
  const stampUntrusted = check.tst === 'untrusted';
  const fileEnding = (stampUntrusted ? STAMP_UNTRUSTED : '') + (entry(FILE_ENDINGS, check.bind) ?? '');
  if (check.status === 'valid') {
    const day = check.timeFrom === 'tst' && check.signedAt != null ? fmtDay(check.signedAt) : '';
    // The entity is whoever vouches for the certificate (a camera maker, or a seller of
    // certificates), never to be read as the maker of the file.
    const entity = check.trust?.entity ? ` (certificat garanti par ${check.trust.entity})` : '';
    return { short: VERIFIED + (day ? ` le ${day}` : '') + KNOWN_SIGNER + entity + fileEnding };
  }
  if (check.status === 'unknown') {
    const why = check.trust?.why;
    const sentence = stampUntrusted && why === 'expired' ? EXPIRED_TODAY : entry(UNTRUSTED_BY_WHY, why);
    return { short: (sentence ?? UNTRUSTED) + fileEnding };
  }
  if (check.status === 'altered') return { short: check.bindWhy === 'exclusions' ? WIDE_EXCLUSION : ALTERED };
  return { short: check.stray?.length ? STRAY : INVALID };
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
