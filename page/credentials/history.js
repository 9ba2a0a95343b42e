// What the user reads about Content Credentials: the sentence on the state of the
// signature. (The history steps and the starting image belong here too.)
import { fmtDay } from '../verdict/details.js';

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

// {short}: the sentence on a C2PA check (null or unchecked: "signature non vérifiée").
export function c2paStatusText(check) {
  if (!check?.checked || check.status === 'unchecked') return { short: NOT_CHECKED };
  const fileEnding = FILE_ENDINGS[check.bind] ?? '';
  if (check.status === 'valid') {
    const day = check.timeFrom === 'tst' && check.signedAt != null ? fmtDay(check.signedAt) : '';
    const entity = check.trust?.entity ? ` (${check.trust.entity})` : '';
    return { short: VERIFIED + (day ? ` le ${day}` : '') + KNOWN_SIGNER + entity + fileEnding };
  }
  if (check.status === 'unknown') return { short: (UNTRUSTED_BY_WHY[check.trust?.why] ?? UNTRUSTED) + fileEnding };
  if (check.status === 'altered') return { short: ALTERED };
  return { short: INVALID };
}
