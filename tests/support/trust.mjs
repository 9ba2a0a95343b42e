// The built-in trust list for node tests, made from the list files by the same packer
// the page build uses. withBuiltInTrust() gives trust.js the packed text the bundle
// would carry, then imports it (call it before anything imports trust.js).
import { trustList, trustDir, packTrust } from '../../scripts/trust-pack.mjs';
import { root } from '../../scripts/page-assembly.mjs';

export const builtInList = () => trustList(trustDir(root));

export async function withBuiltInTrust() {
  globalThis.QUORVANE_TRUST_PACKED = packTrust(await builtInList());
  return import('../../page/credentials/trust.js');
}
