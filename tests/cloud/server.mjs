// Local stand-in of the cloud service for tests. Listens on localhost only; every answer is
// scripted by the test through `route()`, and WebSocket clients on /ws can be sent messages.
// Usage (from a test):
//   const cloud = await startCloud();
//   cloud.route('GET', '/api/health', () => ({ status: 200, json: { ok: true } }));
//   cloud.wsSend({ type: 'otp_generated', otp: '123456' });
//   cloud.requests  // every request seen: { method, path, query, headers, body }
//   await cloud.close();
import http from 'node:http';
import { WebSocketServer } from 'ws';

export async function startCloud({ port = 0 } = {}) {
  const routes = new Map();
  const requests = [];
  const wsMessages = [];
  const sockets = new Set();

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', async () => {
      const url = new URL(req.url, 'http://localhost');
      const raw = Buffer.concat(chunks);
      let body = raw.toString('utf8');
      try {
        body = body ? JSON.parse(body) : null;
      } catch {
        /* keep the text */
      }
      const record = { method: req.method, path: url.pathname, query: Object.fromEntries(url.searchParams), headers: req.headers, body, raw };
      requests.push(record);
      const cors = {
        'Access-Control-Allow-Origin': req.headers.origin ?? '*',
        'Access-Control-Allow-Headers': '*',
        'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
      };
      if (req.method === 'OPTIONS') {
        res.writeHead(204, cors);
        return res.end();
      }
      const handler = routes.get(`${req.method} ${url.pathname}`) ?? findPrefix(req.method, url.pathname);
      if (!handler) {
        res.writeHead(404, { ...cors, 'Content-Type': 'application/json' });
        return res.end(JSON.stringify({ error: 'not found' }));
      }
      try {
        const answer = (await handler(record)) ?? { status: 204 };
        if (answer.delayMs) await new Promise((r) => setTimeout(r, answer.delayMs));
        const headers = { ...cors, ...(answer.headers ?? {}) };
        if (answer.json !== undefined) {
          res.writeHead(answer.status ?? 200, { 'Content-Type': 'application/json', ...headers });
          res.end(JSON.stringify(answer.json));
        } else if (answer.body !== undefined) {
          res.writeHead(answer.status ?? 200, headers);
          res.end(answer.body);
        } else {
          res.writeHead(answer.status ?? 204, headers);
          res.end();
        }
      } catch (e) {
        res.writeHead(500, cors);
        res.end(String(e));
      }
    });
  });

  function findPrefix(method, path) {
    for (const [key, handler] of routes) {
      const [m, p] = key.split(' ');
      if (m === method && p.endsWith('*') && path.startsWith(p.slice(0, -1))) return handler;
    }
    return undefined;
  }

  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    const url = new URL(req.url, 'http://localhost');
    if (url.pathname !== '/ws') return socket.destroy();
    wss.handleUpgrade(req, socket, head, (ws) => {
      sockets.add(ws);
      ws.on('message', (m) => {
        let parsed = m.toString();
        try {
          parsed = JSON.parse(parsed);
        } catch {
          /* keep the text */
        }
        wsMessages.push(parsed);
      });
      ws.on('close', () => sockets.delete(ws));
    });
  });

  await new Promise((resolve) => server.listen(port, 'localhost', resolve));
  const actualPort = server.address().port;
  return {
    port: actualPort,
    url: `http://localhost:${actualPort}`,
    requests,
    wsMessages,
    /** Scripts an answer: handler(request) → { status, json | body, headers, delayMs }. A path ending in * matches a prefix. */
    route(method, path, handler) {
      routes.set(`${method} ${path}`, handler);
    },
    unroute(method, path) {
      routes.delete(`${method} ${path}`);
    },
    /** Sends a message to every connected WebSocket client. */
    wsSend(message) {
      const text = typeof message === 'string' ? message : JSON.stringify(message);
      for (const ws of sockets) ws.send(text);
    },
    get wsClients() {
      return sockets.size;
    },
    async close() {
      for (const ws of sockets) ws.terminate();
      wss.close();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}

// Run on its own: node tests/cloud/server.mjs [port]
if (import.meta.url === `file://${process.argv[1]}`) {
  const cloud = await startCloud({ port: Number(process.argv[2] ?? 0) });
  cloud.route('GET', '/api/health', () => ({ status: 200, json: { status: 'ok' } }));
  console.log(`CLOUD_URL=${cloud.url}`);
}
