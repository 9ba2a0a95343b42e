// The HEIF decoder's pinned download and the notes a HEIC photo gets when its
// pixels cannot be read.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import { join } from 'node:path';
import { HEIF_LIB } from '../../../page/evidence/heif.js';
import { heicNote } from '../../../page/verdict/outcome.js';
import { root } from '../../../scripts/page-assembly.mjs';

const pkg = join(root, 'node_modules', 'libheif-js');

test("the decoder address names the pinned package file, and its digest is that file's SHA-384", async () => {
  const manifest = JSON.parse(await readFile(join(root, 'package.json'), 'utf8'));
  const installed = JSON.parse(await readFile(join(pkg, 'package.json'), 'utf8'));
  assert.equal(manifest.devDependencies['libheif-js'], '1.23.5');
  assert.equal(installed.version, '1.23.5');
  assert.match(HEIF_LIB.url, /^https:\/\/[^/]+\/npm\/libheif-js@1\.23\.5\/libheif-wasm\/libheif-bundle\.js$/);
  const bytes = await readFile(join(pkg, 'libheif-wasm', 'libheif-bundle.js'));
  assert.equal(HEIF_LIB.integrity, `sha384-${createHash('sha384').update(bytes).digest('base64')}`);
});

test('each reason a HEIC photo could not be read has its own sentence', () => {
  const kinds = ['offline', 'blocked', 'integrity', 'start', 'decode'];
  const notes = kinds.map(heicNote);
  assert.equal(new Set(notes).size, kinds.length);
  assert.equal(
    heicNote('offline'),
    "Cette photo HEIC n'a pas pu être lue : le lecteur n'a pas pu être téléchargé (pas de connexion ?). Seules ses métadonnées ont été examinées. Pour une analyse complète, convertis-la en JPEG (Photos de Windows : « Enregistrer sous »).",
  );
  for (const n of notes) {
    assert.ok(n.startsWith("Cette photo HEIC n'a pas pu être lue : "), n);
    assert.ok(n.endsWith('convertis-la en JPEG (Photos de Windows : « Enregistrer sous »).'), n);
  }
  assert.doesNotMatch(
    heicNote('decode'),
    /télécharg|connexion/,
    'a file the decoder cannot read is not a network fault',
  );
  assert.equal(heicNote(undefined), heicNote('decode'));
});
