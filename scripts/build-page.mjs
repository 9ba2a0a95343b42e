// Builds the one self-contained page: page/style/index.html with the style sheet
// inlined in <head> and the bundled ES modules inlined at the end of <body>.
// Output: build/index.html (the launcher embeds this file) and build/index.csp, the
// page's content security policy as the launcher sends it in its header.
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { writeIcon } from '../page/style/icon.mjs';
import { root, bundleScript, assembleWithPolicy } from './page-assembly.mjs';

const out = join(root, 'build', 'index.html');
const policyOut = join(root, 'build', 'index.csp');

// Run before bundling: generated data (the icon) made from sources. The packed trust
// list is made by every bundling of the page's modules (page-assembly.mjs), so that
// tests and benchmarks carry it as the shipped page does.
const generators = [writeIcon];

export async function buildPage({ minify = true } = {}) {
  for (const gen of generators) await gen(root);
  const js = await bundleScript({ entry: join(root, 'page', 'main.js'), minify });
  const icon = (await readFile(join(root, 'build', 'icon-128.png'))).toString('base64');
  const { html: page, policy } = await assembleWithPolicy(js, {
    head: `<link rel="icon" type="image/png" sizes="128x128" href="data:image/png;base64,${icon}">`,
  });
  await mkdir(dirname(out), { recursive: true });
  await writeFile(out, page);
  await writeFile(policyOut, policy);
  return { path: out, bytes: Buffer.byteLength(page) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { path, bytes } = await buildPage({ minify: !process.argv.includes('--dev') });
  console.log(`page: ${path} (${bytes} bytes)`);
}
