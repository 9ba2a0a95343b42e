// Accessibility of the page's views (axe-core): no serious or critical violation on the
// empty page, a list with items, the settings open, a result, the summary bar of a run over
// several files, the history dialog, a lens on and a file's credential history, at both
// window widths.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { openPage, closeBrowser } from '../support/browser.mjs';
import { axeViolations } from '../support/a11y.mjs';
import { VIEWS } from '../support/views.mjs';

after(closeBrowser);

const CHECKED = ['empty', 'items', 'settings', 'link', 'result', 'batch', 'history', 'lens', 'credentials'];

for (const width of [1180, 480]) {
  test(`no serious or critical accessibility violation at ${width} px`, async () => {
    const found = {};
    for (const name of CHECKED) {
      const { page, close } = await openPage({ viewport: { width, height: 880 } });
      try {
        await VIEWS[name](page);
        const violations = await axeViolations(page);
        if (violations.length) found[name] = violations;
      } finally {
        await close();
      }
    }
    assert.deepEqual(found, {});
  });
}
