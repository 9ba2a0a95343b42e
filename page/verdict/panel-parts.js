// Small pieces the result panel's parts share: a link out, a button that looks
// like a link, a folded section, the copy to the clipboard and its outcome on the
// pressed button.
import { h } from '../base/dom.js';

const FLASH_MS = 2200; // how long a button shows the outcome of a copy

// A link to another site: new window, no opener, no referrer.
export function outLink(href, text, cls) {
  const a = h('a', cls, text);
  a.href = href;
  a.target = '_blank';
  a.rel = 'noopener noreferrer';
  return a;
}

export function linkButton(text, onClick) {
  const b = h('button', 'link-btn', text);
  b.type = 'button';
  b.addEventListener('click', onClick);
  return b;
}

// Shows the outcome of a copy on the pressed button, then its own label again.
export function flash(button, ok, okText, label) {
  button.textContent = ok ? okText : 'Copie impossible';
  clearTimeout(button._flash);
  button._flash = setTimeout(() => {
    button.textContent = label;
  }, FLASH_MS);
}

export function fold(title) {
  const d = h('details', 'more');
  const body = h('div', 'more-body');
  d.append(h('summary', null, title), body);
  return { d, body };
}

// Puts plain text on the clipboard; true on success. The clipboard API needs
// focus and permission, so a hidden text area with the copy command stands in.
export async function copyText(text) {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    // fall through to the copy command
  }
  let area = null;
  try {
    area = document.createElement('textarea');
    area.value = text;
    area.setAttribute('readonly', '');
    area.style.position = 'fixed';
    area.style.top = '0';
    area.style.left = '0';
    area.style.opacity = '0';
    document.body.append(area);
    area.select();
    return document.execCommand('copy') === true;
  } catch {
    return false;
  } finally {
    area?.remove();
  }
}
