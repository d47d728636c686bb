// A small chat backend for Vorka, written the way a real one uses the page
// contract: the page hands it the push token it got from Vorka, and every
// message posted to the chat goes to every subscription as a declarative
// Web Push message, through the npm web-push library with the service's own
// VAPID keys.
//
//   node server.js [--port N] [--state-dir DIR] [--trust-cert PEM]
//                  [--push-origin ORIGIN]... [--distributor-state DIR]
//   node server.js --print-vapid-public-key [--state-dir DIR]
//
// Plain node:http, on 127.0.0.1 only. The VAPID keys are made at first start
// and kept in the state folder (default $XDG_STATE_HOME/vorka-demo-chat).
// --trust-cert adds a certificate (the development distributor's) to the
// ones push endpoints are checked against; NODE_EXTRA_CA_CERTS does too.
//
// It pushes only to endpoints of the push services it trusts: each
// --push-origin (e.g. https://127.0.0.1:8030), or by default the
// development distributor's, as its state file (in --distributor-state,
// default $XDG_STATE_HOME/vorka-dev-distributor) says. A subscription for any
// other host or port is refused: the service never connects there.
//
// Only its own pages post to it: a POST must carry JSON, and an Origin, when
// the client sends one, must be the service's own. Addresses in the pushes it
// sends are built from its own address, never from what a request claims.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const tls = require('node:tls');
const webpush = require('web-push');

function parseArgs(argv) {
  const options = {port: 0, stateDir: null, trustCert: null, printKey: false, pushOrigins: [],
    distributorState: null};
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    const value = () => {
      if (i + 1 >= argv.length) throw new Error(`${arg} needs a value`);
      return argv[++i];
    };
    if (arg === '--port') options.port = Number(value());
    else if (arg === '--state-dir') options.stateDir = value();
    else if (arg === '--trust-cert') options.trustCert = value();
    else if (arg === '--print-vapid-public-key') options.printKey = true;
    else if (arg === '--push-origin') options.pushOrigins.push(originOf(value()));
    else if (arg === '--distributor-state') options.distributorState = value();
    else throw new Error(`unknown argument ${arg}`);
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) {
    throw new Error('--port needs a port number');
  }
  const base = process.env.XDG_STATE_HOME ||
      path.join(process.env.HOME || '.', '.local', 'state');
  if (!options.stateDir) options.stateDir = path.join(base, 'vorka-demo-chat');
  if (!options.distributorState) {
    options.distributorState = path.join(base, 'vorka-dev-distributor');
  }
  return options;
}

/** "scheme://host:port" of an address, or an error for one that is not. */
function originOf(text) {
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`${text} is not an address`);
  }
  if (url.protocol !== 'https:' && url.protocol !== 'http:') {
    throw new Error(`${text} is not an http or https address`);
  }
  return url.origin;
}

/**
 * The development distributor's origin, as its state file says, or null.
 * Read with a bound: a state file is a few kilobytes.
 */
function distributorOrigin(dir) {
  const file = path.join(dir, 'registrations.json');
  try {
    const info = fs.statSync(file);
    if (!info.isFile() || info.size > 4 * 1024 * 1024) return null;
    const state = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (!Number.isInteger(state.port) || state.port <= 0 || state.port > 65535) return null;
    const scheme = state.scheme === 'http' ? 'http' : 'https';
    return `${scheme}://127.0.0.1:${state.port}`;
  } catch {
    return null;
  }
}

/** The service's VAPID keys: made once, kept readable by the user alone. */
function vapidKeys(stateDir) {
  const file = path.join(stateDir, 'vapid.json');
  try {
    const keys = JSON.parse(fs.readFileSync(file, 'utf8'));
    if (typeof keys.publicKey === 'string' && typeof keys.privateKey === 'string') return keys;
    throw new Error('not a key pair');
  } catch (err) {
    if (err.code !== 'ENOENT') {
      // Someone's keys, damaged: never overwritten, so they can be mended.
      throw new Error(`cannot read the VAPID keys in ${file}: ${err.message}`);
    }
  }
  fs.mkdirSync(stateDir, {recursive: true, mode: 0o700});
  const keys = webpush.generateVAPIDKeys();
  const aside = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(aside, JSON.stringify(keys) + '\n', {mode: 0o600});
  fs.renameSync(aside, file);
  return keys;
}

function log(line) {
  process.stdout.write(`${new Date().toISOString().slice(11, 19)} vorka-demo-chat: ${line}\n`);
}

// A demo serves a few devices; each subscription costs a push per message.
const kMaxSubscriptions = 100;
const kMaxMessages = 1000;
const kPushTimeoutMs = 10000;

class Chat {
  constructor(keys, agent, origin, pushOrigins) {
    this.keys = keys;
    this.agent = agent;
    this.origin = origin;  // our own, for the addresses in pushes
    this.pushOrigins = pushOrigins;
    this.messages = [];
    this.subscriptions = new Map();  // endpoint -> subscription, oldest first
  }

  /** Whether pushes may go to `endpoint`: a push service we trust. */
  trusts(endpoint) {
    try {
      return this.pushOrigins.includes(new URL(endpoint).origin);
    } catch {
      return false;
    }
  }

  subscribe(subscription) {
    const known = this.subscriptions.delete(subscription.endpoint);
    this.subscriptions.set(subscription.endpoint, subscription);
    if (this.subscriptions.size > kMaxSubscriptions) {
      // The one not renewed for longest makes room.
      const [oldest] = this.subscriptions.keys();
      this.subscriptions.delete(oldest);
      log(`forgot the oldest subscription ${oldest} (at most ${kMaxSubscriptions} are kept)`);
    }
    if (!known) log(`subscribed ${subscription.endpoint} (${this.subscriptions.size} in all)`);
  }

  /** `from`: the endpoint of the sender's own subscription, which is not told. */
  post(author, text, from) {
    const message = {id: (this.messages.at(-1)?.id ?? 0) + 1, author, text, time: Date.now()};
    this.messages.push(message);
    if (this.messages.length > kMaxMessages) this.messages.shift();
    log(`message ${message.id} from ${author}`);
    return this.push(message, from).then(() => message);
  }

  /** Sends `message` to every subscription but `from`; a dead one is dropped. */
  push(message, from) {
    const navigate = `${this.origin}/app/#message-${message.id}`;
    const payload = JSON.stringify({
      web_push: 8030,
      notification: {
        title: message.author,
        body: message.text,
        navigate,
        // One notification per conversation: the next message replaces it.
        tag: 'vorka-demo-chat',
      },
      app_badge: message.id,
    });
    const to = [...this.subscriptions.values()].filter((s) => s.endpoint !== from);
    const sends = to.map((subscription) =>
      webpush.sendNotification(subscription, payload, {
        contentEncoding: 'aes128gcm',
        TTL: 3600,
        urgency: 'high',
        vapidDetails: {
          subject: 'mailto:demo@vorka.example',
          publicKey: this.keys.publicKey,
          privateKey: this.keys.privateKey,
        },
        agent: this.agent,
        timeout: kPushTimeoutMs,
      }).then(() => {
        log(`pushed message ${message.id} to ${subscription.endpoint} (navigate ${navigate})`);
      }, (err) => {
        if (err.statusCode === 404 || err.statusCode === 410) {
          // The subscription is gone for good: asking again never helps.
          this.subscriptions.delete(subscription.endpoint);
          log(`dropped the dead subscription ${subscription.endpoint} (${err.statusCode})`);
        } else {
          log(`could not push message ${message.id} to ${subscription.endpoint}: ` +
              `${err.statusCode || ''} ${err.body || err.message}`.trim());
        }
      }));
    return Promise.all(sends);
  }
}

const kMaxBody = 4 * 1024;

function readBody(req) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > kMaxBody) {
        // Refused at once; the rest is read and dropped (the server's
        // request time-out bounds it), so the client sees the answer.
        reject(Object.assign(new Error('too large'), {status: 413}));
        chunks.length = 0;
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks).toString('utf8')));
    req.on('error', reject);
  });
}

function send(res, status, type, body) {
  res.writeHead(status, {'Content-Type': type, 'Cache-Control': 'no-store'});
  res.end(body);
}

function sendJson(res, status, value) {
  send(res, status, 'application/json; charset=utf-8', JSON.stringify(value));
}

/** A subscription as Vorka hands it to the page, or null. */
function readSubscription(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const short = (v, n) => typeof v === 'string' && v.length > 0 && v.length <= n;
  const ok = value && short(value.endpoint, 1024) && /^https?:\/\//.test(value.endpoint) &&
      value.keys && short(value.keys.p256dh, 128) && short(value.keys.auth, 64);
  return ok ? {endpoint: value.endpoint, keys: {p256dh: value.keys.p256dh, auth: value.keys.auth}} :
              null;
}

const kPages = {
  '/app/': ['index.html', 'text/html; charset=utf-8'],
  '/app/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/app/chat.js': ['chat.js', 'text/javascript; charset=utf-8'],
  '/app/chat.css': ['chat.css', 'text/css; charset=utf-8'],
};

/**
 * Why a request is not from our own pages, or null. Another site's page can
 * post "simple" requests (text/plain, forms) without asking; JSON it cannot.
 * A browser names the page's origin on every POST.
 */
function foreignRequest(req, hosts, origins) {
  if (!hosts.includes(req.headers.host)) return [421, 'not an address of this service'];
  if (req.method !== 'POST') return null;
  const origin = req.headers.origin;
  if (origin !== undefined && !origins.includes(origin)) {
    return [403, 'posts come from the chat page only'];
  }
  const type = (req.headers['content-type'] || '').split(';')[0].trim().toLowerCase();
  if (type !== 'application/json') return [415, 'expected Content-Type: application/json'];
  return null;
}

function handler(chat, port) {
  const hosts = [`127.0.0.1:${port}`, `localhost:${port}`];
  const origins = hosts.map((host) => `http://${host}`);
  return async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    try {
      const foreign = foreignRequest(req, hosts, origins);
      if (foreign) {
        log(`refused ${req.method} ${url.pathname}: ${foreign[1]}`);
        sendJson(res, foreign[0], {error: foreign[1]});
        req.resume();
        return;
      }
      if (req.method === 'GET' && url.pathname === '/') {
        res.writeHead(302, {Location: '/app/'});
        res.end();
      } else if (req.method === 'GET' && kPages[url.pathname]) {
        const [file, type] = kPages[url.pathname];
        send(res, 200, type, fs.readFileSync(path.join(__dirname, 'app', file)));
      } else if (req.method === 'GET' && url.pathname === '/api/vapid-public-key') {
        send(res, 200, 'text/plain; charset=utf-8', chat.keys.publicKey);
      } else if (req.method === 'GET' && url.pathname === '/api/messages') {
        sendJson(res, 200, chat.messages);
      } else if (req.method === 'GET' && url.pathname === '/api/subscriptions') {
        sendJson(res, 200, {endpoints: [...chat.subscriptions.keys()]});
      } else if (req.method === 'POST' && url.pathname === '/api/subscriptions') {
        const subscription = readSubscription(await readBody(req));
        if (!subscription) {
          sendJson(res, 400, {error: 'expected {"endpoint": …, "keys": {"p256dh": …, "auth": …}}'});
          return;
        }
        if (!chat.trusts(subscription.endpoint)) {
          log(`refused a subscription at ${subscription.endpoint}: not a push service it trusts`);
          sendJson(res, 403, {error: 'not a push service this chat trusts',
            trusted: chat.pushOrigins});
          return;
        }
        chat.subscribe(subscription);
        sendJson(res, 201, {subscriptions: chat.subscriptions.size});
      } else if (req.method === 'POST' && url.pathname === '/api/messages') {
        let input;
        try {
          input = JSON.parse(await readBody(req));
        } catch {
          input = null;
        }
        const text = input && typeof input.text === 'string' ? input.text.trim() : '';
        const author = input && typeof input.author === 'string' && input.author.trim() ?
            input.author.trim().slice(0, 40) : '访客';
        // The sender sees its own message on the page; a push would only
        // tell it what it just wrote.
        const from = input && typeof input.from === 'string' ? input.from : undefined;
        const delay = input && Number.isInteger(input.delaySeconds) ?
            Math.min(Math.max(input.delaySeconds, 0), 60) : 0;
        if (!text) {
          sendJson(res, 400, {error: 'expected {"text": "…"}'});
          return;
        }
        if (delay > 0) {
          log(`a message from ${author} will be posted in ${delay} s`);
          setTimeout(() => chat.post(author, text.slice(0, 500)), delay * 1000);
          sendJson(res, 202, {delaySeconds: delay});
          return;
        }
        sendJson(res, 201, await chat.post(author, text.slice(0, 500), from));
      } else {
        sendJson(res, 404, {error: 'not found'});
      }
    } catch (err) {
      sendJson(res, err.status || 500, {error: err.message});
    }
  };
}

function main() {
  let options;
  try {
    options = parseArgs(process.argv.slice(2));
  } catch (err) {
    process.stderr.write(`vorka-demo-chat: ${err.message}\n`);
    process.exit(2);
  }
  const keys = vapidKeys(options.stateDir);
  if (options.printKey) {
    process.stdout.write(keys.publicKey + '\n');
    return;
  }
  const agent = options.trustCert ?
      new https.Agent({ca: [...tls.rootCertificates, fs.readFileSync(options.trustCert, 'utf8')]}) :
      undefined;
  const pushOrigins = options.pushOrigins.length ? options.pushOrigins :
      [distributorOrigin(options.distributorState)].filter(Boolean);
  const server = http.createServer();
  // Slow or stalled clients do not hold connections for long.
  server.requestTimeout = 15000;
  server.headersTimeout = 10000;
  server.maxConnections = 64;
  server.listen(options.port, '127.0.0.1', () => {
    const {port} = server.address();
    const chat = new Chat(keys, agent, `http://127.0.0.1:${port}`, pushOrigins);
    server.on('request', handler(chat, port));
    log(`VAPID public key: ${keys.publicKey} (kept in ${options.stateDir})`);
    log(pushOrigins.length ? `pushes go to ${pushOrigins.join(', ')} only` :
        'no push service to trust: start the development distributor first, or name one ' +
        'with --push-origin');
    log(`chat page at http://127.0.0.1:${port}/app/`);
  });
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
