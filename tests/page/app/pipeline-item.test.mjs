// analyzeItem under node: no bitmap decoder here, so a picture is judged on its
// metadata, which is enough to see how the analysis fails or stops as a whole.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { analyzeItem } from '../../../page/app/pipeline.js';

const NO_KEYS = { user: '', secret: '', useApi: false, frames: 8, deepfake: false };

// A file taken from the disk and moved away since: every read rejects, in the
// browser's own (English) words.
class GoneFile extends Blob {
  constructor() {
    super([new Uint8Array(64)], { type: 'image/jpeg' });
    this.name = 'vacances.jpg';
  }
  slice() {
    return new GoneFile();
  }
  async arrayBuffer() {
    throw new DOMException('The requested file could not be read.', 'NotReadableError');
  }
}

test('a file whose bytes cannot be read fails the analysis with a French reason', async () => {
  for (const kind of ['image', 'video']) {
    await assert.rejects(
      analyzeItem({ kind, file: new GoneFile() }, NO_KEYS, new AbortController().signal, () => {}),
      {
        message:
          "Ce fichier n'a pas pu être lu : il a peut-être été déplacé, supprimé ou modifié depuis que tu l'as ajouté.",
      },
      kind,
    );
  }
});

test('a stop set during the metadata scan ends the analysis with the stop error', async () => {
  const ctl = new AbortController();
  const file = new File([new Uint8Array([0xff, 0xd8, 0xff, 0xd9])], 'a.jpg', { type: 'image/jpeg' });
  const steps = [];
  const going = analyzeItem({ kind: 'image', file }, NO_KEYS, ctl.signal, (t) => steps.push(t));
  ctl.abort();
  await assert.rejects(going, { name: 'AbortError', message: 'Analyse arrêtée' });
  assert.deepEqual(steps, ['Lecture des métadonnées…']);
});
