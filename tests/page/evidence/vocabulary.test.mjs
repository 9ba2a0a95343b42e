import { test } from 'node:test';
import assert from 'node:assert/strict';
import { EDIT_MARKERS, MARKERS, MOBILE_VIDEO_KEYS, SOURCE_TYPE_RE } from '../../../page/evidence/vocabulary.js';
import { scanText } from '../../../page/evidence/scan.js';

// The scan text is the file's bytes read one per character (windows-1252) and lower-cased.
const scanTextOf = (text) => new TextDecoder('latin1').decode(Buffer.from(text, 'utf8')).toLowerCase();

test('raw markers are written so that the lower-cased scan text can contain them', () => {
  for (const text of [...MARKERS.map((m) => m.text), ...EDIT_MARKERS.map((m) => m.text), ...MOBILE_VIDEO_KEYS]) {
    assert.equal(text, text.toLowerCase(), text);
  }
});

test('markers and apps are found in the scan text of what files really say', () => {
  // [text written by the producer, label a marker or app must give]
  const cases = [
    ['Made with DALL·E', 'DALL·E'],
    ['Created by DALL-E 3', 'DALL·E'],
    ['Made with Google AI', 'Google AI'],
    ['Modified with Clean Up', "l'outil « Clean Up » d'Apple Photos (suppression d'objets par IA)"],
    ['Remini Web', 'Remini'],
    ['Topaz Photo AI 2.4', 'Topaz Photo AI'],
    ['Gigapixel AI 7', 'Topaz Gigapixel'],
    ["Let's Enhance", "Let's Enhance"],
    ['VanceAI Image Enhancer', 'VanceAI'],
    ['Luminar Neo', 'Luminar'],
    ['Real-ESRGAN x4plus', 'Real-ESRGAN'],
  ];
  for (const [written, label] of cases) {
    const found = scanText(scanTextOf(written));
    const labels = [...found.core, ...found.weak, ...found.edits, ...found.apps.map((a) => a.label)];
    assert.ok(labels.includes(label), `${written} → ${labels}`);
  }
});

test('AI apps do not fire on ordinary words that contain their names', () => {
  for (const word of ['preminimal', 'fotorama', 'meituan', 'evotor']) {
    assert.deepEqual(scanText(word).apps, [], word);
  }
});

test('source-type addresses in credential data are read as their longest term', () => {
  const base = 'http://cv.iptc.org/newscodes/digitalsourcetype/';
  // [address as written, term found]
  const cases = [
    ['compositeWithTrainedAlgorithmicMedia', 'compositewithtrainedalgorithmicmedia'],
    ['trainedAlgorithmicMedia', 'trainedalgorithmicmedia'],
    ['compositeCapture', 'compositecapture'],
    ['compositeSynthetic', 'compositesynthetic'],
    ['composite', 'composite'],
    ['minorHumanEdits', 'minorhumanedits'],
    ['algorithmicallyEnhanced', 'algorithmicallyenhanced'],
  ];
  for (const [term, expected] of cases) {
    const found = [...`"${base}${term}"`.matchAll(SOURCE_TYPE_RE)].map((m) => m[1].toLowerCase());
    assert.deepEqual(found, [expected], term);
  }
  const two = `${base}digitalCapture ... ${base.toUpperCase()}TRAINEDALGORITHMICMEDIA`;
  assert.deepEqual(
    [...two.matchAll(SOURCE_TYPE_RE)].map((m) => m[1].toLowerCase()),
    ['digitalcapture', 'trainedalgorithmicmedia'],
  );
});
