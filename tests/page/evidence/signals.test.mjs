import { test } from 'node:test';
import assert from 'node:assert/strict';
import { metaSignals, metaTools, nameSignals, provenanceSignals } from '../../../page/evidence/signals.js';
import { camName, exifSignals } from '../../../page/evidence/camera.js';
import { allTexts, fingerprintText, matchTools } from '../../../page/evidence/tools.js';
import { classifySourceType, declaredOrigins } from '../../../page/evidence/declarations.js';

// Records in the shapes the container readers and the credential checks produce.
const IPTC = 'http://cv.iptc.org/newscodes/digitalsourcetype/';
const prov = (over = {}) => ({
  format: 'jpeg',
  exif: null,
  xmp: [],
  xmpFacts: [],
  texts: [],
  jumbf: [],
  exifBlocks: [],
  dqt: null,
  quality: null,
  c2pa: null,
  ...over,
});
const facts = (over = {}) => ({ sourceTypes: [], tools: [], aiSystems: [], aiPrompts: [], ...over });
const scan = (over = {}) => ({
  core: [],
  weak: [],
  composite: false,
  edits: [],
  c2pa: false,
  mobileVideo: false,
  apps: [],
  isJpeg: false,
  prov: null,
  ...over,
});
const summary = (over = {}) => ({
  present: true,
  parsed: true,
  manifests: 1,
  generators: [],
  agents: [],
  actions: [],
  sourceTypes: [],
  signer: null,
  thumbs: [],
  ingredients: [],
  steps: [],
  ...over,
});
const check = (over = {}) => ({
  checked: true,
  status: 'valid',
  sig: 'ok',
  claim: 'ok',
  bind: 'ok',
  manifests: 1,
  signer: 'Truepic',
  trust: null,
  signedAt: null,
  timeFrom: 'now',
  ...over,
});
const xmpDeclares = (term) => ({ xmpFacts: [facts({ sourceTypes: [IPTC + term] })] });
// A summary declaring a term; a completed check read the same from the verified claim.
const c2paDeclares = (term, chk, over = {}) => {
  const c2pa = summary({ sourceTypes: [term], ...over });
  return { c2pa, c2paCheck: chk?.checked ? { ...chk, facts: c2pa } : chk };
};
const camera = { 271: 'Canon', 272: 'Canon EOS R5', 33434: true, 33437: true, 34855: true, 37500: true };

// One signal as the evidence list shows it: key, weight and flags.
const brief = (s) =>
  [s.key, s.w, s.strong && 'strong', s.cam && 'cam', s.forged && 'forged', s.nameHint && 'hint']
    .filter((x) => x !== false && x !== undefined)
    .join(' ');
const briefs = (list) => list.map(brief);
const byKey = (list, key) => list.find((s) => s.key === key);

test('every signal made here is a "meta" signal with a sentence', () => {
  const all = [
    ...metaSignals(
      scan({ prov: prov({ exif: camera, ...xmpDeclares('digitalCapture') }), mobileVideo: true, c2pa: true }),
    ),
    ...metaSignals(scan({ core: ['ComfyUI'], apps: [{ label: 'Fotor', core: false }], weak: ['OpenAI'] })),
    ...nameSignals('ChatGPT Image 12 mai 2025.png'),
  ];
  assert.ok(all.length >= 6);
  for (const s of all) {
    assert.equal(s.g, 'meta');
    assert.ok(typeof s.t === 'string' && s.t.endsWith('.'), s.t);
  }
});

test('classifySourceType reads the term from every way of writing it', () => {
  const cases = [
    [`${IPTC}trainedAlgorithmicMedia`, 'trainedalgorithmicmedia', 'ai'],
    [`  ${IPTC}compositeWithTrainedAlgorithmicMedia/ `, 'compositewithtrainedalgorithmicmedia', 'ai-mix'],
    ['http://ns.example/terms#digitalCapture#', 'digitalcapture', 'camera'],
    ['iptc:screenCapture', 'screencapture', 'other'],
    ['humanEdits', 'humanedits', 'edit'],
    ['DIGITALART', 'digitalart', 'synthetic'],
  ];
  for (const [value, term, cls] of cases) {
    const got = classifySourceType(value);
    assert.equal(got?.term, term, value);
    assert.equal(got.cls, cls, value);
    assert.ok(got.label.length > 0);
  }
  for (const value of [`${IPTC}somethingElse`, '', '///', null, 42]) assert.equal(classifySourceType(value), null);
});

test('matchTools names each tool once, in table order, and keeps tool-only names out of free text', () => {
  // [text, isToolField, names]
  const cases = [
    ['Adobe Firefly Image 3', true, ['Adobe Firefly']],
    ['Adobe Firefly Image 3', false, []],
    ['DALL·E 3', false, ['DALL·E']],
    ['dalle-mini', false, ['DALL·E']],
    ['Dallemagne', false, []],
    ['stable-diffusion-webui v1.9', false, ['Stable Diffusion', 'Stable Diffusion (Automatic1111)']],
    ['Gemini 2.5 Flash Image (nano banana)', true, ['Google Gemini']],
    ['Gemini 2.5 Flash Image', false, []],
    ['FLUX.1 [dev]', true, ['Flux']],
    ['flux capacitor', true, []],
    ['Black Forest Labs FLUX.1 Kontext', true, ['Flux', 'Flux (Black Forest Labs)']],
    ['GPT-4o image generation', true, ['OpenAI (ChatGPT)']],
    ['Made with Google AI; SynthID', false, ['SynthID (marquage Google)', 'Google AI']],
    ['Adobe Photoshop 25.0 (Windows)', true, []],
    ['Sorage', true, []],
    ['', true, []],
    [null, true, []],
  ];
  for (const [text, toolField, names] of cases) assert.deepEqual(matchTools(text, toolField), names, String(text));
  assert.deepEqual(
    matchTools(' '.repeat(200000) + 'Midjourney', false),
    [],
    'only the first 200000 characters are read',
  );
});

test('fingerprintText tells the tool from generation settings', () => {
  const SD = 'Stable Diffusion (paramètres de génération)';
  const cases = [
    ['parameters', 'a cat\nNegative prompt: blur\nSteps: 20, Sampler: Euler a, CFG scale: 7', SD],
    ['UserComment', 'a cat Negative prompt: blur, Seed: 12', SD],
    ['Description', 'negative prompt: only, no settings', null],
    ['prompt', '{"3": {"class_type": "KSampler"}}', 'ComfyUI'],
    ['comment', '{"3": {"class_type": "KSampler"}}', null],
    ['workflow', '{"nodes": [], "links": []}', 'ComfyUI'],
    ['workflow', '{"nodes": []}', null],
    ['Dream', 'a cat -s 50', 'InvokeAI'],
    ['sd-metadata', '{}', 'InvokeAI'],
    ['anything', '{"sui_image_params": {}}', 'SwarmUI (Stable Diffusion)'],
    ['Software', 'NovelAI', 'NovelAI'],
    ['Title', 'NovelAI', null],
    ['Comment', '{"prompt": "un café", "steps": 28, "scale": 5}', 'outil de génération non identifié'],
    ['Title', '{"prompt": "un café", "steps": 28}', null],
    ['UserComment', 'a fox --ar 16:9 --v 6 Job ID: 0f8fad5b-d9cb-469f-a165-70867728950e', 'Midjourney'],
    ['UserComment', 'Job ID: 0f8fad5b-d9cb-469f-a165-70867728950e', null],
    ['UserComment', 'Holiday in Brittany', null],
  ];
  for (const [key, value, tool] of cases) assert.equal(fingerprintText(key, value), tool, `${key}: ${value}`);
  assert.equal(fingerprintText('parameters', null), null);
});

test('camName joins Make and Model without repeating the make', () => {
  const cases = [
    [{ 271: 'Canon', 272: 'Canon EOS R5' }, 'Canon EOS R5'],
    [{ 271: 'Apple', 272: 'iPhone 15' }, 'Apple iPhone 15'],
    [{ 271: 'NIKON CORPORATION', 272: 'NIKON D850' }, 'NIKON CORPORATION NIKON D850'],
    [{ 271: 'samsung', 272: 'SAMSUNG SM-G930F' }, 'SAMSUNG SM-G930F'],
    [{ 272: 'C8080WZ' }, 'C8080WZ'],
    [{ 271: 'Sony', 272: '' }, 'Sony'],
    [{ 271: true, 272: true }, ''],
    [{}, ''],
  ];
  for (const [tags, name] of cases) assert.equal(camName(tags), name, JSON.stringify(tags));
});

test('exifSignals weighs camera data by how complete it is', () => {
  const { 37500: _note, ...noNote } = camera;
  // [tags, expected briefs, phrase the user reads]
  const cases = [
    [camera, ['exif -1.5 cam'], "Données complètes d'appareil photo (Canon EOS R5, réglages"],
    [
      noNote,
      ['exif -0.8 cam'],
      "Données d'appareil photo (Canon EOS R5, réglages, date de prise de vue), mais sans la note technique",
    ],
    [{ ...noNote, 271: 'Hasselblad', 272: 'X2D' }, ['exif -1.5 cam'], 'Hasselblad X2D'],
    [
      { 271: 'Apple', 272: 'iPhone 15', 33434: true, 36867: '2024:05:12 10:00:00' },
      ['exif -0.5 cam'],
      "Données d'appareil photo partielles (Apple iPhone 15).",
    ],
    [{ 37386: true }, ['exif -0.5 cam'], "Données d'appareil photo partielles."],
    [{ 305: 'GIMP 2.10' }, ['software 0'], 'Logiciel indiqué : GIMP 2.10.'],
    [{ 274: true, 305: '  ' }, [], null],
    [null, [], null],
  ];
  for (const [tags, expected, phrase] of cases) {
    const got = exifSignals(tags);
    assert.deepEqual(briefs(got), expected, JSON.stringify(tags));
    if (phrase)
      assert.ok(
        got.some((s) => s.t.includes(phrase)),
        got.map((s) => s.t).join(' | '),
      );
  }
});

test('declaredOrigins keeps the first label of each class and each place once, XMP first', () => {
  const record = prov({
    xmpFacts: [
      facts({ sourceTypes: [IPTC + 'digitalCapture', IPTC + 'negativeFilm'] }),
      facts({ sourceTypes: ['nonsense'] }),
    ],
    c2pa: summary({ sourceTypes: ['trainedAlgorithmicMedia', 'negativeFilm'] }),
  });
  assert.deepEqual(declaredOrigins(record), {
    camera: { label: "capture numérique d'une scène réelle", where: ['XMP', 'C2PA'] },
    ai: { label: 'généré par IA', where: ['C2PA'] },
  });
  assert.deepEqual(declaredOrigins(prov()), {});
});

test('allTexts adds the EXIF comment and description after the embedded texts', () => {
  const record = prov({
    texts: [{ k: 'Commentaire JPEG', v: 'hello' }],
    exif: { 37510: 'a fox', 270: 'Brittany', 305: 'GIMP' },
  });
  assert.deepEqual(allTexts(record), [
    { k: 'Commentaire JPEG', v: 'hello' },
    { k: 'UserComment', v: 'a fox' },
    { k: 'ImageDescription', v: 'Brittany' },
  ]);
  assert.deepEqual(allTexts(prov({ exif: { 37510: true } })), []);
});

test('provenance declarations follow the credential check', () => {
  const valid = check();
  const twoManifests = check({ manifests: 2 });
  // [case, record fields, expected briefs, phrase of the first signal]
  const cases = [
    [
      'AI in XMP',
      xmpDeclares('trainedAlgorithmicMedia'),
      ['decl:ai 4 strong'],
      "Le fichier se déclare lui-même « généré par IA » (norme IPTC), d'après son XMP.",
    ],
    [
      'AI in C2PA only, invalid signature',
      c2paDeclares('trainedAlgorithmicMedia', check({ status: 'invalid' })),
      ['decl:ai 2.5 forged', 'c2pa 0'],
      'leur signature est invalide',
    ],
    [
      'AI in XMP and C2PA, invalid signature',
      {
        ...c2paDeclares('trainedAlgorithmicMedia', check({ status: 'invalid' })),
        ...xmpDeclares('trainedAlgorithmicMedia'),
      },
      ['decl:ai 4 strong', 'c2pa 0'],
      "d'après son XMP et C2PA.",
    ],
    [
      'AI in C2PA only, verified',
      c2paDeclares('trainedAlgorithmicMedia', valid),
      ['decl:ai 4 strong', 'c2pa 0'],
      'Identifiants de contenu (C2PA) vérifiés, signés par « Truepic » : le fichier se déclare « généré par IA ».',
    ],
    [
      'AI in C2PA, check not run',
      c2paDeclares('trainedAlgorithmicMedia', check({ checked: false, status: 'invalid' })),
      ['decl:ai 4 strong', 'c2pa 0'],
      "d'après son C2PA.",
    ],
    [
      'AI in C2PA, no check at all',
      c2paDeclares('trainedAlgorithmicMedia', undefined),
      ['decl:ai 4 strong', 'c2pa 0'],
      "d'après son C2PA.",
    ],
    [
      'AI mix in C2PA only, invalid',
      c2paDeclares('compositeWithTrainedAlgorithmicMedia', check({ status: 'invalid' })),
      ['decl:ai-mix 1.5 forged', 'c2pa 0'],
      "indiquent une retouche avec de l'IA, mais leur signature est invalide",
    ],
    [
      'AI mix in C2PA only, verified',
      c2paDeclares('compositeWithTrainedAlgorithmicMedia', valid),
      ['decl:ai-mix 2.5 strong', 'c2pa 0'],
      'signés par « Truepic » : le fichier indique une retouche',
    ],
    [
      'AI mix in XMP',
      xmpDeclares('compositeWithTrainedAlgorithmicMedia'),
      ['decl:ai-mix 2.5 strong'],
      "d'après son XMP.",
    ],
    [
      'verified capture, bound, one manifest',
      c2paDeclares('digitalCapture', valid),
      ['decl:camera -3 strong cam', 'c2pa 0'],
      "signés par « Truepic » : le fichier est une capture réelle (capture numérique d'une scène réelle) et n'a pas été modifié depuis.",
    ],
    [
      'verified capture, two manifests',
      c2paDeclares('digitalCapture', twoManifests),
      ['decl:camera -1.5 cam', 'c2pa 0'],
      'puis modifiée par des outils qui ont signé leurs changements.',
    ],
    [
      'verified capture whose binding failed',
      c2paDeclares('digitalCapture', check({ bind: 'bad' })),
      ['decl:camera -1 cam', 'c2pa 0'],
      "d'après son C2PA. Cette mention peut être copiée ou inventée.",
    ],
    [
      'verified capture that also declares AI',
      c2paDeclares('digitalCapture', valid, { sourceTypes: ['digitalCapture', 'trainedAlgorithmicMedia'] }),
      ['decl:ai 4 strong', 'decl:camera -1 cam', 'c2pa 0'],
      'le fichier se déclare « généré par IA »',
    ],
    [
      'capture, invalid signature',
      c2paDeclares('digitalCapture', check({ status: 'invalid' })),
      ['decl:camera 0 forged', 'c2pa 0'],
      "se disent « capture numérique d'une scène réelle », mais leur signature est invalide",
    ],
    [
      'capture, altered',
      c2paDeclares('digitalCapture', check({ status: 'altered', bind: 'bad' })),
      ['decl:camera -0.3 cam', 'c2pa 0'],
      'mais le fichier a été modifié après leur signature.',
    ],
    [
      'capture, untrusted signer',
      c2paDeclares('digitalCapture', check({ status: 'unknown' })),
      ['decl:camera -0.6 cam', 'c2pa 0'],
      'le signataire est absent des listes de confiance',
    ],
    [
      'capture in XMP and verified C2PA',
      { ...c2paDeclares('digitalCapture', valid), ...xmpDeclares('digitalCapture') },
      ['decl:camera -1 cam', 'c2pa 0'],
      "d'après son XMP et C2PA.",
    ],
    [
      'verified generative fill: generated parts placed into a picture read as edited with AI',
      c2paDeclares('trainedAlgorithmicMedia', valid, { aiPlaced: 3 }),
      ['decl:ai-mix 2.5 strong', 'c2pa 0'],
      "image modifiée avec l'IA (3 éléments générés ajoutés)",
    ],
    [
      'a generated picture with parts placed into it stays generated',
      c2paDeclares('trainedAlgorithmicMedia', valid, { aiPlaced: 2, aiMade: true }),
      ['decl:ai 4 strong', 'c2pa 0'],
      '« généré par IA »',
    ],
    [
      'placed parts on a forged signature: no edited-with-AI reading',
      c2paDeclares('trainedAlgorithmicMedia', check({ status: 'invalid', sig: 'bad' }), { aiPlaced: 3 }),
      ['decl:ai 2.5 forged', 'c2pa 0'],
      'signature est invalide',
    ],
    [
      'AI said only outside the verified claim',
      { c2pa: summary({ sourceTypes: ['trainedAlgorithmicMedia'] }), c2paCheck: check({ facts: summary() }) },
      ['decl:ai 1.2', 'c2pa 0'],
      'Des identifiants de contenu (C2PA) non vérifiés (étape antérieure ou données ajoutées) disent « généré par IA ».',
    ],
    [
      'AI in loose text beside the store, no check',
      { c2pa: summary({ looseTypes: ['trainedAlgorithmicMedia'] }) },
      ['decl:ai 1.2', 'c2pa 0'],
      'non vérifiés',
    ],
    [
      'verified capture beside unverified AI and capture claims',
      {
        c2pa: summary({ sourceTypes: ['digitalCapture', 'compositeWithTrainedAlgorithmicMedia'] }),
        c2paCheck: check({ facts: summary({ sourceTypes: ['digitalCapture'] }) }),
      },
      ['decl:ai-mix 0.8', 'decl:camera -3 strong cam', 'c2pa 0'],
      'indiquent une retouche ou une composition',
    ],
    [
      'a capture said only outside the verified claim',
      { c2pa: summary({ sourceTypes: ['digitalCapture'] }), c2paCheck: check({ facts: summary() }) },
      ['decl:camera 0', 'c2pa 0'],
      'se disent « capture numérique',
    ],
    [
      'other classes are neutral',
      { xmpFacts: [facts({ sourceTypes: [IPTC + 'digitalArt', IPTC + 'minorHumanEdits', IPTC + 'screenCapture'] })] },
      ['decl:synthetic 0', 'decl:edit 0', 'decl:other 0'],
      'Le fichier indique : art numérique. Cela ne dit pas si une IA a servi.',
    ],
    [
      'IPTC AI system and prompt',
      { xmpFacts: [facts(), facts({ aiSystems: ['Imagen 3', 'x'], aiPrompts: ['un chat'] })] },
      ['decl:aisystem 3 strong', 'decl:aiprompt 3 strong'],
      "Le fichier indique le système d'IA utilisé : Imagen 3 (propriété IPTC).",
    ],
  ];
  for (const [name, fields, expected, phrase] of cases) {
    const { signals } = provenanceSignals(prov(fields));
    assert.deepEqual(briefs(signals), expected, name);
    assert.ok(signals[0].t.includes(phrase), `${name}: ${signals[0].t}`);
  }
});

test('the credential signal names signer, tools and the state of the signature', () => {
  const record = prov({
    c2pa: summary({
      signer: 'Adobe Inc',
      generators: ['Photoshop', 'Lightroom'],
      agents: ['Photoshop', 'Camera Raw', 'Extra'],
    }),
  });
  assert.equal(
    byKey(provenanceSignals(record).signals, 'c2pa').t,
    // The summary's signer is the file's word only: it is not named without a verified signature.
    'Identifiants de contenu (C2PA) présents, créés ou modifiés avec Photoshop, Lightroom, Camera Raw : signature non vérifiée.',
  );
  const inconclusive = prov({ c2pa: summary(), c2paCheck: check({ status: 'unchecked', signer: null }) });
  assert.equal(
    byKey(provenanceSignals(inconclusive).signals, 'c2pa').t,
    'Identifiants de contenu (C2PA) présents : signature non vérifiée.',
  );
  const c2paStatusText = (chk) => ({ short: `état ${chk?.status}` });
  const verified = prov({ c2pa: summary(), c2paCheck: check({ signer: 'Leica Camera AG' }) });
  assert.equal(
    byKey(provenanceSignals(verified, { c2paStatusText }).signals, 'c2pa').t,
    'Identifiants de contenu (C2PA) présents, signés par « Leica Camera AG » : état valid.',
  );
  assert.equal(byKey(provenanceSignals(prov({ c2pa: summary({ present: false }) })).signals, 'c2pa'), undefined);
});

test('tool names count only in tool fields; settings name a tool; free texts only mention', () => {
  // [case, record fields, expected briefs, tools, phrase of the first signal]
  const cases = [
    [
      'EXIF Software names Firefly',
      { exif: { 305: 'Adobe Firefly' } },
      ['tool:Adobe Firefly 4 strong'],
      ['Adobe Firefly'],
      "Outil de génération d'images indiqué dans le fichier : Adobe Firefly (EXIF).",
    ],
    ['Firefly in an ImageDescription is nothing', { exif: { 270: 'Adobe Firefly' } }, [], [], null],
    [
      'XMP CreatorTool and a description naming the same tool',
      {
        xmp: ['<x:xmpmeta>Midjourney</x:xmpmeta>'],
        xmpFacts: [facts({ tools: ['Midjourney v6'] })],
        exif: { 270: 'made with Midjourney' },
      },
      ['tool:Midjourney 4 strong'],
      ['Midjourney'],
      '(XMP).',
    ],
    [
      'a "Software" text chunk',
      { format: 'png', texts: [{ k: 'Software', v: 'NovelAI' }] },
      ['tool:NovelAI 4 strong'],
      ['NovelAI'],
      '(champ « Software »).',
    ],
    [
      'C2PA generator with a verified signature',
      { c2pa: summary({ generators: ['ChatGPT'] }), c2paCheck: check({ facts: summary({ generators: ['ChatGPT'] }) }) },
      ['c2pa 0', 'tool:OpenAI (ChatGPT) 4 strong'],
      ['OpenAI (ChatGPT)'],
      'Identifiants de contenu (C2PA) présents',
    ],
    [
      'C2PA generator outside the verified claim (an earlier manifest, a stray box)',
      { c2pa: summary({ generators: ['ChatGPT'] }), c2paCheck: check({ facts: summary() }) },
      ['c2pa 0', 'mention:OpenAI (ChatGPT) 1.2'],
      [],
      'Identifiants de contenu (C2PA) présents',
    ],
    [
      'C2PA agent with an invalid signature',
      {
        c2pa: summary({ agents: ['Adobe Firefly'] }),
        c2paCheck: check({ status: 'invalid', facts: summary({ agents: ['Adobe Firefly'] }) }),
      },
      ['c2pa 0', 'tool:Adobe Firefly 2.5 forged'],
      ['Adobe Firefly'],
      'Identifiants de contenu (C2PA) présents',
    ],
    [
      'settings in a PNG text',
      { format: 'png', texts: [{ k: 'parameters', v: 'a fox\nSteps: 30, Sampler: DPM++ 2M, CFG scale: 6' }] },
      ['tool:Stable Diffusion (paramètres de génération) 4 strong'],
      ['Stable Diffusion (paramètres de génération)'],
      "Réglages de génération d'images trouvés dans le fichier : Stable Diffusion (paramètres de génération).",
    ],
    [
      'unnamed settings alone',
      { format: 'png', texts: [{ k: 'Comment', v: '{"prompt": "x", "seed": 1}' }] },
      ['tool:outil de génération non identifié 4 strong'],
      ['outil de génération non identifié'],
      null,
    ],
    [
      'unnamed settings beside a named tool',
      { format: 'png', exif: { 305: 'Ideogram' }, texts: [{ k: 'Comment', v: '{"prompt": "x", "seed": 1}' }] },
      ['tool:Ideogram 4 strong'],
      ['Ideogram'],
      null,
    ],
    [
      'a free-text mention',
      { texts: [{ k: 'Commentaire JPEG', v: 'inspired by ComfyUI and Firefly' }] },
      ['mention:ComfyUI 1.2'],
      [],
      "Le nom « ComfyUI » apparaît dans les textes du fichier. Ce n'est qu'une mention, pas une preuve.",
    ],
    [
      'camera data follows, software kept when it names no tool',
      { exif: { ...camera, 305: 'Digital Photo Professional' } },
      ['exif -1.5 cam', 'software 0'],
      [],
      null,
    ],
  ];
  for (const [name, fields, expected, tools, phrase] of cases) {
    const got = provenanceSignals(prov(fields));
    assert.deepEqual(briefs(got.signals), expected, name);
    assert.deepEqual(got.tools, tools, name);
    if (phrase) assert.ok(got.signals[0].t.includes(phrase), `${name}: ${got.signals[0].t}`);
  }
});

test('metaSignals adds raw findings without repeating what the readers found', () => {
  const SD = 'Stable Diffusion (paramètres de génération)';
  const IPTC_LABEL = 'média généré par IA (norme IPTC)';
  // [case, scan record, expected briefs]
  const cases = [
    [
      'PNG settings also seen by the raw scan give one signal',
      scan({ core: [SD], prov: prov({ format: 'png', texts: [{ k: 'parameters', v: 'Steps: 20, Sampler: Euler' }] }) }),
      [`tool:${SD} 4 strong`],
    ],
    [
      'XMP AI declaration also seen by the raw scan',
      scan({ core: [IPTC_LABEL], isJpeg: true, prov: prov(xmpDeclares('trainedAlgorithmicMedia')) }),
      ['decl:ai 4 strong'],
    ],
    [
      'composite in XMP is never an AI declaration',
      scan({ composite: true, isJpeg: true, prov: prov(xmpDeclares('compositeWithTrainedAlgorithmicMedia')) }),
      ['decl:ai-mix 2.5 strong'],
    ],
    [
      'composite seen only by the raw scan',
      scan({ composite: true, prov: prov({ format: 'heif' }) }),
      ['decl:ai-mix 2.5 strong'],
    ],
    [
      'IPTC marker without readable XMP',
      scan({ core: [IPTC_LABEL], prov: prov({ format: 'mp4' }) }),
      ['decl:ai 4 strong'],
    ],
    ['raw ComfyUI marker', scan({ core: ['ComfyUI'] }), ['tool:ComfyUI 4 strong']],
    [
      'AI edit marker',
      scan({ edits: ["l'outil « Clean Up »"], prov: prov({ exif: camera }) }),
      ['exif -1.5 cam', "edit:l'outil « Clean Up » 2.5 strong"],
    ],
    [
      'apps',
      scan({
        apps: [
          { label: 'Remini', core: true },
          { label: 'Picsart', core: false },
        ],
      }),
      ['app:Remini 2.5 strong', 'app:Picsart 0.2'],
    ],
    [
      'weak word in a video',
      scan({ weak: ['Adobe Firefly'], prov: prov({ format: 'mp4' }) }),
      ['mention:Adobe Firefly 1.2'],
    ],
    [
      'weak word in a HEIF',
      scan({ weak: ['Adobe Firefly'], prov: prov({ format: 'heif', exif: camera }) }),
      ['exif -1.5 cam', 'mention:Adobe Firefly 1.2'],
    ],
    ['weak word in a file with no record', scan({ weak: ['OpenAI'] }), ['mention:OpenAI 1.2']],
    [
      'weak word in a JPEG',
      scan({ weak: ['Adobe Firefly'], isJpeg: true, prov: prov({ exif: camera }) }),
      ['exif -1.5 cam'],
    ],
    [
      'weak word in a PNG',
      scan({ weak: ['Adobe Firefly'], prov: prov({ format: 'png', exif: camera }) }),
      ['exif -1.5 cam'],
    ],
    [
      'weak word in a WebP',
      scan({ weak: ['Adobe Firefly'], prov: prov({ format: 'webp', exif: camera }) }),
      ['exif -1.5 cam'],
    ],
    [
      'weak word already a tool',
      scan({ weak: ['Midjourney'], prov: prov({ format: 'heif', exif: { 305: 'Midjourney' } }) }),
      ['tool:Midjourney 4 strong'],
    ],
    ['raw C2PA bytes, nothing strong', scan({ c2pa: true, prov: prov({ format: 'mp4' }) }), ['c2pa 0']],
    ['raw C2PA bytes beside a strong finding', scan({ c2pa: true, core: ['ComfyUI'] }), ['tool:ComfyUI 4 strong']],
    [
      'raw C2PA bytes beside a credential summary',
      scan({ c2pa: true, prov: prov({ format: 'mp4', c2pa: summary() }) }),
      ['c2pa 0'],
    ],
    ['phone video keys', scan({ mobileVideo: true, prov: prov({ format: 'mp4' }) }), ['mobile -1 cam']],
    ['JPEG without EXIF', scan({ isJpeg: true, prov: prov() }), ['noexif 0']],
    ['file named .jpg that could not be read', scan({ isJpeg: true }), ['noexif 0']],
    ['PNG without EXIF', scan({ prov: prov({ format: 'png' }) }), ['noexif 0']],
    ['WebP without EXIF', scan({ prov: prov({ format: 'webp' }) }), ['noexif 0']],
    ['HEIF without EXIF', scan({ prov: prov({ format: 'heif' }) }), []],
    ['unknown image format without EXIF', scan({ prov: prov({ format: 'autre' }) }), []],
    [
      'JPEG without EXIF but with a strong finding',
      scan({ isJpeg: true, core: ['ComfyUI'], prov: prov() }),
      ['tool:ComfyUI 4 strong'],
    ],
    ['JPEG with EXIF', scan({ isJpeg: true, prov: prov({ exif: { 274: true } }) }), []],
  ];
  for (const [name, record, expected] of cases) assert.deepEqual(briefs(metaSignals(record)), expected, name);
});

test('metaSignals reads a damaged record without throwing', () => {
  const damaged = [
    scan({ prov: { format: 'jpeg' } }),
    scan({
      prov: prov({
        xmpFacts: [null, { sourceTypes: 'x' }],
        texts: [null, { k: 3 }, { v: 5 }],
        xmp: [null],
        exif: { 305: 7 },
      }),
    }),
    scan({ prov: prov({ c2pa: { present: true, generators: null }, c2paCheck: { checked: true } }) }),
    scan({ core: null, apps: [null, {}], weak: 'x' }),
    null,
  ];
  for (const record of damaged) assert.ok(Array.isArray(metaSignals(record)));
});

test('nameSignals recognises the names generators give to their files', () => {
  const uuid = '0f8fad5b-d9cb-469f-a165-70867728950e';
  // [file name, expected brief or null]
  const cases = [
    ['Gemini_Generated_Image_a1b2c3d4e5f6.png', 'name:Google Gemini 2.2 hint'],
    ['ChatGPT Image 12 mai 2025, 10_14_03.png', 'name:ChatGPT (OpenAI) 2.2 hint'],
    ['DALL·E 2024-03-01 10.22.31 - a cat.webp', 'name:DALL·E 2.2 hint'],
    ['OIG3.abcDEF12345.jpg', 'name:Bing Image Creator (Microsoft) 2.2 hint'],
    ['Copilot_20250312_101500.png', 'name:Microsoft Copilot 2.2 hint'],
    ['ComfyUI_00042_.png', 'name:ComfyUI 2.2 hint'],
    ['ComfyUI_temp_abcd_00001_.png', 'name:ComfyUI 2.2 hint'],
    ['Leonardo_Phoenix_a_cat.jpg', 'name:Leonardo.ai 2.2 hint'],
    [`Default_a_cat_sitting_${uuid}_0.jpg`, 'name:Leonardo.ai 2.2 hint'],
    ['kling_20250101_xyz.mp4', 'name:Kling 2.2 hint'],
    ['Gen-3 Alpha 12345, a dog.mp4', 'name:Runway 2.2 hint'],
    ['00012-1234567890-a cat.png', 'name:Stable Diffusion (Automatic1111) 1.2'],
    ['Firefly a cat on a roof 12345.jpg', 'name:Adobe Firefly 1.2'],
    ['ideogram (3).jpeg', 'name:Ideogram 1.2'],
    ['hailuo_video_cat.mp4', 'name:Hailuo (MiniMax) 1.2'],
    [`user_a_cat_on_a_roof_${uuid}_2.png`, 'name:Midjourney 1.2'],
    [`00012-1234567890-x_abcdefgh_${uuid}.png`, 'name:Stable Diffusion (Automatic1111) 1.2'],
    [`C:\\Users\\élodie\\Downloads\\ChatGPT Image 3 juin.png`, 'name:ChatGPT (OpenAI) 2.2 hint'],
    ['/home/u/ComfyUI_00042_.png  ', 'name:ComfyUI 2.2 hint'],
    ['IMG_2045.JPG', null],
    ['ComfyUI_00042_.gif', null],
    ['   ', null],
    ['', null],
  ];
  for (const [name, expected] of cases) {
    const got = nameSignals(name);
    assert.deepEqual(briefs(got), expected ? [expected] : [], name);
  }
});

test('nameSignals shows the name cut at 60 characters and ignores very long names', () => {
  const sixty = 'ChatGPT Image ' + 'x'.repeat(42) + '.png';
  const seventy = 'ChatGPT Image ' + 'y'.repeat(52) + '.png';
  assert.equal(sixty.length, 60);
  assert.equal(
    nameSignals(sixty)[0].t,
    `Le nom du fichier (« ${sixty} ») ressemble à ceux que ChatGPT (OpenAI) donne aux fichiers qu'il crée. Un nom se change en un clic : ce n'est pas une preuve.`,
  );
  assert.ok(nameSignals(seventy)[0].t.startsWith(`Le nom du fichier (« ${seventy.slice(0, 57)}… »)`));
  assert.equal(nameSignals('ChatGPT Image ' + 'z'.repeat(282) + '.png').length, 1, '300 characters');
  assert.deepEqual(nameSignals('ChatGPT Image ' + 'z'.repeat(283) + '.png'), [], '301 characters');
  const accented = 'ChatGPT Image ' + 'é'.repeat(52) + '😀😀😀.png';
  assert.ok(nameSignals(accented)[0].t.includes(`« ChatGPT Image ${'é'.repeat(43)}… »`));
});

test('metaTools gives the tool names to show, without the generic one or a parenthesised tail', () => {
  const sig = (key) => ({ g: 'meta', w: 4, t: '', key });
  const cases = [
    [
      ['tool:Stable Diffusion (Automatic1111)', 'tool:outil de génération non identifié', 'tool:Midjourney'],
      ['Stable Diffusion', 'Midjourney'],
    ],
    [
      ['tool:Stable Diffusion (paramètres de génération)', 'tool:Stable Diffusion', 'tool:Flux (Black Forest Labs)'],
      ['Stable Diffusion', 'Flux'],
    ],
    [['tool:Google Veo (filigrane invisible)', 'mention:Midjourney', 'name:Kling', 'decl:ai'], ['Google Veo']],
    [['tool:(sans nom)'], ['(sans nom)']],
    [[], []],
  ];
  for (const [keys, names] of cases) assert.deepEqual(metaTools(keys.map(sig)), names, keys.join(', '));
  assert.deepEqual(metaTools([{ g: 'heur', w: 0.3, t: '' }, null]), []);
  // A tool named by forged credentials is no generator of the file.
  assert.deepEqual(metaTools([{ ...sig('tool:Midjourney'), forged: true }, sig('tool:DALL·E')]), ['DALL·E']);
});
