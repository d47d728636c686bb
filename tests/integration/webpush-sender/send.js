// Encrypts and signs push messages with a standard Web Push library, as a
// chat backend would, and prints what the push server would be handed:
// [{"body": <base64 of the encrypted body>, "headers": {...}}, ...].
//
//   node send.js '<subscription JSON>' '<payload>' [count]
//
// With a count, that many messages are made, each payload with "{i}"
// replaced by its number.
const webpush = require('web-push');

const [subscriptionText, payload, countText] = process.argv.slice(2);
const subscription = JSON.parse(subscriptionText);
const vapid = webpush.generateVAPIDKeys();
const count = countText ? Number(countText) : 1;
const out = [];
for (let i = 0; i < count; i++) {
  const details = webpush.generateRequestDetails(subscription, payload.split('{i}').join(String(i)), {
    contentEncoding: 'aes128gcm',
    vapidDetails: {
      subject: 'mailto:backend@vorka.example',
      publicKey: vapid.publicKey,
      privateKey: vapid.privateKey,
    },
  });
  out.push({body: Buffer.from(details.body).toString('base64'), headers: details.headers});
}
process.stdout.write(JSON.stringify(out));
