// In the chat page: hand the app's push subscription to the backend, which
// way ever the app offers it. Both give the same JSON; send to either with
// send-push.js. VAPID_PUBLIC_KEY is the backend's key (base64url).
function subscribeToPush(VAPID_PUBLIC_KEY, sendToBackend) {
  // 1. window.pushManager: a subscription of the page's own, made with the
  //    backend's key. Kept by the app across restarts.
  if (window.pushManager) {
    return window.pushManager
        .subscribe({userVisibleOnly: true, applicationServerKey: VAPID_PUBLIC_KEY})
        .then((subscription) => sendToBackend(subscription.toJSON()));
  }
  // 2. The token hook: the app's own subscription (made with the key it was
  //    built with), handed over at every load.
  window.vorkaSetPushToken = (token) => sendToBackend(JSON.parse(token));
  return Promise.resolve();
}
