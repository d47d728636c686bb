// A small chat backend for Vorka, written the way a real one uses the page
// contract: the page hands it the push token it got from Vorka, and every
// message posted to the chat goes to every subscription as a declarative
// Web Push message, through the npm web-push library with the service's own
// VAPID keys.
//
//   node server.js [--port N] [--state-dir DIR] [--trust-cert PEM]
//   node server.js --print-vapid-public-key [--state-dir DIR]
//
// Plain node:http, on 127.0.0.1 only. The VAPID keys are made at first start
// and kept in the state folder (default $XDG_STATE_HOME/vorka-demo-chat).
// --trust-cert adds a certificate (the development distributor's) to the
// ones push endpoints are checked against; NODE_EXTRA_CA_CERTS does too.
'use strict';

const fs = require('node:fs');
const http = require('node:http');
const https = require('node:https');
const path = require('node:path');
const tls = require('node:tls');
const webpush = require('web-push');

function parseArgs(argv) {
  const options = {port: 0, stateDir: null, trustCert: null, printKey: false};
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
    else throw new Error(`unknown argument ${arg}`);
  }
  if (!Number.isInteger(options.port) || options.port < 0 || options.port > 65535) {
    throw new Error('--port needs a port number');
  }
  if (!options.stateDir) {
    const base = process.env.XDG_STATE_HOME ||
        path.join(process.env.HOME || '.', '.local', 'state');
    options.stateDir = path.join(base, 'vorka-demo-chat');
  }
  return options;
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

class Chat {
  constructor(keys, agent) {
    this.keys = keys;
    this.agent = agent;
    this.messages = [];
    this.subscriptions = new Map();  // endpoint -> subscription
  }

  subscribe(subscription) {
    const known = this.subscriptions.has(subscription.endpoint);
    this.subscriptions.set(subscription.endpoint, subscription);
    if (!known) log(`subscribed ${subscription.endpoint} (${this.subscriptions.size} in all)`);
  }

  post(author, text, origin) {
    const message = {id: this.messages.length + 1, author, text, time: Date.now()};
    this.messages.push(message);
    log(`message ${message.id} from ${author}`);
    return this.push(message, origin).then(() => message);
  }

  /** Sends `message` to every subscription; a dead one is dropped. */
  push(message, origin) {
    const payload = JSON.stringify({
      web_push: 8030,
      notification: {
        title: message.author,
        body: message.text,
        navigate: `${origin}/app/#message-${message.id}`,
      },
      app_badge: this.messages.length,
    });
    const sends = [...this.subscriptions.values()].map((subscription) =>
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
      }).then(() => {
        log(`pushed message ${message.id} to ${subscription.endpoint}`);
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

const kMaxBody = 16 * 1024;

function readBody(req) {
  return new Promise((resolve, reject) => {
    let size = 0;
    const chunks = [];
    req.on('data', (chunk) => {
      size += chunk.length;
      if (size > kMaxBody) {
        reject(Object.assign(new Error('too large'), {status: 413}));
        req.destroy();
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
  const ok = value && typeof value.endpoint === 'string' && /^https?:\/\//.test(value.endpoint) &&
      value.keys && typeof value.keys.p256dh === 'string' && typeof value.keys.auth === 'string';
  return ok ? {endpoint: value.endpoint, keys: {p256dh: value.keys.p256dh, auth: value.keys.auth}} :
              null;
}

const kPages = {
  '/app/': ['index.html', 'text/html; charset=utf-8'],
  '/app/index.html': ['index.html', 'text/html; charset=utf-8'],
  '/app/chat.js': ['chat.js', 'text/javascript; charset=utf-8'],
  '/app/chat.css': ['chat.css', 'text/css; charset=utf-8'],
};

function handler(chat) {
  return async (req, res) => {
    const url = new URL(req.url, 'http://127.0.0.1');
    const origin = `http://${req.headers.host}`;
    try {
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
        const delay = input && Number.isInteger(input.delaySeconds) ?
            Math.min(Math.max(input.delaySeconds, 0), 60) : 0;
        if (!text) {
          sendJson(res, 400, {error: 'expected {"text": "…"}'});
          return;
        }
        if (delay > 0) {
          log(`a message from ${author} will be posted in ${delay} s`);
          setTimeout(() => chat.post(author, text.slice(0, 500), origin), delay * 1000);
          sendJson(res, 202, {delaySeconds: delay});
          return;
        }
        sendJson(res, 201, await chat.post(author, text.slice(0, 500), origin));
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
  const chat = new Chat(keys, agent);
  const server = http.createServer(handler(chat));
  server.listen(options.port, '127.0.0.1', () => {
    const {port} = server.address();
    log(`VAPID public key: ${keys.publicKey} (kept in ${options.stateDir})`);
    log(`chat page at http://127.0.0.1:${port}/app/`);
  });
  const stop = () => server.close(() => process.exit(0));
  process.on('SIGTERM', stop);
  process.on('SIGINT', stop);
}

main();
