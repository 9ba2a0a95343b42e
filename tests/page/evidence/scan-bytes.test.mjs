// The scan answers most files from their bytes without decoding them: its marker fields must
// be exactly those of scanText over the decoded, lower-cased text, whatever the bytes hold.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { File } from 'node:buffer'; // a global only from Node 20
import { scanMeta, scanText } from '../../../page/evidence/scan.js';
import { MARKERS, EDIT_MARKERS, MOBILE_VIDEO_KEYS } from '../../../page/evidence/vocabulary.js';

const MiB = 1048576;
const WIN1252 = new TextDecoder('windows-1252');

// The scan text as the readers define it: each part decoded, lower-cased, ended by a line break.
function reference(bytes) {
  const parts =
    bytes.length > 10 * MiB ? [bytes.subarray(0, 5 * MiB), bytes.subarray(bytes.length - 5 * MiB)] : [bytes];
  return scanText(parts.map((p) => WIN1252.decode(p).toLowerCase() + '\n').join(''));
}

const marks = ({ core, weak, composite, edits, c2pa, mobileVideo, apps }) => ({
  core,
  weak,
  composite,
  edits,
  c2pa,
  mobileVideo,
  apps,
});

const WORDS = [
  ...MARKERS.map((m) => m.text),
  ...EDIT_MARKERS.map((m) => m.text),
  ...MOBILE_VIDEO_KEYS,
  'c2pa',
  'compositewithtrainedalgorithmicmedia',
  'Steps: 20, Sampler: Euler a',
  '"class_type": "KSampler"',
  'REMINI',
  'premini',
  'Real-ESRGAN',
  'luminar ',
  'skylum',
  "Let's Enhance",
  'Picsart',
  'fotorama',
  'MidJourney',
  'TEXTWORKFLOW',
  'stable',
  'diffusion',
  'invokeai',
  'ComfyUI',
  'c2p',
  'synth',
  'openal',
];
const utf8 = (s) => Buffer.from(s, 'utf8');
const glue = [
  Buffer.from([0]),
  Buffer.from(' '),
  Buffer.from('x'),
  Buffer.from([0xff, 0x89]),
  utf8('DALL·E'),
  Buffer.from([0xc9, 0x8a]),
];

test("scanMeta gives scanText's marker fields on files of planted words, near-misses and noise", async () => {
  let seed = 11;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  for (let round = 0; round < 400; round++) {
    const pieces = [];
    for (let k = 1 + rand(6); k > 0; k--) {
      pieces.push(glue[rand(glue.length)]);
      let w = WORDS[rand(WORDS.length)];
      if (rand(3) === 0) w = w.toUpperCase();
      if (rand(5) === 0) w = w.slice(0, 1 + rand(w.length)); // a cut word
      pieces.push(Buffer.from(w, 'latin1'));
      if (rand(4) === 0) pieces.push(Buffer.from(Array.from({ length: rand(40) }, () => rand(256))));
    }
    const bytes = new Uint8Array(Buffer.concat(pieces));
    const got = await scanMeta(new File([bytes], 'x.bin'), false);
    assert.deepEqual(
      marks(got),
      reference(bytes),
      `round ${round}: ${JSON.stringify(Buffer.from(bytes).toString('latin1'))}`,
    );
  }
});

test('the composite declaration is blanked out as scanText does: words it separated meet across the blank', async () => {
  const C = 'CompositeWithTrainedAlgorithmicMedia';
  const cases = [
    ['stable' + C + 'diffusion', { composite: true, weak: ['Stable Diffusion'] }],
    [
      'luminar' + C + 'neo' + C + 'trainedalgorithmicmedia',
      { composite: true, apps: [{ label: 'Luminar', core: false }], core: ['média généré par IA (norme IPTC)'] },
    ],
    [C + C + 'c2pa', { composite: true, c2pa: true }],
    ['x' + C.slice(0, -1) + ' remini', { apps: [{ label: 'Remini', core: true }] }],
  ];
  for (const [text, want] of cases) {
    const bytes = new Uint8Array(Buffer.from(text, 'latin1'));
    const got = marks(await scanMeta(new File([bytes], 'x.bin'), false));
    assert.deepEqual(got, reference(bytes), text);
    for (const [k, v] of Object.entries(want)) assert.deepEqual(got[k], v, `${text}: ${k}`);
  }
});

test('a word across a cut of the two-ends scan counts in neither part', async () => {
  const size = 11 * MiB;
  const bytes = new Uint8Array(size);
  const put = (s, at) => bytes.set(Buffer.from(s, 'latin1'), at);
  put('midjourney', 5 * MiB - 4); // straddles the end of the first part
  put('com.android.version', size - 5 * MiB - 3); // straddles the start of the last part
  put('sd-metadata', 5 * MiB - 11); // ends exactly with the first part
  put('c2pa', size - 4); // the file's last bytes
  const got = await scanMeta(new File([bytes], 'big.bin'), false);
  assert.deepEqual(marks(got), reference(bytes));
  assert.deepEqual(got.core, ['InvokeAI']);
  assert.deepEqual(got.weak, []);
  assert.equal(got.mobileVideo, false);
  assert.equal(got.c2pa, true);
});

test('an image over 48 MiB: the head read for its provenance gives the text scan only its first 5 MiB', async () => {
  const size = 50 * MiB;
  const at = (s, offset) => ({ s: Buffer.from(s, 'latin1'), offset });
  const words = [
    at('remini', 100),
    at('midjourney', 6 * MiB),
    at('com.apple.quicktime.make', 7 * MiB),
    at('c2pa', size - 100),
  ];
  const pieces = [];
  let pos = 0;
  for (const w of words) {
    pieces.push(new Uint8Array(w.offset - pos), w.s);
    pos = w.offset + w.s.length;
  }
  pieces.push(new Uint8Array(size - pos));
  const got = await scanMeta(new File([new Blob(pieces)], 'huge.jpg', { type: 'image/jpeg' }), false);
  assert.deepEqual(got.apps, [{ label: 'Remini', core: true }]);
  assert.deepEqual(got.weak, [], 'a marker at 6 MiB is in the provenance head, not in the text scan');
  assert.equal(got.mobileVideo, false);
  assert.equal(got.c2pa, true);
});
