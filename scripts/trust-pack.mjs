// Packs the built-in trust list of the page from the list files kept unchanged in
// page/credentials/trust/ (refreshing the list means replacing those files):
//   anchors "c2pa": every certificate of c2pa/C2PA-TRUST-LIST.pem, named by its entity
//     (TEName) in c2pa/C2PA-TRUST-LIST.json, else by its subject organisation;
//   anchors "itl": the distinct certificates of itl/anchors.pem, in file order, named
//     by subject organisation, else common name;
//   allowed: the SHA-256 of each certificate of itl/allowed.pem, grouped by its subject
//     organisation (else common name), groups in code-unit order;
//   ekus: the identifiers of sdk/valid_eku_oids.cfg;
//   tsa: every certificate of c2pa/C2PA-TSA-TRUST-LIST.pem (the time-stamping
//     authorities), named by its entity in c2pa/C2PA-TSA-TRUST-LIST.json.
// The page receives base64 of raw DEFLATE of the JSON as the constant TRUST_PACKED.
import { readFile } from 'node:fs/promises';
import { createHash } from 'node:crypto';
import { deflateRawSync } from 'node:zlib';
import { join } from 'node:path';
import { certNames } from '../page/credentials/der.js';

const ITL_INFO = 'liste provisoire du site Verify (gelée début 2026)';

export const trustDir = (root) => join(root, 'page', 'credentials', 'trust');

// The base64 bodies of the PEM certificates of a text, in order.
function pemBlocks(text) {
  const out = [];
  const re = /-----BEGIN CERTIFICATE-----([\s\S]*?)-----END CERTIFICATE-----/g;
  for (const m of text.matchAll(re)) out.push(m[1].replace(/[^A-Za-z0-9+/=]/g, ''));
  return out;
}

const derOf = (b64) => new Uint8Array(Buffer.from(b64, 'base64'));
const canonical = (b64) => Buffer.from(b64, 'base64').toString('base64');

function subjectName(b64) {
  const s = certNames(derOf(b64))?.subject ?? {};
  return s.O || s.CN || '';
}

// Certificate (canonical base64) → TEName, from the trusted entities of the JSON list.
function entityNames(json) {
  const names = new Map();
  for (const entity of json?.LoTE?.TrustedEntitiesList ?? []) {
    const name = entity?.TrustedEntityInformation?.TEName?.[0]?.value;
    for (const service of entity?.TrustedEntityServices ?? []) {
      for (const cert of service?.ServiceInformation?.ServiceDigitalIdentity?.X509Certificates ?? []) {
        if (name && cert?.val) names.set(canonical(cert.val), name);
      }
    }
  }
  return names;
}

// The list object {info, ekus, anchors, allowed, tsa} from the files under dir.
export async function trustList(dir) {
  const read = (path) => readFile(join(dir, path), 'utf8');
  const json = JSON.parse(await read('c2pa/C2PA-TRUST-LIST.json'));
  const names = entityNames(json);
  const anchors = pemBlocks(await read('c2pa/C2PA-TRUST-LIST.pem')).map((b64) => [
    names.get(canonical(b64)) || subjectName(b64),
    'c2pa',
    canonical(b64),
  ]);
  const seen = new Set();
  for (const b64 of pemBlocks(await read('itl/anchors.pem')).map(canonical)) {
    if (seen.has(b64)) continue;
    seen.add(b64);
    anchors.push([subjectName(b64), 'itl', b64]);
  }
  const groups = new Map();
  for (const b64 of pemBlocks(await read('itl/allowed.pem'))) {
    const digest = createHash('sha256').update(derOf(b64)).digest('hex');
    const entity = subjectName(b64);
    if (!groups.has(entity)) groups.set(entity, []);
    if (!groups.get(entity).includes(digest)) groups.get(entity).push(digest);
  }
  const allowed = [...groups.entries()].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  const ekus = (await read('sdk/valid_eku_oids.cfg'))
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => /^\d+(\.\d+)+$/.test(l));
  const issued = json?.LoTE?.ListAndSchemeInformation?.ListIssueDateTime;
  const info = { c2pa: typeof issued === 'string' ? issued.slice(0, 10) : '', itl: ITL_INFO };
  const tsaNames = entityNames(JSON.parse(await read('c2pa/C2PA-TSA-TRUST-LIST.json')));
  const tsa = pemBlocks(await read('c2pa/C2PA-TSA-TRUST-LIST.pem')).map((b64) => [
    tsaNames.get(canonical(b64)) || subjectName(b64),
    canonical(b64),
  ]);
  return { info, ekus, anchors, allowed, tsa };
}

export const packTrust = (list) => deflateRawSync(Buffer.from(JSON.stringify(list)), { level: 9 }).toString('base64');

// esbuild's define for the page bundle: the packed list in place of QUORVANE_TRUST_PACKED.
export async function trustDefine(root) {
  return { QUORVANE_TRUST_PACKED: JSON.stringify(packTrust(await trustList(trustDir(root)))) };
}
