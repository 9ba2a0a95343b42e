// What the result panel says, and the small choices behind it (which label,
// which call-out, which frame bar). Pure: no DOM, so node tests import it.

// Outside sites the page links to. Hosts only live here, so a moved service
// is one edit; paths and query keys stay with the links that use them.
export const HOSTS = {
  googleLens: 'https://lens.google.com',
  googleImages: 'https://images.google.com',
  tinEye: 'https://tineye.com',
  bing: 'https://www.bing.com',
  yandex: 'https://yandex.com',
  gemini: 'https://gemini.google.com',
  openai: 'https://openai.com',
  aiOrNot: 'https://www.aiornot.com',
  hive: 'https://hivemoderation.com',
  contentCredentials: 'https://contentcredentials.org',
  invid: 'https://www.invid-project.eu',
};

// Address of the public Content Credentials check, and the same without scheme
// (the panel shows the latter as the link's text).
export const VERIFY_URL = `${HOSTS.contentCredentials}/verify`;
export const VERIFY_TEXT = VERIFY_URL.replace(/^https?:\/\//, '');

// Service generator keys → display names. Unknown keys are shown with their
// underscores turned into spaces (see generatorName).
export const GENERATOR_NAMES = {
  cosmos: 'Cosmos',
  dalle: 'DALL·E',
  firefly: 'Adobe Firefly',
  flux: 'Flux',
  gan: 'GAN',
  gpt: 'GPT Image (ChatGPT)',
  grok: 'Grok',
  hidream: 'HiDream',
  higgsfield: 'Higgsfield',
  hunyuan: 'Hunyuan',
  ideogram: 'Ideogram',
  kling: 'Kling',
  imagen: 'Google Imagen',
  krea: 'Krea',
  mai: 'Microsoft MAI',
  midjourney: 'Midjourney',
  qwen: 'Qwen',
  recraft: 'Recraft',
  reve: 'Reve',
  seedream: 'Seedream',
  stable_diffusion: 'Stable Diffusion',
  vidu: 'Vidu',
  wan: 'Wan',
  z_image: 'Z-Image',
  other: 'un autre générateur',
  nano_banana: 'Nano Banana (Google Gemini)',
  gemini: 'Google Gemini',
  veo: 'Google Veo',
  sora: 'Sora (OpenAI)',
  runway: 'Runway',
  luma: 'Luma',
  pika: 'Pika',
  hailuo: 'Hailuo (MiniMax)',
  minimax: 'Hailuo (MiniMax)',
  leonardo: 'Leonardo.ai',
  playground: 'Playground',
  sdxl: 'Stable Diffusion',
  seedance: 'Seedance (ByteDance)',
  titan: 'Amazon Titan',
  nova: 'Amazon Nova',
};

export function generatorName(key) {
  return Object.hasOwn(GENERATOR_NAMES, key) ? GENERATOR_NAMES[key] : String(key).replaceAll('_', ' ');
}

export const TIPS = [
  'Les mains et les doigts : nombre, longueur, articulations qui se mélangent.',
  "Les textes et les logos : lettres déformées, mots qui n'existent pas.",
  'Les détails répétitifs : dents, cheveux, grilles, fenêtres, motifs qui se fondent les uns dans les autres.',
  'Les reflets et les ombres : directions incohérentes, reflets qui ne correspondent pas à la scène.',
  "Les contours des objets : bords qui fondent dans l'arrière-plan, objets fusionnés.",
  "L'arrière-plan : foule floue, éléments sans logique, perspective qui change.",
  'La peau et le grain : peau trop lisse, aucun grain, netteté uniforme partout.',
  'Les filigranes : logo ou petite étoile dans un coin (Sora, Veo, Gemini, Grok…). Facile à recadrer : son absence ne prouve rien.',
];

export const SECOND_OPINIONS = [
  {
    name: 'Gemini',
    url: `${HOSTS.gemini}/`,
    desc: 'demande « Cette image est-elle générée par IA ? » : il cherche le filigrane invisible SynthID de Google.',
  },
  {
    name: 'OpenAI',
    url: `${HOSTS.openai}/verify`,
    desc: "cherche les signaux d'OpenAI (ChatGPT, API) dans une image.",
  },
  { name: 'AI or Not', url: `${HOSTS.aiOrNot}/`, desc: 'détecteur en ligne, gratuit dans la limite de son offre.' },
  { name: 'Hive Moderation', url: `${HOSTS.hive}/`, desc: 'détecteur en ligne, version gratuite limitée.' },
];

export const REVERSE_HOMES = [
  { label: 'Google Images', url: `${HOSTS.googleImages}/` },
  { label: 'TinEye', url: `${HOSTS.tinEye}/` },
  { label: 'Bing', url: `${HOSTS.bing}/visualsearch` },
];

const REVERSE_BY_URL = [
  ['Google Lens', HOSTS.googleLens, '/uploadbyurl?url='],
  ['TinEye', HOSTS.tinEye, '/search?url='],
  ['Bing', HOSTS.bing, '/images/search?view=detailv2&iss=sbi&form=SBIVSP&sbisrc=UrlPaste&q=imgurl:'],
  ['Yandex', HOSTS.yandex, '/images/search?rpt=imageview&url='],
];

// The four searches for a picture that is already online, its address encoded
// as one query value so that its own "&" or "#" cannot leak into the query.
export function reverseSearchLinks(address) {
  const enc = encodeURIComponent(String(address ?? ''));
  return REVERSE_BY_URL.map(([label, host, path]) => ({ label, url: host + path + enc }));
}

// ---- score, headline and chips

export function scoreLabel(f, onlineVideo) {
  if (f?.approx && f?.undecided) return "estimation très approximative : l'analyse en ligne n'a pas tranché";
  if (f?.approx) return 'estimation très approximative, sans analyse en ligne ni preuve forte';
  return onlineVideo
    ? 'de probabilité que cette vidéo soit générée ou modifiée par IA'
    : 'de probabilité que ce fichier soit généré ou modifié par IA';
}

// Horizontal place of the meter dot, in percent: the ends stay inside the bar.
export function meterPos(percent) {
  return Math.min(98, Math.max(2, percent));
}

// The online-analysis chip: used, used without an opinion, or not used.
export function onlineChip(f) {
  if (!f?.hasApi) return 'Sans analyse en ligne';
  return f.undecided ? 'Analyse en ligne : sans avis' : 'Analyse en ligne utilisée';
}

const LIT_BARS = { faible: 1, moyenne: 2, élevée: 3 };
export function litBars(confidence) {
  return LIT_BARS[confidence] ?? 0;
}

// The generator line, or null when it would only repeat the reason line
// (a metadata-only name that the reason already gives). A service score is
// always worth showing.
export function generatorLine(generator, reason, pct) {
  if (!generator || !generator.name) return null;
  const scored = typeof generator.score === 'number' && Number.isFinite(generator.score);
  if (
    !scored &&
    String(reason ?? '')
      .toLowerCase()
      .includes(String(generator.name).toLowerCase())
  )
    return null;
  return scored
    ? `${generator.name} (${pct(generator.score)} %)`
    : `${generator.name} (d'après les métadonnées du fichier)`;
}

// ---- call-out

export function apiErrorText(text) {
  return `L'analyse en ligne n'a pas abouti : ${text} Le verdict repose uniquement sur les indices locaux.`;
}

// Sentence of the "add your keys" call-out, or null when it does not apply
// (the service took part, or the settings already hold a full pair of keys).
export function keysCallout(result, hasKeys) {
  if (!result || result.f?.hasApi || hasKeys) return null;
  if (result.onlineVideo) {
    return "Pour une vidéo en ligne, seul le service en ligne peut examiner les images : sans tes clés, l'appli n'a lu que le titre de la vidéo.";
  }
  if (result.f?.approx) {
    return "Ce verdict reste peu fiable sans l'analyse en ligne : beaucoup d'images générées n'ont aucune trace dans le fichier.";
  }
  const byWatermark = (result.signals ?? []).some(
    (s) => s?.strong && typeof s.key === 'string' && s.key.includes('filigrane invisible'),
  );
  if (byWatermark) {
    return "Ce verdict vient d'un filigrane caché dans les pixels par l'outil qui a généré l'image : c'est une preuve forte. Avec tes clés, l'analyse en ligne contrôle aussi les images qui n'en ont pas.";
  }
  return "Ce verdict vient des traces écrites dans le fichier. Pour contrôler aussi les pixels, ajoute tes clés puis relance l'analyse.";
}

// ---- frame bars

// One bar per score: its height and colour, and what a click would show.
// A bar is clickable when its frame has a time (video file) or a view (link).
export function frameBars(result, pct) {
  const scores = Array.isArray(result?.frameScores) ? result.frameScores : [];
  const times = Array.isArray(result?.frameTimes) ? result.frameTimes : [];
  const views = Array.isArray(result?.frameViews) ? result.frameViews : [];
  return scores.map((score, i) => {
    const percent = pct(score);
    const time = typeof times[i] === 'number' && Number.isFinite(times[i]) ? times[i] : null;
    const view = typeof views[i] === 'string' && views[i] ? views[i] : null;
    return {
      score,
      percent,
      height: Math.max(8, percent),
      tone: score >= 0.6 ? 'fake' : score <= 0.4 ? 'real' : 'unk',
      tip: `Image ${i + 1} : ${percent} % IA`,
      time,
      view,
      clickable: time !== null || view !== null,
    };
  });
}

// Index of the highest score, the first one among equal highs; -1 when empty.
export function topBar(scores) {
  let best = -1;
  for (let i = 0; i < (scores?.length ?? 0); i++) {
    if (typeof scores[i] !== 'number') continue;
    if (best < 0 || scores[i] > scores[best]) best = i;
  }
  return best;
}

export function framesCaption(result, anyClickable, anyCut = false) {
  const base = result?.framesCaption || "Probabilité IA de chaque image extraite, dans l'ordre de la vidéo.";
  const cuts = anyCut ? ' Un trait pointillé marque un changement de scène.' : '';
  return anyClickable ? `${base}${cuts} Clique sur une barre pour afficher l'image.` : base + cuts;
}

// A time in the video as m:ss, with tenths when whole seconds would not tell
// two frames apart (a short clip sampled densely).
export function clockTimes(times) {
  const valid = (times ?? []).map((t) => (typeof t === 'number' && Number.isFinite(t) && t >= 0 ? t : null));
  const whole = valid.map((t) => (t === null ? null : Math.round(t)));
  const clash = whole.some((t, i) => t !== null && whole.indexOf(t) !== i);
  return valid.map((t) => {
    if (t === null) return '';
    const tenths = clash ? Math.round(t * 10) / 10 : Math.round(t);
    const m = Math.floor(tenths / 60);
    const sec = tenths - m * 60;
    const ss = clash ? sec.toFixed(1).padStart(4, '0').replace('.', ',') : String(sec).padStart(2, '0');
    return `${m}:${ss}`;
  });
}

// For each frame (times ascending), true when a scene change lies between it
// and the frame before.
export function sceneStarts(times, cuts) {
  const cs = (cuts ?? []).filter((c) => typeof c === 'number' && Number.isFinite(c));
  return (times ?? []).map((t, i) => i > 0 && cs.some((c) => c > times[i - 1] && c <= t));
}

// The strongest few signals worth showing under the verdict: heaviest first,
// without the one the reason line already says.
export const TOP_EVIDENCE = 3;
export function topEvidence(signals, reason) {
  return sortedEvidence((signals ?? []).filter((s) => s && typeof s.t === 'string' && s.t !== '' && s.t !== reason))
    .filter((s) => s.g !== 'info')
    .slice(0, TOP_EVIDENCE);
}

// ---- evidence

// Signals by absolute weight, largest first; equal weights keep list order.
export function sortedEvidence(signals) {
  return (signals ?? [])
    .map((s, i) => ({ s, i }))
    .sort((a, b) => Math.abs(b.s.w || 0) - Math.abs(a.s.w || 0) || a.i - b.i)
    .map(({ s }) => s);
}

// Under every declaration that no checked signature covers.
export const UNSIGNED_LABEL = "mention non signée : n'importe qui peut l'ajouter ou l'enlever";
// The file-data row that holds a generation prompt.
export const PROMPT_ROW = 'Prompt trouvé dans le fichier';

export function evidenceTag(w) {
  if (w > 0.2) return { cls: 'ai', tag: 'Plutôt IA' };
  if (w < -0.2) return { cls: 'real', tag: 'Plutôt authentique' };
  return { cls: '', tag: 'À savoir' };
}

// ---- credential history

// Head of step i (from 0) of n; the date joins when `when` parses as one.
export function stepHead(i, n, when, fmtDate) {
  const head = n > 1 && i === n - 1 ? 'Dernière étape' : `Étape ${i + 1}`;
  const t = when ? Date.parse(when) : NaN;
  return Number.isFinite(t) ? `${head} · ${fmtDate(t)}` : head;
}

export function stepWho(step) {
  const who = step?.who || 'Logiciel non indiqué';
  const by = step?.signer ? `signé par « ${step.signer} »` : 'sans signataire lisible';
  return `${who} · ${by}`;
}

// Said of a step that no checked signature covers (an earlier manifest, or all of them
// when the active one did not verify).
export const STEP_UNVERIFIED = "Étape déclarée, non vérifiée : aucune signature contrôlée ne couvre ce qu'elle dit.";

export function stepSub(step) {
  const from = Array.isArray(step?.from) ? step.from.filter(Boolean) : [];
  if (from.length) return `À partir de : ${from.join(', ')}`;
  return step?.title ? `Fichier : ${step.title}` : null;
}

export function beforeCaption(title) {
  const base = 'Image de départ enregistrée dans les identifiants de contenu (C2PA)';
  return title ? `${base} : « ${title} ».` : `${base}.`;
}
