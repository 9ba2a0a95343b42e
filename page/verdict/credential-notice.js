// What a user must know about a file's Content Credentials before reading their
// history: unless they are plainly valid, trusted and tied to these exact bytes, one
// sentence says what their state means, and the history's lead stops saying that
// each step was signed. Pure: reads the C2PA summary and check records only.

const NOTICES = {
  altered:
    "Ce fichier a été modifié après la signature de ses identifiants de contenu : leur historique décrit l'image d'avant, pas forcément celle-ci.",
  wide: "La signature de ses identifiants de contenu laisse de côté une partie du fichier : ce qui a pu y être changé n'est pas contrôlé.",
  invalid:
    "La signature de ses identifiants de contenu est invalide : ils ont été falsifiés ou abîmés, ne te fie pas à ce qu'ils racontent.",
  untrusted:
    "Ses identifiants de contenu sont signés par un signataire absent des listes de confiance : n'importe qui peut créer ce genre de signature, ce qu'ils racontent n'est pas garanti.",
  expired:
    "Ses identifiants de contenu sont signés avec un certificat qui n'était pas valable à la date de la signature : ce qu'ils racontent n'est pas garanti.",
  nonconforming:
    "Ses identifiants de contenu sont signés avec un certificat non conforme : ce qu'ils racontent n'est pas garanti.",
  unlisted:
    "Le signataire de ses identifiants de contenu n'a pas pu être contrôlé : ce qu'ils racontent n'est pas garanti.",
  unbound:
    "La signature de ses identifiants de contenu est valide, mais son lien avec le contenu du fichier n'a pas pu être contrôlé : l'image a pu changer depuis.",
  unchecked:
    "La signature de ses identifiants de contenu n'a pas pu être vérifiée : ce qu'ils racontent n'est pas garanti.",
  unreadable:
    'Ses identifiants de contenu sont illisibles (fichier coupé ou abîmé) : leur historique ne peut pas être contrôlé.',
};

// A sound signature whose signer is not vouched for, by the reason the trust list gave.
const UNTRUSTED_BY_WHY = {
  expired: 'expired',
  'not-yet': 'expired',
  profile: 'nonconforming',
  broken: 'nonconforming',
  'no-list': 'unlisted',
};

// The states that put the user on guard rather than only short of a guarantee.
const WARN = new Set(['altered', 'wide', 'invalid']);

const own = (table, key) => (Object.hasOwn(table, key) ? table[key] : undefined);

// The state of present credentials, or null when there are none or they are plainly
// valid: a trusted signer, and a binding re-computed over these exact bytes.
export function credentialState(summary, check) {
  if (summary?.present !== true) return null;
  if (!summary.parsed) return 'unreadable';
  if (!check?.checked) return 'unchecked';
  switch (check.status) {
    case 'valid':
      return check.bind === 'ok' ? null : 'unbound';
    case 'unknown':
      return own(UNTRUSTED_BY_WHY, check.trust?.why) ?? 'untrusted';
    case 'altered':
      return check.bindWhy === 'exclusions' ? 'wide' : 'altered';
    case 'invalid':
      return 'invalid';
    default:
      return check.sig === 'ok' && check.claim === 'ok' ? 'unbound' : 'unchecked';
  }
}

// {state, text, warn} for the call-out under the verdict, or null.
export function credentialNotice(summary, check) {
  const state = credentialState(summary, check);
  if (!state) return null;
  return { state, text: NOTICES[state], warn: WARN.has(state) };
}

const LEAD_TAIL = {
  altered: 'le fichier a été modifié après la dernière signature.',
  wide: 'la signature ne couvre pas tout le fichier.',
  invalid: "la signature est invalide : rien de ce qui suit n'est garanti.",
  unreadable: "les identifiants sont abîmés : rien de ce qui suit n'est garanti.",
};
const LEAD_TAIL_DEFAULT = "la signature n'a pas pu être contrôlée jusqu'au bout : rien ne garantit qui a écrit ceci.";

// The history's lead: signed steps only when the credentials are plainly valid.
export function historyLead(count, state) {
  if (!state) {
    return count > 1
      ? "Chaque étape a été enregistrée et signée par le logiciel ou l'appareil qui l'a faite, de la plus ancienne à la plus récente."
      : "Ce que le logiciel ou l'appareil a enregistré et signé :";
  }
  const head =
    count > 1
      ? 'Ce que chaque logiciel ou appareil déclare avoir fait, de la plus ancienne à la plus récente étape.'
      : "Ce que le logiciel ou l'appareil déclare avoir fait.";
  return `${head} Attention : ${own(LEAD_TAIL, state) ?? LEAD_TAIL_DEFAULT}`;
}

// The note after the history.
export function historyNote(state) {
  return state
    ? "Ces informations sont déclarées par les logiciels, et ici leur signature ne les garantit pas (voir l'avertissement sous le verdict)."
    : "Ces informations sont déclarées par les logiciels : la signature prouve qui les a écrites et que le fichier n'a pas changé depuis, pas que l'image montre la réalité.";
}
