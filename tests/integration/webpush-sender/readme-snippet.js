// Runs the README's web-push example as written, with its free names
// (VAPID_PUBLIC_KEY, VAPID_PRIVATE_KEY, tokenFromThePage) given, and prints
// {"status": <HTTP status>} or {"error": "..."}.
//
//   node readme-snippet.js README.md '<token>' '<public key>' '<private key>'
const fs = require('node:fs');

const [readme, token, publicKey, privateKey] = process.argv.slice(2);
const text = fs.readFileSync(readme, 'utf8');
const intro = text.indexOf('Sending one with the npm `web-push` package');
const block = intro < 0 ? null : /```js\n([\s\S]*?)```/.exec(text.slice(intro));
if (!block) {
  process.stdout.write(JSON.stringify({error: 'no web-push example in the README'}));
  process.exit(0);
}
// The example awaits at its top level, as in a module or a REPL.
const lastStatement = block[1].trim().replace(/;$/, '');
const AsyncFunction = (async () => {}).constructor;
const run = new AsyncFunction('require', 'VAPID_PUBLIC_KEY', 'VAPID_PRIVATE_KEY',
    'tokenFromThePage', lastStatement.replace(/^await (?![\s\S]*^await )/m, 'return await '));
run(require, publicKey, privateKey, token).then(
    (answer) => process.stdout.write(JSON.stringify({status: answer.statusCode})),
    (err) => process.stdout.write(JSON.stringify({error: String(err.body || err.message)})));
