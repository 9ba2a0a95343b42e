// The two ways a link comes in, beside the files' own (items.js): `addLink` (the
// link form, a dropped link) and `linkFromPaste`; a link that cannot be analysed
// is refused with the reason.
import { MAX_ITEMS } from '../base/util.js';
import { showError, clearError, $ } from '../base/dom.js';
import { items, busy, setSel, setFollow, nextId } from '../base/state.js';
import { parseLink, linkPreview, linkLabel, LOCAL_LINK } from '../video/links.js';

const NOT_A_LINK = "Ce n'est pas un lien valide. Copie l'adresse complète de la vidéo (elle commence par https://).";
const TIKTOK =
  "TikTok ne laisse pas les applications récupérer ses vidéos ni leurs images. Dans TikTok, touche « Partager », puis « Enregistrer la vidéo », et dépose le fichier dans « Un fichier ». Regarde aussi si TikTok affiche l'étiquette « Généré par IA » sous la vidéo.";
const closedText = (name) =>
  `${name} ne laisse pas les applications récupérer ses vidéos. Enregistre la vidéo, puis dépose le fichier dans « Un fichier ».`;
const badText = (name) =>
  `Ce lien ${name} ne mène pas à une vidéo précise. Ouvre la vidéo, puis copie l'adresse affichée (ou utilise « Partager », puis « Copier le lien »).`;
const LIST_FULL = `La liste est limitée à ${MAX_ITEMS} éléments. Vide-la avant d'ajouter un lien.`;

// Why a parsed link cannot be queued, or null when it can.
function refusal(link) {
  if (!link) return NOT_A_LINK;
  if (link.site === 'local') return LOCAL_LINK;
  if (link.site === 'closed') return link.name === 'TikTok' ? TIKTOK : closedText(link.name);
  if (link.site === 'bad') return badText(link.name);
  if (items.length >= MAX_ITEMS) return LIST_FULL;
  return null;
}

// ctx: { renderAll, run } of the app.
export function addLink(text, ctx) {
  if (busy) return;
  clearError();
  const link = parseLink(text);
  const why = refusal(link);
  if (why) {
    showError(why);
    return;
  }
  const preview = linkPreview(link);
  items.push({
    id: nextId(),
    kind: 'link',
    link,
    file: null,
    url: preview,
    thumb: preview,
    view: preview ? 'image' : null,
    name: linkLabel(link),
    size: 0,
    status: 'pending',
    result: null,
    error: null,
  });
  setSel(items.length - 1);
  setFollow(true);
  const input = $('linkInput');
  if (input) input.value = '';
  ctx.renderAll();
  ctx.run();
}

const WHOLE_ADDRESS_RE = /^\s*https?:\/\/\S+\s*$/i;
const FIELD_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

// ctx: { setMode, renderAll, run } of the app. True when the paste was taken as a link.
export function linkFromPaste(e, ctx) {
  const text = e?.clipboardData?.getData('text/plain') ?? '';
  if (!text) return false;
  const target = e.target;
  if (target && (FIELD_TAGS.has(target.tagName) || target.isContentEditable)) return false;
  if (!WHOLE_ADDRESS_RE.test(text) || !parseLink(text)) return false;
  e.preventDefault();
  ctx.setMode('link');
  addLink(text, ctx);
  return true;
}
