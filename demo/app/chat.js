// The chat page: keeps the message list, hands its push subscription to the
// backend (made with window.pushManager where the app offers it, else the
// token Vorka gives it), and shows the native services Vorka offers the page.
'use strict';

const $ = (id) => document.getElementById(id);
const shown = new Set();
// The push subscription the backend has for us (JSON text), once it has.
let subscription = null;
// How the page gets its subscription: 'pushManager', 'token', or null while
// that is not settled yet.
let pushWay = null;
// A token Vorka handed over before the way was settled.
let waitingToken = null;

function addMessage(m) {
  if (shown.has(m.id)) return;
  shown.add(m.id);
  const li = document.createElement('li');
  li.id = `message-${m.id}`;
  const author = document.createElement('span');
  author.className = 'author';
  author.textContent = m.author;
  const time = document.createElement('span');
  time.className = 'time';
  time.textContent = new Date(m.time).toLocaleTimeString('zh-CN');
  li.append(author, document.createTextNode(m.text), time);
  $('messages').append(li);
  li.scrollIntoView({block: 'nearest'});
}

async function refresh() {
  try {
    const response = await fetch('/api/messages', {cache: 'no-store'});
    for (const m of await response.json()) addMessage(m);
  } catch {
    // The next round tries again.
  }
}

function note(list, text) {
  const li = document.createElement('li');
  li.textContent = `${new Date().toLocaleTimeString('zh-CN')} ${text}`;
  $(list).append(li);
}

/** Hands the subscription (JSON text) to the backend, which sends pushes to it. */
async function handToBackend(text, what) {
  $('push-status').textContent = `推送：已收到${what}，正在交给服务器…`;
  subscription = text;
  try {
    const response = await fetch('/api/subscriptions', {method: 'POST', headers: kJson, body: text});
    $('push-status').textContent = response.ok ? `推送：已就绪（${what}）` :
      `推送：服务器拒绝了${what}（${response.status}）`;
    window.vorkaPushReady = response.ok;
    window.vorkaPushWay = pushWay;
  } catch (err) {
    $('push-status').textContent = `推送：无法联系服务器（${err.message}）`;
  }
}

// Vorka calls this with its own push subscription (JSON text) after every
// load and whenever it changes. It is the way for an app without
// window.pushManager, or when subscribing there failed.
window.vorkaSetPushToken = async (token) => {
  if (pushWay === 'pushManager') return;
  if (pushWay === null) {
    waitingToken = token;
    return;
  }
  await handToBackend(token, '令牌');
};

// The standard way: a subscription of the page's own, made with this
// service's VAPID key, which the app keeps across restarts. "?push=token"
// shows the other way on an app that offers both.
async function startPush() {
  const tokenAsked = new URLSearchParams(location.search).get('push') === 'token';
  if (window.pushManager && !tokenAsked) {
    try {
      const key = await (await fetch('/api/vapid-public-key', {cache: 'no-store'})).text();
      const made = await pushManager.getSubscription() ??
          await pushManager.subscribe({userVisibleOnly: true, applicationServerKey: key});
      pushWay = 'pushManager';
      await handToBackend(JSON.stringify(made.toJSON()), 'pushManager 订阅');
      return;
    } catch (err) {
      note('results', `pushManager 订阅失败（${err.name}：${err.message}），改用令牌`);
    }
  }
  pushWay = 'token';
  if (waitingToken) await handToBackend(waitingToken, '令牌');
}
window.vorkaPause = () => note('lifecycle', 'vorkaPause：窗口转入后台');
window.vorkaResume = () => {
  note('lifecycle', 'vorkaResume：窗口回到前台');
  refresh();
};

// The service takes JSON only: what another site's page could post without
// asking (a form, plain text) is refused there.
const kJson = {'Content-Type': 'application/json'};

async function post(body) {
  const response = await fetch('/api/messages',
      {method: 'POST', headers: kJson, body: JSON.stringify(body)});
  if (!response.ok) throw new Error(String(response.status));
  return response.json();
}

function endpointOf(token) {
  try {
    return JSON.parse(token).endpoint;
  } catch {
    return undefined;
  }
}

// Vorka reloads the page when it comes back after more than a minute away;
// what was typed but not sent is kept for this tab in sessionStorage and put
// back after the reload.
const kDraft = 'vorka-demo-chat.draft';
$('text').value = sessionStorage.getItem(kDraft) ?? '';
$('text').addEventListener('input', () => sessionStorage.setItem(kDraft, $('text').value));

$('composer').addEventListener('submit', async (event) => {
  event.preventDefault();
  const text = $('text').value.trim();
  if (!text) return;
  $('text').value = '';
  sessionStorage.removeItem(kDraft);
  // Our own subscription is named, so the service does not push our own
  // message back to us.
  const from = subscription ? endpointOf(subscription) : undefined;
  addMessage(await post({author: $('author').value, text, from}));
});
$('push-later').addEventListener('click', async () => {
  await post({author: '提醒', text: '这是 10 秒前约好的推送。', delaySeconds: 10});
  note('results', '10 秒后会收到一条推送');
});
$('alert').addEventListener('click', () => {
  alert('你好，这是网页的提示框。');
  note('results', 'alert 已关闭');
});
$('confirm').addEventListener('click', () => {
  note('results', `confirm 的回答：${confirm('要继续吗？') ? '确定' : '取消'}`);
});
$('prompt').addEventListener('click', () => {
  const answer = prompt('你叫什么名字？', '小明');
  note('results', `prompt 的回答：${answer === null ? '（取消）' : answer}`);
});
$('media').addEventListener('click', async () => {
  try {
    const stream = await navigator.mediaDevices.getUserMedia({audio: true, video: true});
    stream.getTracks().forEach((track) => track.stop());
    note('results', '摄像头和麦克风：已允许');
  } catch (err) {
    note('results', `摄像头和麦克风：${mediaError(err)}`);
  }
});

/** What went wrong with the camera or microphone, for a person. */
function mediaError(err) {
  switch (err.name) {
    case 'NotFoundError':
    case 'OverconstrainedError':
      return '没有找到摄像头或麦克风，请检查设备是否已连接';
    case 'NotAllowedError':
    case 'SecurityError':
      return '未获允许使用摄像头和麦克风';
    case 'NotReadableError':
    case 'AbortError':
      return '摄像头或麦克风正被其他程序占用，或无法打开';
    default:
      return `无法打开摄像头和麦克风（${err.name}）`;
  }
}

startPush();
refresh();
setInterval(refresh, 2000);
