// Start-up order of the page script: wires events, holds no logic of its own.
import { $, toggleSettings, startHeartbeat } from './base/dom.js';
import { wireSettings, testKeys, renderOps } from './app/settings.js';
import { wireInputs } from './app/items.js';
import { renderAll } from './app/render.js';
import { run, stopRun } from './app/run.js';
import { wireHistory } from './history/history.js';
import { wirePrint } from './history/reports.js';
import { wireLenses } from './forensics/lenses.js';

// Settings first (restored values, then their listeners), the operations line,
// the key test and the heartbeat.
wireSettings();
// The counter's day may have ended since the line was written: refresh it on opening.
const openSettings = (open) => {
  toggleSettings(open);
  renderOps();
};
$('settingsBtn').addEventListener('click', () => openSettings());
$('howKeys').addEventListener('click', () => openSettings(true));
$('howKeysLink').addEventListener('click', () => openSettings(true));
$('keyTest').addEventListener('click', testKeys);
startHeartbeat();

// The list, the stage and the controls.
wireInputs({ run });
wireLenses();
$('go').addEventListener('click', run);
$('stop').addEventListener('click', stopRun);

// The history dialog, and the print preparation of the report.
wireHistory();
wirePrint();

renderAll();
