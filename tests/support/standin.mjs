// Stand-in for the online detection service, on 127.0.0.1 with a random port.
//
// It speaks the service's check contract: POST {url}/1.0/check.json with a
// multipart/form-data body whose fields are "models", "api_user", "api_secret",
// then "media" (a file) or "url". Bodies are parsed as they stream in, so uploads
// of 60+ MiB never sit whole in memory: for each field it keeps the name, the file
// name and type, the size, a SHA-256, the first bytes and (for small fields) the value.
//
//   const svc = await startStandin({ user: 'u', secret: 's' });
//   svc.url                      'http://127.0.0.1:<port>' (use as QUORVANE_UPSTREAM)
//   svc.push(...replies)         queue scripted replies, used one per request in order;
//                                with the queue empty the stand-in answers by the contract
//   svc.pending()                scripted replies not used yet
//   svc.received                 one record per request (see `record` below)
//   await svc.waitFor(n)         resolves with `received` once n requests are complete
//   svc.set({ ... })             change any option below between requests
//   await svc.close()
//
// Options (all optional):
//   user, secret        accepted keys (default 'user' / 'secret'); others get credentials_error
//   score               ai_generated (default 0.5), or function(record) → number
//   generators          ai_generators object (default { midjourney: 0.6, dalle: 0.1 }); null omits it
//   deepfake            face-swap score when "deepfake" is asked (default 0.2)
//   models              models the user's plan includes (default ['genai', 'deepfake'])
//   operations          operations charged per model asked (default 1)
//
// A scripted reply is an object:
//   { status: 200, json: {...} }                 JSON answer
//   { status, body: 'text', type: 'text/plain' } raw answer (any body, any content type)
//   { fail: 'usage_limit', status: 200, message } the service's failure answer of that kind
//   { delay: ms, ...reply }                      wait before answering
//   { hang: true }                               never answer (until the client goes away)
//   { drop: true }                               close the connection without an answer
//   { answer: true, delay }                      answer by the contract (optionally late)
// Shortcuts: standin.ok(score, extra), standin.fail(kind, status, message),
// standin.rate() (429), standin.server(code), standin.plain(status, text).
//
// A received record:
//   { method, path, headers (lower-case names), fields: [{ name, filename, type,
//     size, sha256, head (Buffer, first 64 KiB), value (string, small fields only),
//     dims ({ w, h } of a JPEG/PNG file when readable) }], names (field order),
//     bytes (body size), start, end (ms), closedEarly (client went away), reply }
import http from 'node:http';
import { createHash } from 'node:crypto';
import { pathToFileURL } from 'node:url';

const CHECK_PATH = '/1.0/check.json';
const HEAD_KEEP = 65536; // enough to hold a JPEG's frame header after its tables
const VALUE_KEEP = 65536; // longest text field kept as a value
const HEADER_LIMIT = 16384; // longest header block of one part

const DEFAULTS = {
  user: 'user',
  secret: 'secret',
  score: 0.5,
  generators: { midjourney: 0.6, dalle: 0.1 },
  deepfake: 0.2,
  models: ['genai', 'deepfake'],
  operations: 1,
};

const FAIL_STATUS = {
  credentials_error: 401,
  usage_limit: 429,
  plan_error: 403,
  media_error: 400,
  argument_error: 400,
};
const FAIL_TEXT = {
  credentials_error: 'Incorrect API user or secret',
  usage_limit: 'Daily usage limit reached',
  plan_error: 'The requested model is not included in your plan',
  media_error: 'Media could not be read',
  argument_error: 'Missing argument',
};

let reqSeq = 0;

export function failureBody(kind, message = FAIL_TEXT[kind] || kind) {
  return {
    status: 'failure',
    request: { id: `req_${++reqSeq}`, timestamp: Date.now() / 1000, operations: 0 },
    error: { type: kind, code: 21, message },
  };
}

export const standin = {
  ok: (score = 0.5, extra = {}) => ({
    status: 200,
    json: {
      status: 'success',
      request: { id: `req_${++reqSeq}`, operations: 1 },
      type: { ai_generated: score, ...extra },
    },
  }),
  fail: (kind, status = FAIL_STATUS[kind] || 400, message) => ({ fail: kind, status, message }),
  rate: () => ({ status: 429, json: failureBody('rate_limit', 'Too many requests') }),
  server: (code = 500) => ({ status: code, json: failureBody('server_error', 'Internal error') }),
  plain: (status, text) => ({ status, body: text, type: 'text/plain; charset=utf-8' }),
};

export async function startStandin(options = {}) {
  let opts = { ...DEFAULTS, ...options };
  const queue = [];
  const received = [];
  const waiters = [];
  const server = http.createServer((req, res) => handle(req, res));

  function notify() {
    for (const w of [...waiters]) {
      if (received.filter((r) => r.end).length >= w.n) {
        waiters.splice(waiters.indexOf(w), 1);
        w.resolve(received);
      }
    }
  }

  async function handle(req, res) {
    const url = new URL(req.url, 'http://x');
    const record = {
      method: req.method,
      path: url.pathname,
      headers: { ...req.headers },
      fields: [],
      names: [],
      bytes: 0,
      start: Date.now(),
      end: 0,
      closedEarly: false,
      reply: null,
    };
    received.push(record);
    res.on('close', () => {
      if (!res.writableFinished) record.closedEarly = true;
    });
    try {
      await readBody(req, record);
    } catch {
      record.closedEarly = true;
    }
    record.end = Date.now();
    notify();
    if (record.closedEarly) return;
    const reply = queue.length ? queue.shift() : { answer: true };
    record.reply = reply;
    if (reply.delay) await new Promise((r) => setTimeout(r, reply.delay));
    if (reply.hang) return; // the client's time-out or abort ends it
    if (reply.drop) {
      req.socket.destroy();
      return;
    }
    const out = reply.answer ? contractAnswer(record) : scripted(reply);
    if (res.destroyed) return;
    res.writeHead(out.status, out.type ? { 'Content-Type': out.type } : {});
    res.end(out.body);
  }

  function scripted(reply) {
    const status = reply.status ?? 200;
    if (reply.fail) return json(status, failureBody(reply.fail, reply.message));
    if (reply.json !== undefined) return json(status, reply.json);
    return { status, type: reply.type, body: reply.body ?? '' };
  }

  // What the real service would answer to this request.
  function contractAnswer(r) {
    if (r.method !== 'POST' || r.path !== CHECK_PATH) return { status: 404, type: 'text/plain', body: 'not found' };
    const value = (name) => r.fields.find((f) => f.name === name)?.value;
    if (value('api_user') !== opts.user || value('api_secret') !== opts.secret) return failJson('credentials_error');
    const models = String(value('models') || '')
      .split(',')
      .map((m) => m.trim())
      .filter(Boolean);
    if (!models.length) return failJson('argument_error', 'Missing models');
    if (models.some((m) => !opts.models.includes(m))) return failJson('plan_error');
    const media = r.fields.find((f) => f.name === 'media');
    const link = value('url');
    if (!media && !link) return failJson('argument_error', 'Missing media or url');
    if (media && !imageKind(media.head)) return failJson('media_error');
    const type = { ai_generated: typeof opts.score === 'function' ? opts.score(r) : opts.score };
    if (opts.generators) type.ai_generators = opts.generators;
    if (models.includes('deepfake')) type.deepfake = opts.deepfake;
    return json(200, {
      status: 'success',
      request: { id: `req_${++reqSeq}`, timestamp: Date.now() / 1000, operations: opts.operations * models.length },
      type,
      media: { id: `med_${reqSeq}`, uri: media ? media.filename : link },
    });
  }

  const failJson = (kind, message) => json(FAIL_STATUS[kind] || 400, failureBody(kind, message));

  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    received,
    push: (...replies) => {
      queue.push(...replies);
    },
    pending: () => queue.length,
    set: (o) => {
      opts = { ...opts, ...o };
    },
    waitFor: (n) =>
      new Promise((resolve) => {
        waiters.push({ n, resolve });
        notify();
      }),
    close: () =>
      new Promise((resolve) => {
        server.closeAllConnections?.();
        server.close(() => resolve());
      }),
  };
}

const json = (status, obj) => ({ status, type: 'application/json', body: JSON.stringify(obj) });

// Magic bytes of the formats the service reads.
function imageKind(head) {
  if (!head || head.length < 12) return null;
  if (head[0] === 0xff && head[1] === 0xd8) return 'jpeg';
  if (head.readUInt32BE(0) === 0x89504e47) return 'png';
  if (head.toString('latin1', 0, 4) === 'RIFF' && head.toString('latin1', 8, 12) === 'WEBP') return 'webp';
  if (head.toString('latin1', 0, 3) === 'GIF') return 'gif';
  if (head.toString('latin1', 4, 8) === 'ftyp') return 'heif';
  return null;
}

// Width and height of a JPEG (first frame header) or PNG (IHDR) from its first bytes.
export function imageDims(head) {
  const kind = imageKind(head);
  if (kind === 'png' && head.length >= 24) return { w: head.readUInt32BE(16), h: head.readUInt32BE(20) };
  if (kind !== 'jpeg') return null;
  let i = 2;
  while (i + 9 < head.length) {
    if (head[i] !== 0xff) return null;
    const marker = head[i + 1];
    if (marker === 0xff) {
      i++;
      continue;
    }
    const len = head.readUInt16BE(i + 2);
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      return { h: head.readUInt16BE(i + 5), w: head.readUInt16BE(i + 7) };
    }
    i += 2 + len;
  }
  return null;
}

// Streams a multipart/form-data body into `record` without holding it whole.
async function readBody(req, record) {
  const m = /boundary=(?:"([^"]+)"|([^;\s]+))/i.exec(req.headers['content-type'] || '');
  if (!m) {
    for await (const chunk of req) record.bytes += chunk.length;
    return;
  }
  const parser = multipartParser(m[1] || m[2], record);
  for await (const chunk of req) {
    record.bytes += chunk.length;
    parser.write(chunk);
  }
  parser.end();
}

function multipartParser(boundary, record) {
  const first = Buffer.from(`--${boundary}`);
  const delim = Buffer.from(`\r\n--${boundary}`);
  let state = 'preamble';
  let carry = Buffer.alloc(0);
  let part = null;

  function startPart(headerText) {
    const disp = /content-disposition:[^\r\n]*/i.exec(headerText)?.[0] || '';
    const type = /content-type:\s*([^\r\n]*)/i.exec(headerText)?.[1] || null;
    const name = /\bname="([^"]*)"/i.exec(disp)?.[1] ?? null;
    const filename = /\bfilename="([^"]*)"/i.exec(disp)?.[1] ?? null;
    part = {
      name,
      filename,
      type,
      size: 0,
      sha256: '',
      head: Buffer.alloc(0),
      value: undefined,
      hash: createHash('sha256'),
    };
  }

  function feed(bytes) {
    if (!bytes.length) return;
    part.size += bytes.length;
    part.hash.update(bytes);
    if (part.head.length < HEAD_KEEP)
      part.head = Buffer.concat([part.head, bytes.subarray(0, HEAD_KEEP - part.head.length)]);
  }

  function finishPart() {
    const { hash, ...kept } = part;
    kept.sha256 = hash.digest('hex');
    if (kept.filename === null && kept.size <= VALUE_KEEP) kept.value = kept.head.toString('utf8');
    else delete kept.value;
    kept.dims = kept.filename !== null ? imageDims(kept.head) : null;
    record.fields.push(kept);
    record.names.push(kept.name);
    part = null;
  }

  function step() {
    for (;;) {
      if (state === 'preamble') {
        const at = carry.indexOf(first);
        if (at < 0) {
          carry = carry.subarray(Math.max(0, carry.length - first.length));
          return;
        }
        carry = carry.subarray(at + first.length);
        state = 'after';
      } else if (state === 'after') {
        if (carry.length < 2) return;
        const two = carry.toString('latin1', 0, 2);
        if (two === '--') {
          state = 'done';
          return;
        }
        carry = carry.subarray(two === '\r\n' ? 2 : 0);
        state = 'headers';
      } else if (state === 'headers') {
        const at = carry.indexOf('\r\n\r\n');
        if (at < 0) {
          if (carry.length > HEADER_LIMIT) state = 'done';
          return;
        }
        startPart(carry.toString('utf8', 0, at));
        carry = carry.subarray(at + 4);
        state = 'body';
      } else if (state === 'body') {
        const at = carry.indexOf(delim);
        if (at < 0) {
          // Keep just enough to find a delimiter split across chunks.
          const safe = Math.max(0, carry.length - (delim.length - 1));
          feed(carry.subarray(0, safe));
          carry = carry.subarray(safe);
          return;
        }
        feed(carry.subarray(0, at));
        finishPart();
        carry = carry.subarray(at + delim.length);
        state = 'after';
      } else {
        carry = Buffer.alloc(0);
        return;
      }
    }
  }

  return {
    write(chunk) {
      carry = carry.length ? Buffer.concat([carry, chunk]) : chunk;
      step();
    },
    end() {
      if (part) finishPart(); // truncated body: keep what arrived
    },
  };
}

// Run directly to serve by hand: node tests/support/standin.mjs
if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  const svc = await startStandin();
  console.log(`stand-in detection service on ${svc.url} (keys user / secret)`);
}
