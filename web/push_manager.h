#pragma once

#include <string_view>

namespace vorka::web {

/// The own-page script part (`ownPageScript`) that gives the app's own pages
/// `window.pushManager` as declarative Web Push defines it: `subscribe`,
/// `getSubscription` and `permissionState`, and `PushSubscription` objects
/// (`endpoint`, `expirationTime`, `options`, `getKey`, `toJSON`,
/// `unsubscribe`). Every rule is the app's, behind the "push" page message
/// handler; the script only turns the page's arguments into JSON (a
/// BufferSource into its bytes) and the answers into objects. A service
/// worker registration gets no `pushManager`: its messages would never reach
/// the worker's `push` event, and the engine's own Push API, which has no
/// push service behind it on the desktop, is kept off by the backend, so
/// `registration.pushManager` is absent in the page and in the worker.
inline constexpr std::string_view kPushManagerScript = R"js(
(function(){
  var H='push', U8=Uint8Array, AB=ArrayBuffer, freeze=Object.freeze, define=Object.defineProperty;
  function bytesOf(text){
    var b=atob(String(text).replace(/-/g,'+').replace(/_/g,'/')), out=new U8(b.length);
    for(var i=0;i<b.length;++i)out[i]=b.charCodeAt(i);
    return out.buffer;
  }
  function keyArgument(key){
    if(key===undefined||key===null)return null;
    if(typeof key==='string')return key;
    if(key instanceof AB)return Array.from(new U8(key));
    if(AB.isView(key))return Array.from(new U8(key.buffer,key.byteOffset,key.byteLength));
    throw new TypeError('applicationServerKey must be a BufferSource or a base64url text');
  }
  function PushSubscriptionOptions(){throw new TypeError('Illegal constructor');}
  function PushSubscription(){throw new TypeError('Illegal constructor');}
  function subscriptionOf(value){
    if(!value)return null;
    var s=Object.create(PushSubscription.prototype), o=Object.create(PushSubscriptionOptions.prototype);
    define(o,'userVisibleOnly',{value:true,enumerable:true});
    define(o,'applicationServerKey',{value:bytesOf(value.applicationServerKey),enumerable:true});
    var json={endpoint:value.endpoint,expirationTime:null,keys:{p256dh:value.keys.p256dh,auth:value.keys.auth}};
    define(s,'endpoint',{value:value.endpoint,enumerable:true});
    define(s,'expirationTime',{value:null,enumerable:true});
    define(s,'options',{value:freeze(o),enumerable:true});
    define(s,'getKey',{value:function(name){
      return name==='p256dh'||name==='auth'?bytesOf(json.keys[name]):null;}});
    define(s,'toJSON',{value:function(){return JSON.parse(JSON.stringify(json));}});
    define(s,'unsubscribe',{value:function(){return post(H,{op:'unsubscribe'});}});
    return freeze(s);
  }
  function PushManager(){throw new TypeError('Illegal constructor');}
  define(PushManager,'supportedContentEncodings',{value:freeze(['aes128gcm']),enumerable:true});
  var manager=Object.create(PushManager.prototype);
  define(manager,'subscribe',{value:function(options){
    try{
      options=options||{};
      var request={op:'subscribe',userVisibleOnly:!!options.userVisibleOnly,
                   applicationServerKey:keyArgument(options.applicationServerKey)};
    }catch(e){return Promise.reject(e);}
    return post(H,request).then(subscriptionOf);
  }});
  define(manager,'getSubscription',{value:function(){
    return post(H,{op:'getSubscription'}).then(subscriptionOf);}});
  define(manager,'permissionState',{value:function(){return post(H,{op:'permissionState'});}});
  freeze(manager);
  define(window,'pushManager',{value:manager,enumerable:true,configurable:true});
  if(!('PushManager' in window))define(window,'PushManager',{value:PushManager,configurable:true,writable:true});
  if(!('PushSubscription' in window))define(window,'PushSubscription',{value:PushSubscription,configurable:true,writable:true});
  if(!('PushSubscriptionOptions' in window))define(window,'PushSubscriptionOptions',{value:PushSubscriptionOptions,configurable:true,writable:true});
})();
)js";

}  // namespace vorka::web
