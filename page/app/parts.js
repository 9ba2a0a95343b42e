// Checks and views whose modules are not part of this build yet, or come on demand,
// plug in here (tests register theirs the same way). A caller that finds one missing
// treats it as a check that could not run: it contributes nothing, never an invented
// result. Everything that exists is imported directly, never through this registry.
export const parts = {};

export function registerParts(fns) {
  Object.assign(parts, fns);
}
