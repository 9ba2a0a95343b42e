// Checks and views that are built as separate modules register here at start-up
// (see main.js). A caller that finds a check missing treats it as a check that
// could not run: it contributes nothing, never an invented result.
export const parts = {};

export function registerParts(fns) {
  Object.assign(parts, fns);
}
