// Start-up order of the page script: wires events, holds no logic of its own.
import { registerParts } from './core/parts.js';
import { $, toggleSettings, startHeartbeat } from './core/dom.js';
import { wireSettings, testKeys } from './core/settings.js';
import { wireInputs } from './core/items.js';
import { renderAll } from './core/render.js';
import { run, stopRun } from './core/pipeline.js';

// Settings first (restored values, then their listeners), the operations line,
// the key test and the heartbeat.
wireSettings();
$('settingsBtn').addEventListener('click', () => toggleSettings());
$('howKeys').addEventListener('click', () => toggleSettings(true));
$('howKeysLink').addEventListener('click', () => toggleSettings(true));
$('keyTest').addEventListener('click', testKeys);
startHeartbeat();

// The list, the stage and the controls.
wireInputs();
$('go').addEventListener('click', run);
$('stop').addEventListener('click', stopRun);

// ---- optional parts: one line per module that exists (keep this block; add lines, never rewrite it)
registerParts({});
import { callOnce } from './core/service.js';
registerParts({ callOnce });
import { renderResult } from './verdict/panel.js';
registerParts({ renderResult });
// ---- end of optional parts

renderAll();
