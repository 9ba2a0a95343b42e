// DOM helpers used across the page. Importable from node (no element is touched
// until a helper is called).
import { COLORS } from './util.js';

export const $ = (id) => document.getElementById(id);

export function h(tag, cls, text) {
  const el = document.createElement(tag);
  if (cls) el.className = cls;
  if (text !== null && text !== undefined) el.textContent = text;
  return el;
}

// Served by the launcher (relay and heartbeat) rather than opened from disk.
export const IS_LOCAL = typeof location !== 'undefined' && /^http/.test(location.protocol);

export const reduceMotion = typeof matchMedia === 'function' && matchMedia('(prefers-reduced-motion: reduce)').matches;

export function setAura(kind) {
  const color = Object.hasOwn(COLORS, kind) ? COLORS[kind] : COLORS.unknown;
  document.documentElement.style.setProperty('--aura', color);
}

export function setStatus(text) {
  $('status').textContent = text || '';
}

export function showError(text) {
  const err = $('err');
  err.textContent = text;
  err.hidden = false;
}

export function clearError() {
  const err = $('err');
  err.hidden = true;
  err.textContent = '';
}

export function toggleSettings(open) {
  const box = $('settings');
  const show = typeof open === 'boolean' ? open : box.hidden;
  box.hidden = !show;
  $('settingsBtn').setAttribute('aria-expanded', String(show));
  if (show) $('apiUser').focus();
}

const HEARTBEAT_MS = 2000;

// Keeps the launcher alive while the page is open; a page opened from disk has
// no launcher to tell. Failures and answers are ignored.
export function startHeartbeat() {
  if (!IS_LOCAL) return;
  const ping = () => fetch('/ping', { cache: 'no-store' }).catch(() => {});
  ping();
  setInterval(ping, HEARTBEAT_MS);
}
