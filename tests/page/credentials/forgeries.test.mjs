// Forged variants of the real signed files, made as a forger would (tests/support/forgeries.mjs):
// each keeps the hard binding intact, so only the credential checks can catch it. The table
// states what the page must conclude: exactly what it concludes for the untouched file
// ("same"), the same check with the forger's additions shown only as declared, never as
// verified ("declared"), or a forgery caught ("invalid").
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { verifyC2pa } from '../../../page/credentials/verify.js';
import { analyzeC2pa } from '../../../page/credentials/manifest.js';
import { c2paStatusText, c2paSteps } from '../../../page/credentials/steps.js';
import { provenanceSignals, metaTools } from '../../../page/evidence/signals.js';
import { fileDetails } from '../../../page/verdict/details.js';
import { readProvenance } from '../../../page/evidence/containers.js';
import { builtInList } from '../../support/trust.mjs';
import { FORGERIES, loadOriginals, unquoted, byKey, strongOf, invalidEnding } from '../../support/forgeries.mjs';

const TODAY = Date.UTC(2026, 11, 15);
let files;
let list;

before(async () => {
  list = await builtInList();
  files = await loadOriginals();
});

// What the page makes of a file's credentials: the check, the signals, the credentials
// row of the file data and the history steps.
async function judge(bytes) {
  const prov = await readProvenance(bytes, null, { analyzeC2pa });
  prov.c2paCheck = await verifyC2pa(prov, bytes, bytes.length, { trust: list, now: TODAY });
  const k = prov.c2paCheck;
  const { signals } = provenanceSignals(prov, { c2paStatusText });
  const row = fileDetails({ prov, c2paStatusText }).find((d) => d.k === 'Identifiants de contenu (C2PA)')?.v ?? '';
  return {
    check: { status: k.status, sig: k.sig, claim: k.claim, bind: k.bind, signer: k.signer, signedAt: k.signedAt },
    signals: signals.map((s) => ({ key: s.key, w: s.w, strong: !!s.strong, t: s.t })),
    tools: metaTools(signals),
    row,
    steps: c2paSteps(prov.c2pa, k),
  };
}

test('forged variants of the real files get their stated outcome', async () => {
  for (const f of FORGERIES) {
    const plain = await judge(files[f.file]);
    const forged = await f.make(files[f.file]);
    assert.equal(forged.length, files[f.file].length, f.name);
    const got = await judge(forged);
    if (f.want === 'same') {
      assert.deepEqual(got, plain, f.name);
    } else if (f.want === 'declared') {
      assert.deepEqual(got.check, plain.check, f.name);
      assert.deepEqual(strongOf(got), strongOf(plain), f.name);
      assert.deepEqual(got.tools, plain.tools, f.name);
    } else {
      assert.equal(got.check.status, f.want, f.name);
      if (f.want === 'invalid') assert.ok(got.row.endsWith(invalidEnding(f)), `${f.name}: ${got.row}`);
      // Outside the quotes that set names apart, nothing says verified.
      assert.ok(!got.signals.some((s) => /(?<!non )vérifiés/.test(unquoted(s.t))), f.name);
      assert.doesNotMatch(unquoted(got.row), /signature vérifiée/, f.name);
    }
    f.also?.(got, plain);
  }
});

test('untouched: an AI origin said only by the ingredient manifest is declared, not verified', async () => {
  const got = await judge(files['ocsp.jpg']);
  const brief = (s) => [s.key, s.w, s.strong];
  assert.deepEqual(brief(byKey(got, 'decl:ai')), ['decl:ai', 1.2, false]);
  assert.deepEqual(brief(byKey(got, 'decl:ai-mix')), ['decl:ai-mix', 2.5, true]);
  assert.match(
    byKey(got, 'decl:ai-mix').t,
    /^Identifiants de contenu \(C2PA\) vérifiés, signés par « Adobe Inc\. — Adobe C2PA » :/,
  );
  // The active claim itself names Firefly as the agent of its edits: a verified tool.
  assert.deepEqual(got.tools, ['Adobe Firefly']);
  assert.deepEqual(
    got.steps.map((s) => s.signed),
    [false, true],
  );
  assert.match(got.row, /^présents · signés par « Adobe Inc\. — Adobe C2PA » · créés ou modifiés avec Adobe_Photoshop/);
});
