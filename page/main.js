// Start-up order of the page script: wires events, holds no logic of its own.
import { registerParts } from './core/parts.js';

// ---- optional parts: one line per module that exists (keep this block; add lines, never rewrite it)
registerParts({});
import { callOnce } from './core/service.js';
registerParts({ callOnce });
// ---- end of optional parts
