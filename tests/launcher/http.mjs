// Raw loopback requests for the launcher tests: fetch cannot set Host, and some cases need
// a body streamed by hand or cut off midway.
import http from 'node:http';
import net from 'node:net';

// Sends one request; resolves { status, headers, body (Buffer) }.
export function request(port, { method = 'GET', path = '/', headers = {}, body } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, method, path, headers, agent: false }, (res) => {
      const parts = [];
      res.on('data', (d) => parts.push(d));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(parts) }));
      res.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

// Polls until check() returns a truthy value (or throws after timeoutMs).
export async function until(check, timeoutMs = 5000, what = 'condition') {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The journal's messages, without their date and time.
export const messages = (journal) =>
  journal
    .split('\n')
    .filter(Boolean)
    .map((line) => {
      const m = /^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} {2}(.*)$/.exec(line);
      return m ? m[1] : `BAD LINE: ${line}`;
    });

// Writes raw bytes on a fresh connection; resolves { text, ms } once the launcher closes it,
// or { text, ms, timedOut: true } when it has not after timeoutMs (the socket is then ended).
export function rawExchange(port, bytes, { timeoutMs = 3000 } = {}) {
  return new Promise((resolve) => {
    const started = Date.now();
    const socket = net.connect(port, '127.0.0.1');
    const parts = [];
    let done = false;
    const finish = (timedOut) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      socket.destroy();
      resolve({ text: Buffer.concat(parts).toString('latin1'), ms: Date.now() - started, timedOut });
    };
    const timer = setTimeout(() => finish(true), timeoutMs);
    socket.on('data', (d) => parts.push(d));
    socket.on('error', () => finish(false));
    socket.on('close', () => finish(false));
    socket.write(bytes);
  });
}
