// Builds the one self-contained page: page/style/index.html with the style sheet
// inlined in <head> and the bundled ES modules inlined at the end of <body>.
// Output: build/index.html (the launcher embeds this file).
import { build } from 'esbuild';
import { readFile, writeFile, mkdir } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { writeIcon } from '../page/style/icon.mjs';

const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const out = join(root, 'build', 'index.html');

// Runs before bundling; later steps (generated data such as packed trust lists) hook in here.
const generators = [writeIcon];

export async function buildPage({ minify = true } = {}) {
  for (const gen of generators) await gen(root);
  const bundle = await build({
    entryPoints: [join(root, 'page', 'main.js')],
    bundle: true,
    format: 'iife',
    target: ['chrome109', 'edge109'],
    minify,
    legalComments: 'none',
    write: false,
    charset: 'utf8',
  });
  // A literal "</script" inside the inline script would end the element early.
  const js = bundle.outputFiles[0].text.replace(/<\/(script)/gi, '<\\/$1');
  const css = await readFile(join(root, 'page', 'style', 'style.css'), 'utf8');
  const html = await readFile(join(root, 'page', 'style', 'index.html'), 'utf8');
  if (!html.includes('</head>') || !html.includes('</body>')) throw new Error('index.html needs </head> and </body>');
  const icon = (await readFile(join(root, 'build', 'icon-128.png'))).toString('base64');
  const page = html
    .replace(
      '<!-- icon -->',
      () => `<link rel="icon" type="image/png" sizes="128x128" href="data:image/png;base64,${icon}">`,
    )
    .replace('</head>', () => `<style>${css}</style>\n</head>`)
    .replace(/<\/body>(?![\s\S]*<\/body>)/, () => `<script>${js}</script>\n</body>`);
  await mkdir(dirname(out), { recursive: true });
  await writeFile(out, page);
  return { path: out, bytes: Buffer.byteLength(page) };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const { path, bytes } = await buildPage({ minify: !process.argv.includes('--dev') });
  console.log(`page: ${path} (${bytes} bytes)`);
}
