// Sends one declarative Web Push message to a subscription: the text the
// page's vorkaSetPushToken hook receives, or the JSON of a subscription the
// page made with window.pushManager (the two have the same shape).
//
//   npm ci
//   VAPID_PUBLIC_KEY=… VAPID_PRIVATE_KEY=… node send-push.js '<subscription JSON>'
//
// Prints {"status": <the push service's HTTP status>}.
const webpush = require('web-push');

async function main() {
  const subscription = JSON.parse(process.argv[2]);
  webpush.setVapidDetails('mailto:ops@example.com',
      process.env.VAPID_PUBLIC_KEY, process.env.VAPID_PRIVATE_KEY);
  const payload = {
    web_push: 8030,
    notification: {title: 'Anna', body: 'Lunch?', tag: 'room-7'},
    app_badge: 3,
  };
  const answer = await webpush.sendNotification(subscription, JSON.stringify(payload),
      {contentEncoding: 'aes128gcm'});
  console.log(JSON.stringify({status: answer.statusCode}));
}

main().catch((err) => {
  console.error(err.body || err.message);
  process.exitCode = 1;
});
