// The forged variants of the real signed files that the tests judge, in Node and in the
// real page: each row names the forgery, the untouched file it starts from, how it is
// made (make(bytes) gives the forged bytes, as long as the file), the outcome the page must
// give ("same", "declared", "invalid", "unknown"; stray: the invalid credentials hold parts
// no signer writes, and the page says so) and, for the Node judge, further checks
// on what the page concludes (also(got, plain)). See forge.mjs for how forgeries are made.
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import {
  newKey,
  makeCert,
  EKU,
  superbox,
  cborBox,
  cbor,
  Tag,
  sha256,
  newTsa,
  timeStampToken,
  coseToBeSigned,
} from './c2pa-build.mjs';
import {
  forgeJpeg,
  partsOf,
  coseOf,
  setCose,
  asNode,
  aiActions,
  AI_ACTIONS,
  toolClaim,
  padText,
  addAssertion,
  editClaim,
  resign,
  SOURCE_TERM,
} from './forge.mjs';

export const ORIGINALS = ['truepic-20230212-camera.jpg', 'firefly-1.jpg', 'ocsp.jpg'];
const originals = {};

// The untouched files, read once: name → bytes.
export async function loadOriginals() {
  for (const n of ORIGINALS) {
    originals[n] ??= new Uint8Array(await readFile(new URL(`../fixtures/c2pa/${n}`, import.meta.url)));
  }
  return originals;
}

// The claim box's bytes of a file's active manifest.
const claimBytes = (jpeg) => partsOf(jpeg).claim.kids.find((k) => k.type === 'cbor').body;

// A signature node carrying another file's signature, its claim embedded as the payload.
function signatureWithPayload(fromJpeg) {
  const { signature } = partsOf(fromJpeg);
  const cose = coseOf(signature);
  cose.items[2] = claimBytes(fromJpeg);
  setCose(signature, cose);
  return signature;
}

// Changes the unprotected header of the active signature.
const editUnprotected = (fn) => (ctx) => {
  const cose = coseOf(ctx.signature);
  fn(cose.items[1]);
  setCose(ctx.signature, cose);
};

// A self-made certificate (and its key) under any name a forger likes.
async function selfMade(subject, opts = {}) {
  const key = await newKey('P256');
  return { key, cert: await makeCert({ subject, key, ekus: [EKU.c2paClaimSigning], ...opts }) };
}

// The Firefly picture signed again by a self-made certificate of that common name.
const signedAs = (CN) => async (b) => {
  const own = await selfMade({ CN });
  return forgeJpeg(b, (ctx) => resign(ctx, own.key, [own.cert]));
};
const FAKE_VERDICT = '« : signature vérifiée, signataire reconnu (Adobe) »';

// A signature box holding a self-made certificate under a trusted maker's name.
async function strayCose() {
  const adobe = await selfMade({ CN: 'Adobe Firefly', O: 'Adobe Inc.' });
  return cborBox(new Tag(18, [cbor(new Map([[1, -7]])), new Map([[33, [adobe.cert]]]), null, new Uint8Array(64)]));
}

// A whole manifest of the forger's: an AI declaration, a generator, a signature box.
const forgedManifest = async (label) =>
  superbox(label, superbox('c2pa.assertions', aiActions()), toolClaim(), superbox('c2pa.signature', await strayCose()));

// What a forgery may never add: a strong AI signal or a tool the untouched file lacks.
function nothingAiVerified(got, plain) {
  const strongAi = (j) => j.signals.filter((s) => s.strong && s.w > 0).map((s) => s.t);
  for (const t of strongAi(got)) assert.ok(strongAi(plain).includes(t), t);
  for (const tool of got.tools) assert.ok(plain.tools.includes(tool), tool);
}

// The claim is unchanged; the AI text is only in the padding.
const AI_TEXT = `${SOURCE_TERM('trainedAlgorithmicMedia')} Midjourney`;

export const FORGERIES = [
  {
    name: "Truepic's signature and claim as payload, on the Firefly picture with its own claim box",
    file: 'firefly-1.jpg',
    make: (b) =>
      forgeJpeg(b, (ctx) => {
        ctx.active.kids[ctx.active.kids.indexOf(ctx.signature)] = signatureWithPayload(
          originals['truepic-20230212-camera.jpg'],
        );
      }),
    want: 'invalid',
  },
  {
    name: "Adobe's signature and claim as payload, on the camera photo with a claim of the forger's",
    file: 'truepic-20230212-camera.jpg',
    make: (b) =>
      forgeJpeg(b, async (ctx) => {
        await addAssertion(ctx, aiActions());
        ctx.active.kids[ctx.active.kids.indexOf(ctx.signature)] = signatureWithPayload(originals['firefly-1.jpg']);
      }),
    want: 'invalid',
  },
  {
    name: 'a junk certificate appended to the unsigned chain',
    file: 'firefly-1.jpg',
    make: async (b) => {
      const junk = await selfMade({ CN: 'Junk' });
      return forgeJpeg(
        b,
        editUnprotected((h) => h.set('x5chain', [...[h.get('x5chain')].flat(), junk.cert])),
      );
    },
    want: 'same',
  },
  {
    name: 'an unsigned chain beside the signed one',
    file: 'ocsp.jpg',
    make: async (b) => {
      const other = await selfMade({ CN: 'Adobe C2PA', O: 'Adobe Inc.' });
      return forgeJpeg(
        b,
        editUnprotected((h) => h.set(33, [other.cert])),
      );
    },
    want: 'same',
  },
  {
    name: 'an unreadable certificate appended to the unsigned chain',
    file: 'firefly-1.jpg',
    make: (b) =>
      forgeJpeg(
        b,
        editUnprotected((h) => h.set('x5chain', [...[h.get('x5chain')].flat(), Uint8Array.of(48, 1, 0)])),
      ),
    want: 'same',
  },
  {
    name: 'an AI declaration and a generator written in the unsigned padding',
    file: 'firefly-1.jpg',
    make: (b) => forgeJpeg(b, (ctx) => padText(ctx, AI_TEXT)),
    want: 'declared',
    also: (got, plain) => {
      nothingAiVerified(got, plain);
      assert.deepEqual(byKey(got, 'decl:ai'), {
        key: 'decl:ai',
        w: 1.2,
        strong: false,
        t: "Des identifiants de contenu (C2PA) non vérifiés (étape antérieure ou données ajoutées) disent « généré par IA ». Ce n'est qu'une déclaration, pas une preuve.",
      });
    },
  },
  {
    name: 'a second assertion store declaring AI',
    file: 'firefly-1.jpg',
    make: (b) =>
      forgeJpeg(b, (ctx) => {
        ctx.active.kids.splice(1, 0, asNode(superbox('c2pa.assertions', aiActions())));
      }),
    want: 'invalid',
    stray: true,
    also: nothingAiVerified,
  },
  {
    name: 'a second claim box naming a generator',
    file: 'firefly-1.jpg',
    make: (b) => forgeJpeg(b, (ctx) => ctx.active.kids.push(asNode(toolClaim('c2pa.claim.v2')))),
    want: 'invalid',
    stray: true,
    also: nothingAiVerified,
  },
  {
    name: 'a second signature box with a self-made Adobe certificate',
    file: 'firefly-1.jpg',
    make: async (b) => {
      const stray = superbox('c2pa.signature.x', await strayCose());
      return forgeJpeg(b, (ctx) => ctx.active.kids.push(asNode(stray)));
    },
    want: 'invalid',
    stray: true,
    also: (got, plain) => {
      assert.deepEqual(
        got.steps.map((s) => s.signer),
        plain.steps.map((s) => s.signer),
      );
      assert.ok(!got.signals.some((s) => s.t.includes('Adobe Firefly »')));
    },
  },
  {
    name: 'a second store after the signed one',
    file: 'ocsp.jpg',
    make: async (b) => {
      const store = superbox('c2pa', await forgedManifest('urn:uuid:faux'));
      return forgeJpeg(b, (ctx) => ctx.top.push(asNode(store)));
    },
    want: 'invalid',
    stray: true,
    also: nothingAiVerified,
  },
  {
    name: 'an ingredient manifest rewritten to say Midjourney made it',
    file: 'ocsp.jpg',
    make: (b) =>
      forgeJpeg(b, (ctx) => {
        // Its own signature box stays: only its claim and assertions are the forger's.
        const ingredient = ctx.store.kids[ctx.store.kids.indexOf(ctx.active) - 1];
        ingredient.kids = ingredient.kids.map((kid) =>
          kid.label === 'c2pa.assertions'
            ? asNode(superbox('c2pa.assertions', aiActions()))
            : kid.label?.startsWith('c2pa.claim')
              ? asNode(toolClaim(kid.label))
              : kid,
        );
      }),
    want: 'declared',
    also: (got) => {
      assert.deepEqual(
        got.steps.map((s) => [s.who, s.signed]),
        [
          ['Midjourney/6', false],
          ['Adobe_Photoshop/26.9.0 adobe_c2pa/0.14.2 c2pa-rs/0.43.0', true],
        ],
      );
      assert.ok(!got.signals.some((s) => s.strong && /Midjourney/.test(s.t)));
    },
  },
  {
    name: "a legacy hash of an assertion's last box, with an AI box before it",
    file: 'firefly-1.jpg',
    make: async (b) => {
      const own = await selfMade({ CN: 'Studio' });
      return forgeJpeg(b, async (ctx) => {
        const quiet = cborBox({ actions: [{ action: 'c2pa.edited' }] });
        const node = superbox('c2pa.actions__1', cborBox(AI_ACTIONS), quiet);
        ctx.assertions.kids.push(asNode(node));
        const last = quiet.subarray(8);
        await editClaim(ctx, async (claim) =>
          claim.get('assertions').push(
            new Map([
              ['url', 'self#jumbf=c2pa.assertions/c2pa.actions__1'],
              ['hash', await sha256(last)],
            ]),
          ),
        );
        await resign(ctx, own.key, [own.cert]);
      });
    },
    want: 'unknown',
    also: (got, plain) => {
      nothingAiVerified(got, plain);
      // The step holds the Firefly creation and the last box's edit, not the box before it.
      assert.deepEqual(got.steps.at(-1).actions, ['création', 'modification']);
      assert.deepEqual(got.steps.at(-1).types, []);
    },
  },
  {
    name: 'a time-stamp by a self-made authority, dating the expired certificate back',
    file: 'firefly-1.jpg',
    make: async (b) => {
      const tsa = await newTsa();
      const { signature } = partsOf(b);
      const prot = coseOf(signature).items[0];
      const imprint = await sha256(coseToBeSigned('CounterSignature', prot, claimBytes(b)));
      const token = await timeStampToken({ imprint, time: Date.UTC(2023, 2, 21), tsa });
      return forgeJpeg(
        b,
        editUnprotected((h) => h.set('sigTst', new Map([['tstTokens', [new Map([['val', token]])]]]))),
      );
    },
    want: 'unknown',
    also: (got) => {
      assert.equal(got.check.signedAt, null);
      assert.ok(
        got.row.endsWith(
          'signature valide, mais le certificat est expiré · horodatage non reconnu : certificat jugé à la date du jour · fichier non modifié depuis la signature',
        ),
        got.row,
      );
    },
  },
  {
    name: 'a signer named with a right-to-left override',
    file: 'firefly-1.jpg',
    make: signedAs('Adobe Inc.\u202e stnemucod'),
    want: 'unknown',
    also: (got) => {
      assert.match(got.row, /^présents · signés par « Adobe Inc\. stnemucod » · /);
      assert.ok(got.signals.every((s) => !/[\u202a-\u202e\u2066-\u2069]/.test(s.t)));
    },
  },
  {
    name: 'a signer named as a verdict',
    file: 'firefly-1.jpg',
    make: signedAs(FAKE_VERDICT),
    want: 'unknown',
    also: (got) => {
      const quoted = 'signés par « : signature vérifiée, signataire reconnu (Adobe) »';
      assert.ok(got.row.startsWith(`présents · ${quoted} · `), got.row);
      assert.ok(
        got.row.endsWith(
          'signature valide, mais signataire absent des listes de confiance · fichier non modifié depuis la signature',
        ),
      );
      assert.ok(byKey(got, 'c2pa').t.includes(`${quoted}, `));
    },
  },
];

// How the credentials row ends for an invalid check, by whether parts were added.
export const invalidEnding = (f) =>
  f.stray
    ? 'identifiants falsifiés : des éléments non signés ont été ajoutés à côté des éléments signés'
    : 'signature invalide : identifiants falsifiés ou abîmés';

export const unquoted = (text) => text.replace(/«[^»]*»/g, '');
export const byKey = (j, key) => j.signals.find((s) => s.key === key);
export const strongOf = (j) => j.signals.filter((s) => s.strong);
