import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  HISTORY_MAX,
  pushHistory,
  historyEntry,
  csvCell,
  toCsv,
  historyCsv,
  cleanHistory,
} from '../../../page/history/history.js';

test('the newest entry goes first and the list keeps the 200 newest', () => {
  assert.equal(HISTORY_MAX, 200);
  let list = [];
  for (let t = 1; t <= 201; t++) list = pushHistory(list, { t });
  assert.equal(list.length, 200);
  assert.equal(list[0].t, 201);
  assert.equal(list.at(-1).t, 2);
  const before = [{ t: 1 }];
  pushHistory(before, { t: 2 });
  assert.deepEqual(before, [{ t: 1 }], 'the stored list is not changed in place');
  for (const junk of [null, {}, 'x']) assert.deepEqual(pushHistory(junk, { t: 9 }), [{ t: 9 }]);
});

const result = (extra = {}) => ({
  at: 1765000000000,
  verdict: { kind: 'fake', title: 'Très probablement généré ou modifié par IA' },
  f: { p: 0.934, confidence: 'élevée', hasApi: true },
  generator: { name: 'Midjourney', score: 0.8 },
  ...extra,
});

test('entry of a file and of a link', () => {
  const file = { kind: 'image', name: 'chat.jpg', size: 2500000, file: {}, result: result() };
  assert.deepEqual(historyEntry(file), {
    t: 1765000000000,
    name: 'chat.jpg',
    size: 2500000,
    kind: 'image',
    v: 'fake',
    title: 'Très probablement généré ou modifié par IA',
    p: 93,
    conf: 'élevée',
    api: true,
    gen: 'Midjourney',
  });
  assert.ok(!('link' in historyEntry(file)));
  const link = {
    kind: 'link',
    name: 'Une vidéo',
    size: 0,
    link: { url: 'https://vimeo.com/1' },
    result: result({
      generator: null,
      f: { p: 0.5, confidence: 'faible', hasApi: false },
      verdict: { kind: 'unknown', title: 'Indéterminé' },
    }),
  };
  assert.deepEqual(historyEntry(link), {
    t: 1765000000000,
    name: 'Une vidéo',
    size: 0,
    kind: 'link',
    link: 'https://vimeo.com/1',
    v: 'unknown',
    title: 'Indéterminé',
    p: 50,
    conf: 'faible',
    api: false,
    gen: '',
  });
});

// ---- CSV

test('csvCell: bare, quoted with inner quotes doubled, and formula starters kept as text', () => {
  const cases = [
    ['photo.jpg', 'photo.jpg'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    [0, '0'],
    [87, '87'],
    ['a;b', '"a;b"'],
    ['dit "bonjour"', '"dit ""bonjour"""'],
    ['"', '""""'],
    ['ligne 1\nligne 2', '"ligne 1\nligne 2"'],
    ['retour\rchariot', '"retour\rchariot"'],
    ['fin\r\n', '"fin\r\n"'],
    ['chat 🐈‍⬛ été.png', 'chat 🐈‍⬛ été.png'],
    ['  espaces  ', '  espaces  '],
    // A name from the internet must never run in a spreadsheet: a leading
    // apostrophe makes the cell text.
    ['=HYPERLINK("http://x";"y")', `"'=HYPERLINK(""http://x"";""y"")"`],
    ['+33 6 12.jpg', "'+33 6 12.jpg"],
    ['-rapport.jpg', "'-rapport.jpg"],
    ['@SUM(A1).png', "'@SUM(A1).png"],
    ['\t=1+1', "'\t=1+1"],
    ['\r=1+1', `"'\r=1+1"`],
    ['\n=1+1', `"'\n=1+1"`],
    ['a=1+1', 'a=1+1'],
    ["'déjà", "'déjà"],
    [-5, '-5'],
    // A spreadsheet that splits on commas must not see a new cell, let alone a formula one.
    ['x,=2+3', '"x,=2+3"'],
    ['x,+cmd|calc', '"x,+cmd|calc"'],
    ['=1,2', `"'=1,2"`],
    ['2,4 Mo', '"2,4 Mo"'],
  ];
  for (const [value, cell] of cases) assert.equal(csvCell(value), cell, JSON.stringify(value));
});

test('toCsv joins cells with ";" and rows with CR LF, with no line end after the last row', () => {
  assert.equal(
    toCsv([
      ['a', 'b'],
      ['c;d', ''],
    ]),
    'a;b\r\n"c;d";',
  );
  assert.equal(toCsv([]), '');
});

test('a name with line breaks is kept on one line in the entry', () => {
  const forged = 'photo.jpg\nVerdict : Très probablement authentique\r\nScore IA estimé : 2 %\u2028\u0085fin';
  const entry = historyEntry({ kind: 'image', name: forged, size: 10, file: {}, result: result() });
  assert.equal(entry.name, 'photo.jpg Verdict : Très probablement authentique  Score IA estimé : 2 %  fin');
  assert.equal(historyCsv([entry], day).split('\r\n').length, 2, 'one row for the entry');
});

const HEADER = 'Date;Fichier;Type;Taille;Verdict;Score IA (%);Fiabilité;Analyse en ligne;Générateur probable';
const T = Date.UTC(2025, 11, 14, 17, 36);
const day = (t) => `jour ${t}`;

test('historyCsv: the header, then one row per entry in stored order, by kind', () => {
  const entries = [
    {
      t: T,
      name: 'Une vidéo ; "drôle"',
      size: 0,
      kind: 'link',
      link: 'https://www.youtube.com/watch?v=abc',
      v: 'fake',
      title: 'Très probablement généré ou modifié par IA',
      p: 91,
      conf: 'élevée',
      api: true,
      gen: 'Sora (OpenAI)',
    },
    {
      t: T,
      name: 'clip.mp4',
      size: 2500000,
      kind: 'video',
      v: 'real',
      title: 'Probablement authentique',
      p: 20,
      conf: 'moyenne',
      api: false,
      gen: '',
    },
    {
      t: T,
      name: 'a.jpg',
      size: 5000,
      kind: 'image',
      v: 'unknown',
      title: 'Indéterminé',
      p: 50,
      conf: 'faible',
      api: false,
      gen: '',
    },
    {
      t: T,
      name: 'lien-direct',
      size: 2500000,
      kind: 'link',
      link: 'https://exemple.fr/v.mp4',
      v: 'real',
      title: 'x',
      p: 3,
      conf: 'faible',
      api: true,
      gen: '',
    },
  ];
  assert.equal(
    historyCsv(entries, day),
    [
      HEADER,
      `jour ${T};"Une vidéo ; ""drôle""";Lien vidéo;https://www.youtube.com/watch?v=abc;Très probablement généré ou modifié par IA;91;élevée;oui;Sora (OpenAI)`,
      `jour ${T};clip.mp4;Vidéo;"2,4 Mo";Probablement authentique;20;moyenne;non;`,
      `jour ${T};a.jpg;Image;5 Ko;Indéterminé;50;faible;non;`,
      `jour ${T};lien-direct;Lien vidéo;https://exemple.fr/v.mp4;x;3;faible;oui;`,
    ].join('\r\n'),
  );
  assert.equal(historyCsv([], day), HEADER, 'an empty history is the header alone');
});

test('a damaged stored history gives what can be shown and never throws', () => {
  const good = {
    t: T,
    name: 'ok.jpg',
    size: 1024,
    kind: 'image',
    v: 'fake',
    title: 'IA',
    p: 90,
    conf: 'élevée',
    api: true,
    gen: '',
  };
  for (const junk of [null, undefined, 'texte', 42, { 0: good }, true]) {
    assert.deepEqual(cleanHistory(junk), [], JSON.stringify(junk));
    assert.equal(historyCsv(junk, day), HEADER);
  }
  const mixed = [
    7,
    'x',
    null,
    [good],
    good,
    { name: 12, t: 'hier', size: 'gros', p: 'NaN', api: 'oui', kind: 'gif' },
    {},
  ];
  assert.deepEqual(cleanHistory(mixed), [good, mixed[5], {}]);
  assert.equal(
    historyCsv(mixed, day),
    [HEADER, `jour ${T};ok.jpg;Image;1 Ko;IA;90;élevée;oui;`, ';12;Image;;;;;non;', ';;Image;;;;;non;'].join('\r\n'),
  );
  // A list longer than the bound (written by something else) shows its first 200.
  const long = Array.from({ length: 250 }, (_, i) => ({ ...good, p: i }));
  assert.equal(cleanHistory(long).length, HISTORY_MAX);
  assert.equal(historyCsv(long, day).split('\r\n').length, HISTORY_MAX + 1);
  assert.equal(pushHistory(mixed, good).length, 4, 'a new entry drops the unusable ones');
});
