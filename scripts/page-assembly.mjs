// The one way the page is put together: page modules bundled by esbuild into one
// script, inlined with the style sheet into the markup. The build and every test
// or benchmark that needs a page (or a page module in a browser) go through here,
// so what they run is assembled exactly as what ships.
import { build } from 'esbuild';
import { createHash } from 'node:crypto';
import { readFile } from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';
import { trustDefine } from './trust-pack.mjs';
import { HEIF_LIB } from '../page/evidence/heif.js';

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

// ---- content security policy
//
// The page's origin holds the user's sealed secret: no script but the page's own
// may ever run in it. The policy names the one inline script and the one style
// sheet by their digests, and allows only what the page really loads:
//   script   the HEIF decoder at its pinned address (for HEIC photos), and
//            the compilation of its WebAssembly
//   images   blob: and data: pictures the page makes (previews, thumbnails, the
//            icon), and the pictures of any public site (a direct image link, a
//            site's published images and thumbnails)
//   media    blob: videos (dropped or downloaded files)
//   connect  the launcher's own routes, the pictures and files the page fetches
//            from any site (direct links, published images, the sites' metadata,
//            the detection service when opened from disk), and the blob: and
//            data: pictures that the lenses read back
//   workers  the small blob: decoder of the watermark search
// A <meta> policy cannot refuse framing (frame-ancestors is ignored there, with a
// console error): that part is in the header policy only, which the launcher sends.

const digest = (text) => `'sha384-${createHash('sha384').update(text, 'utf8').digest('base64')}'`;

export function pagePolicy({ js, css }) {
  return [
    "default-src 'none'",
    `script-src ${digest(js)} ${HEIF_LIB.url} 'wasm-unsafe-eval'`,
    `style-src ${digest(css)}`,
    'img-src blob: data: https: http:',
    'media-src blob:',
    "connect-src 'self' blob: data: https: http:",
    'worker-src blob:',
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}

export const headerPolicy = (meta) => `${meta}; frame-ancestors 'none'`;

// The markup with the policy first in <head>, the style sheet at the end of
// <head> and the script at the end of <body>; head adds more to <head> (the icon
// link). { html, policy }: policy is the header form of the page's policy.
export async function assembleWithPolicy(js, { head = '' } = {}) {
  const css = await readFile(join(root, 'page', 'style', 'style.css'), 'utf8');
  const html = await readFile(join(root, 'page', 'style', 'index.html'), 'utf8');
  if (!html.includes('</head>') || !html.includes('</body>') || !html.includes('<meta charset="utf-8">')) {
    throw new Error('index.html needs <meta charset="utf-8">, </head> and </body>');
  }
  // A literal "</script" inside the inline script would end the element early.
  const safeJs = js.replace(/<\/(script)/gi, '<\\/$1');
  const meta = pagePolicy({ js: safeJs, css });
  const page = html
    .replace(
      '<meta charset="utf-8">',
      () => `<meta charset="utf-8">\n<meta http-equiv="Content-Security-Policy" content="${meta}">`,
    )
    .replace('<!-- icon -->', () => head)
    .replace('</head>', () => `<style>${css}</style>\n</head>`)
    .replace(/<\/body>(?![\s\S]*<\/body>)/, () => `<script>${safeJs}</script>\n</body>`);
  return { html: page, policy: headerPolicy(meta) };
}

export async function assemblePage(js, opts) {
  return (await assembleWithPolicy(js, opts)).html;
}
