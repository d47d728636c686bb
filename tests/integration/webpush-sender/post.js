// Posts one push message to a push endpoint over HTTPS, the way a chat
// backend does, and prints what the push service answered:
// {"status": <HTTP status>, "body": "<answer text>"}.
//
//   node post.js '<request JSON>'
//
// The request: {"subscription": {...}, "payload": "text", "vapid": {"publicKey",
// "privateKey"} or absent, "headers": {...} extra or replacing headers,
// "rawBody": base64 or absent, "omit": ["TTL", ...], "timeoutMs": a time-out
// or absent}. Without rawBody the
// web-push library encrypts and sends the payload itself; with it, the body
// is sent as given, with the library's VAPID header when "vapid" is set.
// The push service's certificate is trusted through NODE_EXTRA_CA_CERTS.
const https = require('node:https');
const webpush = require('web-push');

const request = JSON.parse(process.argv[2]);
const print = (status, body) => process.stdout.write(JSON.stringify({status, body}));

if (request.rawBody === undefined) {
  const options = {contentEncoding: 'aes128gcm', headers: request.headers || {}};
  if (request.timeoutMs) options.timeout = request.timeoutMs;
  if (request.vapid) {
    options.vapidDetails = {subject: 'mailto:backend@vorka.example', ...request.vapid};
  }
  webpush.sendNotification(request.subscription, request.payload || '', options)
      .then((answer) => print(answer.statusCode, answer.body),
          (err) => print(err.statusCode || 0, err.body || err.message));
} else {
  const endpoint = new URL(request.subscription.endpoint);
  const body = Buffer.from(request.rawBody, 'base64');
  const headers = {'TTL': '60', 'Content-Encoding': 'aes128gcm', 'Content-Length': body.length};
  if (request.vapid) {
    Object.assign(headers, webpush.getVapidHeaders(endpoint.origin, 'mailto:backend@vorka.example',
        request.vapid.publicKey, request.vapid.privateKey, 'aes128gcm'));
  }
  Object.assign(headers, request.headers || {});
  for (const name of request.omit || []) delete headers[name];
  const post = https.request(endpoint, {method: 'POST', headers, timeout: request.timeoutMs},
      (answer) => {
    let text = '';
    answer.on('data', (chunk) => text += chunk);
    answer.on('end', () => print(answer.statusCode, text));
  });
  post.on('error', (err) => print(0, err.message));
  post.on('timeout', () => post.destroy(new Error('timed out')));
  post.end(body);
}
