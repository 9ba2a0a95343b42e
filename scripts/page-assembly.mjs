// The one way the page is put together: page modules bundled by esbuild into one
// script, inlined with the style sheet into the markup. The build and every test
// or benchmark that needs a page (or a page module in a browser) go through here,
// so what they run is assembled exactly as what ships.
import { build } from 'esbuild';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { trustDefine } from './trust-pack.mjs';

export const root = join(dirname(fileURLToPath(import.meta.url)), '..');
const TARGETS = ['chrome109', 'edge109'];

// Generated data the page's modules receive as constants at bundling: the built-in
// trust list packed from page/credentials/trust/ (made once per process).
let defines = null;

// One IIFE script from an entry file, or from source text resolved against the
// repository root (contents may import './page/...').
export async function bundleScript({ entry, contents, minify = false } = {}) {
  const out = await build({
    ...(contents !== undefined
      ? { stdin: { contents, resolveDir: root, sourcefile: 'entry.js', loader: 'js' } }
      : { entryPoints: [entry] }),
    define: await (defines ??= trustDefine(root)),
    bundle: true,
    format: 'iife',
    target: TARGETS,
    minify,
    legalComments: 'none',
    write: false,
    charset: 'utf8',
    logLevel: 'silent',
  });
  return out.outputFiles[0].text;
}

// The markup with the style sheet in <head> and the script at the end of <body>;
// head adds more to <head> (the icon link).
export async function assemblePage(js, { head = '' } = {}) {
  const css = await readFile(join(root, 'page', 'style', 'style.css'), 'utf8');
  const html = await readFile(join(root, 'page', 'style', 'index.html'), 'utf8');
  if (!html.includes('</head>') || !html.includes('</body>')) throw new Error('index.html needs </head> and </body>');
  // A literal "</script" inside the inline script would end the element early.
  const safeJs = js.replace(/<\/(script)/gi, '<\\/$1');
  return html
    .replace('<!-- icon -->', () => head)
    .replace('</head>', () => `<style>${css}</style>\n</head>`)
    .replace(/<\/body>(?![\s\S]*<\/body>)/, () => `<script>${safeJs}</script>\n</body>`);
}
